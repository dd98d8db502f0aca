// Last error per thread and the system's texts for codes.
#include "platform_test_support.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

constexpr DWORD kFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

// With the allocate flag FormatMessageA stores a new buffer's address through its buffer argument,
// hence the cast of a pointer to a pointer. The caller owns that buffer, so the text is copied out
// before LocalFree, which returns null on success.
std::string allocatedText(DWORD code) {
  char *text = nullptr;
  DWORD length = FormatMessageA(kFlags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = text != nullptr ? std::string(text, length) : "<none>";
  EXPECT_EQ(LocalFree(text), nullptr);
  return result;
}

TEST(Errors, TextIsTheHostMessageWithAWindowsLineEnd) {
  EXPECT_EQ(kFlags, 0x1300u);
  // The sublanguage sits above the ten bits of the language: 1 << 10 | 0 is 0x400.
  EXPECT_EQ(MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), 0x400u);
#ifdef _WIN32
  // The system's own texts, each with its line end, one per code.
  for (DWORD code :
       {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION}}) {
    const std::string text = allocatedText(code);
    ASSERT_GT(text.size(), 2u) << code;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
  }
  EXPECT_NE(allocatedText(ERROR_FILE_NOT_FOUND), allocatedText(ERROR_ACCESS_DENIED));
#else
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SUCCESS, DWORD{EIO}})
    EXPECT_EQ(allocatedText(code), std::string(std::strerror(static_cast<int>(code))) + "\r\n");
  // For an unknown code just the number is looked for, since the words around it are the C
  // library's.
  EXPECT_NE(allocatedText(99999).find("99999"), std::string::npos);
#endif
#ifndef _WIN32 // Windows (and Wine) word this one their own way.
  // Damaged data has no errno; its code carries Windows' own text.
  EXPECT_EQ(allocatedText(ERROR_FILE_CORRUPT),
            "The file or directory is corrupted and unreadable.\r\n");
#endif
}

TEST(Errors, CallerBufferMustHoldTextAndTerminator) {
  POSIX_ONLY("the texts are strerror's, and the call's edges those of our FormatMessageA");
  std::string expected = std::string(std::strerror(ENOENT)) + "\r\n";
  // Exactly the text and its terminator. The returned length leaves the terminator out, so it is
  // one less than the buffer's size.
  std::vector<char> buffer(expected.size() + 1, 'x');
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr),
            expected.size());
  EXPECT_STREQ(buffer.data(), expected.c_str());

  // One byte less: the text alone would fit but the terminator would not, so the call must fail as
  // a whole and leave the last byte as it was.
  std::vector<char> tooSmall(expected.size(), 'x');
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, tooSmall.data(),
                           static_cast<DWORD>(tooSmall.size()), nullptr),
            0u);
  EXPECT_EQ(tooSmall.back(), 'x');
  // Only system texts exist here.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ENOENT, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Errors, LastErrorBelongsToTheThread) {
  POSIX_ONLY("the last error is Windows' own there, and starting a thread changes it");
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that reading 0 proves a new thread begins without an error, not with the 5 of
  // its parent.
  DWORD seen = 1;
  std::thread other([&] {
    seen = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // Joining first makes it sound to read seen here, and puts the other thread's SetLastError
  // before the check of this one's value.
  other.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
