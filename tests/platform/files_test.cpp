// The file calls on real files: dispositions, positions, writes and sizes.
#include "platform_test_support.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform_test;

namespace {

using Files = PlatformTest;

// Opens with share mode 0 and no template, leaving the access and the disposition as the two
// things a test varies.
HANDLE create(const std::string &path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(Files, DispositionsOnMissingAndExistingFiles) {
  POSIX_ONLY("checks the POSIX layer against Windows' dispositions; here Windows answers");
  struct Case {
    // What each disposition must do, first to a name that does not exist and then to a file of
    // three bytes.
    DWORD disposition;
    bool opensMissing;
    DWORD missingError; // after the call on a missing file
    bool opensExisting;
    // ERROR_ALREADY_EXISTS goes with an open that succeeds: CREATE_ALWAYS and OPEN_ALWAYS use it
    // to say the file was there before. CREATE_NEW fails with ERROR_FILE_EXISTS instead.
    DWORD existingError;
    bool keepsContent;
  };
  const Case cases[] = {
      {CREATE_NEW, true, ERROR_SUCCESS, false, ERROR_FILE_EXISTS, true},
      {CREATE_ALWAYS, true, ERROR_SUCCESS, true, ERROR_ALREADY_EXISTS, false},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, true, ERROR_SUCCESS, true},
      {OPEN_ALWAYS, true, ERROR_SUCCESS, true, ERROR_ALREADY_EXISTS, true},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, true, ERROR_SUCCESS, false},
      {0, false, ERROR_INVALID_PARAMETER, false, ERROR_INVALID_PARAMETER, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.disposition);
    std::string missing = path("missing-" + std::to_string(c.disposition));
    // A leftover value that a successful open has to replace with ERROR_SUCCESS; leaving the last
    // error alone would fail the check.
    SetLastError(12345);
    HANDLE handle = create(missing, GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opensMissing);
    EXPECT_EQ(GetLastError(), c.missingError);
    // A refused open must not leave a new file behind.
    EXPECT_EQ(std::filesystem::exists(missing), c.opensMissing);
    // In the rows where the open failed this close fails too and changes the last error, which is
    // why the error is checked before it.
    CloseHandle(handle);

    std::string existing = writeFile("existing-" + std::to_string(c.disposition), {1, 2, 3});
    SetLastError(12345);
    handle = create(existing, GENERIC_WRITE, c.disposition);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opensExisting);
    EXPECT_EQ(GetLastError(), c.existingError);
    EXPECT_EQ(readAll(existing).size(), c.keepsContent ? 3u : 0u);
    CloseHandle(handle);
  }
}

TEST_F(Files, NewFilesFollowTheUmask) {
  POSIX_ONLY("Windows has no umask");
  // The umask belongs to the whole process, so it is put back right after the create, before an
  // assertion can leave the test.
  mode_t old = umask(027);
  HANDLE handle = create(path("new"), GENERIC_WRITE, CREATE_NEW);
  umask(old);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  // Mode 0666 with the bits of umask 027 taken away is 0640: the owner reads and writes, the group
  // reads.
  EXPECT_EQ(std::filesystem::status(path("new")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST_F(Files, AccessIsCheckedPerHandle) {
  POSIX_ONLY("checks the POSIX layer's errno codes per handle; Windows answers itself there");
  std::string file = writeFile("data", {1, 2, 3, 4});
  HANDLE reader = create(file, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // A count that the refused write must reset to 0, so a caller that looks only at the count does
  // not take it for a success.
  DWORD count = 99;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(SetEndOfFile(reader));
  CloseHandle(reader);

  HANDLE writer = create(file, GENERIC_WRITE, OPEN_EXISTING);
  char byte = 0;
  EXPECT_FALSE(ReadFile(writer, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writer);

  // A folder is not a file to read.
  EXPECT_EQ(create(dir_.string(), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // The POSIX layer hands on the errno value itself as the error code here.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
}

TEST_F(Files, WriteSeekAndCutAnOutputFile) {
  std::string file = path("out.bin");
  HANDLE out = create(file, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  std::vector<char> block(10240, 'a');
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(out, block.data(), 10240, &written, nullptr));
  EXPECT_EQ(written, 10240u);

  LONG high = 0;
  // Moves back into what was just written; the next write overwrites two bytes there and does not
  // lengthen the file.
  EXPECT_EQ(SetFilePointer(out, 100, &high, FILE_BEGIN), 100u);
  ASSERT_TRUE(WriteFile(out, "XY", 2, &written, nullptr));
  // A distance of 0 from the current position asks where the pointer is: the two bytes written at
  // 100 moved it to 102.
  EXPECT_EQ(SetFilePointer(out, 0, nullptr, FILE_CURRENT), 102u);
  EXPECT_EQ(SetFilePointer(out, -2, nullptr, FILE_CURRENT), 100u);
  // Measured from the end: 10240 - 10 = 10230.
  EXPECT_EQ(SetFilePointer(out, -10, nullptr, FILE_END), 10230u);
  high = 0;
  EXPECT_EQ(SetFilePointer(out, 1234, &high, FILE_BEGIN), 1234u);
  // The cut falls at the current position, so the seek to 1234 before it decides the new size.
  ASSERT_TRUE(SetEndOfFile(out));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(out, &size));
  EXPECT_EQ(size.QuadPart, 1234);
  ASSERT_TRUE(CloseHandle(out));

  std::vector<std::uint8_t> bytes = readAll(file);
  ASSERT_EQ(bytes.size(), 1234u);
  // Bytes 99 and 102 frame the overwrite and show that it touched 100 and 101 alone.
  EXPECT_EQ(bytes[99], 'a');
  EXPECT_EQ(bytes[100], 'X');
  EXPECT_EQ(bytes[101], 'Y');
  EXPECT_EQ(bytes[102], 'a');
}

TEST_F(Files, FilePointerFailuresAndTheAmbiguousLowHalf) {
  POSIX_ONLY(
      "checks the POSIX layer's errno codes for the file pointer; Windows answers itself there");
  HANDLE file = create(path("f"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file is still empty: the pointer may stand beyond the end.
  EXPECT_EQ(SetFilePointer(file, 10, nullptr, FILE_BEGIN), 10u);

  // Before the start: fails and the position stays.
  SetLastError(0);
  // 10 - 11 would be position -1.
  EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // 99 is none of the three move methods.
  EXPECT_EQ(SetFilePointer(file, 7, nullptr, 99), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);

  // Position 0xFFFFFFFF is real: the same value, but the last error is 0.
  LONG high = 0;
  // The 77 must be gone afterwards: the returned value equals the failure value, so a caller can
  // tell the two apart only by a last error of 0.
  SetLastError(77);
  EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 0) << "with a high half the low half is unsigned";

  // Without a high half the distance is signed.
  EXPECT_EQ(SetFilePointer(file, -0x7FFFFFFF, nullptr, FILE_CURRENT), 0x80000000u);
  // The call before went from 0xFFFFFFFF down to 0x80000000; taking 0x7FFFFFFF away once more
  // leaves 1.
  EXPECT_EQ(SetFilePointer(file, -0x7FFFFFFF, nullptr, FILE_CURRENT), 1u);
  CloseHandle(file);
}

TEST_F(Files, OffsetsBeyondFourGiBOnASparseFile) {
  constexpr LONGLONG kMark = (5LL << 30) + 512; // 5 GiB + 512
  std::string name = path("sparse.img");
  HANDLE file = create(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // kMark is 0x140000200, so the high half is 1 and the low half 0x40000200. The call returns the
  // new low half and stores the new high half through the pointer.
  LONG high = static_cast<LONG>(kMark >> 32);
  ASSERT_EQ(SetFilePointer(file, static_cast<LONG>(kMark & 0xFFFFFFFF), &high, FILE_BEGIN),
            static_cast<DWORD>(kMark));
  EXPECT_EQ(high, 1);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "QNX4", 4, &written, nullptr));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, kMark + 4);
  // A high half of -1 with a low half of -4 forms the 64-bit distance -4. From the end at kMark +
  // 4 that leads back to kMark, and high comes back as 1.
  high = -1;
  EXPECT_EQ(SetFilePointer(file, -4, &high, FILE_END), static_cast<DWORD>(kMark));
  EXPECT_EQ(high, 1);

  // The native read takes the whole 64-bit offset, from this handle as from its own.
  Ntdll nt;
  char buffer[8] = {};
  ULONG_PTR got = 0;
  ASSERT_EQ(nt.readAt(file, buffer, 8, kMark, got), 0);
  // Eight bytes were asked for, but the file ends four bytes after the mark.
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "QNX4");
  // This offset is 1 GiB + 512, the low half of kMark. It lies in the hole and reads as zeros; had
  // the earlier seek lost its high half, the text would have landed here.
  ASSERT_EQ(nt.readAt(file, buffer, 4, kMark - (4LL << 30), got), 0);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0')) << "the offset was cut to 32 bits";
  CloseHandle(file);

  // A partition whose window starts beyond 4 GiB.
  std::vector<std::uint8_t> mbr = makeMbr({{0x4D, static_cast<std::uint32_t>(kMark / 512), 8}});
  // OPEN_EXISTING keeps the content, and the write at position 0 lays the table over the front of
  // the file. The entry's first sector is kMark / 512 = 10485761, which still fits its 32-bit
  // field.
  HANDLE disk = create(name, GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_TRUE(WriteFile(disk, mbr.data(), 512, &written, nullptr));
  CloseHandle(disk);
  platform::mapDrive(0, name);
  HANDLE part = INVALID_HANDLE_VALUE;
  ASSERT_EQ(nt.openName("\\Device\\Harddisk0\\Partition1", part), 0);
  ASSERT_EQ(nt.readAt(part, buffer, 8, 0, got), 0);
  // The window is eight sectors long, but the file ends four bytes into it.
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "QNX4");
  CloseHandle(part);
}

TEST_F(Files, InvalidHandlesFailEverywhere) {
  POSIX_ONLY("stale handles are the POSIX layer's registry; Windows may reuse a value");
  HANDLE file = create(path("f"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  // The closed handle's value is kept on purpose and tried below as a stale one.
  ASSERT_TRUE(CloseHandle(file));
  // The address of a local variable is a plausible pointer that no open ever returned, so handles
  // have to be looked up and not just dereferenced.
  int notAFile = 0;
  for (HANDLE bad :
       {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), file, static_cast<HANDLE>(&notAFile)}) {
    DWORD count = 0;
    LARGE_INTEGER size{};
    char byte = 0;
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(bad, &byte, 1, &count, nullptr));
    EXPECT_FALSE(WriteFile(bad, &byte, 1, &count, nullptr));
    EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(SetEndOfFile(bad));
    EXPECT_FALSE(GetFileSizeEx(bad, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // The module is no file either.
  EXPECT_FALSE(CloseHandle(LoadLibraryA("ntdll.dll")));
}

TEST_F(Files, ReadFileMovesFromTheCurrentPosition) {
  std::string file = writeFile("seq", {10, 11, 12, 13, 14});
  HANDLE in = create(file, GENERIC_READ, OPEN_EXISTING);
  std::uint8_t buffer[4] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(in, buffer, 3, &got, nullptr));
  // Three of the five bytes are taken here, so the next read, asking for four, gets the remaining
  // two and starts at value 13.
  EXPECT_EQ(got, 3u);
  ASSERT_TRUE(ReadFile(in, buffer, 4, &got, nullptr));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buffer[0], 13);
  ASSERT_TRUE(ReadFile(in, buffer, 4, &got, nullptr));
  EXPECT_EQ(got, 0u) << "the end of the file is a read of nothing";
  CloseHandle(in);
}

#ifndef _WIN32 // POSIX only: Windows has no fifos in its file namespace.
// A fifo picked by mistake, as an image or as a copy target, must not hang
// the open: it opens (reading) or fails (writing, nobody reads) at once.
TEST_F(Files, FifoOpensWithoutWaitingForItsOtherEnd) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::alarm(10); // a hang ends the test instead of the run
  HANDLE in = create(fifo, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  // A fifo holds no blocks: reading it fails or reads nothing, and returns.
  char byte = 0;
  DWORD got = 0;
  // Both outcomes are accepted; what matters is that the call returns and delivers no byte.
  if (ReadFile(in, &byte, 1, &got, nullptr)) {
    EXPECT_EQ(got, 0u);
  }
  // The reader has to be closed before the next open: with a reader present, opening the fifo for
  // writing would succeed.
  CloseHandle(in);
  EXPECT_EQ(create(fifo, GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  // ENXIO is what a non-blocking open for writing gives on a fifo that nobody reads.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENXIO));
  ::alarm(0);
}
#endif

} // namespace

namespace {

TEST_F(Files, AClosedHandleNeverReachesTheFileOpenedAfterIt) {
  POSIX_ONLY("the slots and generations are the POSIX layer's; Windows reuses handle values");
  // The two files differ in content, so the byte read tells which of them a handle reached.
  const std::string a = writeFile("a", {'A', 'A', 'A'});
  const std::string b = writeFile("b", {'B', 'B', 'B'});
  // Many rounds: an address or a slot freed by one close is the first to
  // be handed out again.
  for (int round = 0; round < 50; ++round) {
    HANDLE first = create(a, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(first));
    HANDLE second = create(b, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // Even if the second open takes over what the first one freed, its handle must have another
    // value, or the stale handle could not be told from it.
    EXPECT_NE(second, first) << "round " << round;

    char byte = 0;
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ReadFile(first, &byte, 1, &got, nullptr)) << "round " << round;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The refused read must leave the caller's buffer alone; a B here would mean it had reached
    // the second file.
    EXPECT_EQ(byte, 0);
    // Closing the stale handle again must fail without closing the second file, which the
    // successful read below confirms.
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(ReadFile(second, &byte, 1, &got, nullptr));
    EXPECT_EQ(byte, 'B');
    ASSERT_TRUE(CloseHandle(second));
  }
}

TEST_F(Files, OpenHandlesAreCounted) {
  // The count is compared with a baseline because it covers the whole process and need not start
  // at 0.
  const long before = platform::openHandleCount();
  HANDLE file = create(path("counted"), GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::openHandleCount(), before + 1);
  // A loaded module counts like an open file, and FreeLibrary is what gives it back; without that
  // call the last check would be one too high.
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  EXPECT_EQ(platform::openHandleCount(), before + 2);
  EXPECT_TRUE(FreeLibrary(ntdll));
  CloseHandle(file);
  EXPECT_EQ(platform::openHandleCount(), before);
}

} // namespace
