// The native calls: opening by name, statuses, reads and counted strings.
#include "platform_test_support.h"

#include <cerrno>

using namespace platform_test;

namespace {

// The entry points are looked up while the fixture is constructed, before SetUp clears the hooks.
// They are found because TearDown of the preceding test has already cleared them.
class Native : public PlatformTest {
protected:
  Ntdll nt_;
};

TEST_F(Native, FailedOpenCarriesTheErrnoToTheDosCode) {
  POSIX_ONLY("statuses that carry errno values are the POSIX layer's");
  HANDLE handle = nullptr;
  NTSTATUS status = nt_.openName(path("absent.img"), handle);
  // NTSTATUS is signed and failures have the top bit set, so a negative value means failure.
  EXPECT_LT(status, 0);
  EXPECT_EQ(nt_.toDos(status), static_cast<ULONG>(ENOENT));
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);

  status = nt_.openName(dir_.string(), handle);
  EXPECT_LT(status, 0);
  EXPECT_EQ(nt_.toDos(status), static_cast<ULONG>(EISDIR));

  // Statuses it did not make get a sensible code.
  EXPECT_EQ(nt_.toDos(0), ERROR_SUCCESS);
  EXPECT_EQ(nt_.toDos(static_cast<NTSTATUS>(0xC0000034u)), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(nt_.toDos(static_cast<NTSTATUS>(0xC0000022u)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(nt_.toDos(static_cast<NTSTATUS>(0xC0000185u)), static_cast<ULONG>(EIO));
}

TEST_F(Native, ReadsAPlainFileAtExplicitOffsets) {
  POSIX_ONLY("ntdll itself reads plain files on Windows, with its own end-of-file status");
  std::vector<std::uint8_t> bytes(1500);
  // The cast keeps the low eight bits: i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::string file = writeFile("part.img", bytes);
  HANDLE handle = INVALID_HANDLE_VALUE;
  ASSERT_EQ(nt_.openName(file, handle), 0);

  std::vector<std::uint8_t> buffer(512);
  ULONG_PTR got = 0;
  // 1500 - 1024 leaves 476 bytes, fewer than the 512 asked for, and the status is still success.
  ASSERT_EQ(nt_.readAt(handle, buffer.data(), 512, 1024, got), 0);
  EXPECT_EQ(got, 476u) << "the end of the file makes a short read";
  EXPECT_EQ(buffer[0], bytes[1024]);
  // Goes back to an earlier offset: the position comes from the call and not from where the last
  // read ended. The last byte read is 512 + 511 = 1023.
  ASSERT_EQ(nt_.readAt(handle, buffer.data(), 512, 512, got), 0);
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(buffer[511], bytes[1023]);
  // Wholly past the end is a success with a count of zero, whereas the negative offset below is an
  // error.
  ASSERT_EQ(nt_.readAt(handle, buffer.data(), 512, 5000, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(nt_.readAt(handle, buffer.data(), 512, -512, got), 0);

  // Opened read-only whatever was asked: the handle takes no writes.
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(handle, "x", 1, &written, nullptr));
  CloseHandle(handle);
}

TEST_F(Native, ReadsOnBadHandlesFailAndLeaveTheLastError) {
  POSIX_ONLY("ntdll itself judges closed handles on Windows");
  HANDLE file = CreateFileA(writeFile("f", {1, 2, 3}).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(CloseHandle(file));
  char buffer[4];
  ULONG_PTR got = 0;
  // A marker that must survive the call: the native read reports through its status alone and
  // leaves the thread's last error untouched.
  SetLastError(ERROR_ACCESS_DENIED);
  NTSTATUS status = nt_.readAt(file, buffer, 4, 0, got);
  EXPECT_LT(status, 0);
  EXPECT_EQ(nt_.toDos(status), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Native, HookFailsTheNextReadsOnly) {
  std::string file = writeFile("f", std::vector<std::uint8_t>(512, 0x5A));
  HANDLE handle = INVALID_HANDLE_VALUE;
  ASSERT_EQ(nt_.openName(file, handle), 0);
  std::vector<std::uint8_t> buffer(512, 0);
  ULONG_PTR got = 0;
  testhooks::failNextNativeReads(2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_LT(nt_.readAt(handle, buffer.data(), 512, 0, got), 0) << attempt;
    // readAt() fills the count with a nonzero marker before the call, so zero here means that the
    // failing read itself set it.
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(buffer[0], 0) << "a failed read transfers nothing";
  EXPECT_EQ(nt_.readAt(handle, buffer.data(), 512, 0, got), 0);
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(buffer[0], 0x5A);

  // Armed but not used up: the reset has to drop the pending failure, or the read after it would
  // fail.
  testhooks::failNextNativeReads(1);
  testhooks::resetNativeHooks();
  EXPECT_EQ(nt_.readAt(handle, buffer.data(), 512, 0, got), 0);
  CloseHandle(handle);
}

TEST_F(Native, OpenRejectsMalformedNames) {
  POSIX_ONLY("ntdll itself judges malformed names on Windows");
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  WCHAR wide[] = {'a', 'b', 'c', 0};
  WCHAR beyondLatin1[] = {0x0101, 0};
  // Lengths count bytes, so 3 ends in the middle of a two-byte character. The second name is one
  // whole character whose value does not fit in a byte, and the third has no text at all.
  UNICODE_STRING odd{3, 8, wide};
  UNICODE_STRING wideChar{2, 4, beyondLatin1};
  UNICODE_STRING empty{0, 0, nullptr};
  for (UNICODE_STRING *name : {&odd, &wideChar, &empty}) {
    OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, name, 0, nullptr, nullptr};
    NTSTATUS status = nt_.open(&handle, FILE_GENERIC_READ, &attributes, &io, FILE_SHARE_READ,
                               FILE_SYNCHRONOUS_IO_NONALERT);
    EXPECT_LT(status, 0);
    EXPECT_EQ(nt_.toDos(status), ERROR_INVALID_PARAMETER);
  }
  // No attributes at all must fail as well, without being dereferenced.
  EXPECT_LT(nt_.open(&handle, FILE_GENERIC_READ, nullptr, &io, 0, 0), 0);
}

TEST_F(Native, InitUnicodeStringCountsBytes) {
  UNICODE_STRING name{1, 1, nullptr};
  const std::string narrow = "\\Device\\Harddisk0\\Partition1";
  const std::basic_string<WCHAR> wideText(narrow.begin(), narrow.end());
  const WCHAR *text = wideText.c_str();
  nt_.initString(&name, text);
  // The text has 28 characters, so Length is 56 bytes. MaximumLength adds the terminator and is
  // 58. Buffer points at the caller's text, which therefore has to outlive the string.
  EXPECT_EQ(name.Length, 2 * 28);
  EXPECT_EQ(name.MaximumLength, 2 * 29);
  EXPECT_EQ(name.Buffer, text);
  nt_.initString(&name, nullptr);
  EXPECT_EQ(name.Length, 0);
  EXPECT_EQ(name.MaximumLength, 0);
  EXPECT_EQ(name.Buffer, nullptr);
  // 40000 characters take 80000 bytes, more than the 16-bit fields can hold. The lengths are
  // capped at even values, leaving room for the terminator, and do not wrap round.
  std::basic_string<WCHAR> huge(40000, 'a');
  nt_.initString(&name, huge.c_str());
  EXPECT_EQ(name.Length, 0xFFFC);
  EXPECT_EQ(name.MaximumLength, 0xFFFE);
}

} // namespace
