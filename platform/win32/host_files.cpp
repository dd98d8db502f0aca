// Windows implementation only: this side's file calls that std lacks, on the
// wide API so that names outside the ANSI code page come out right.
#include "platform/host_files.h"
#include "platform/win32/host_entry.h"
#include "platform/win32/layer.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Reads and changes files by path, and answers questions about names, streams and arguments that
// need the Windows API. Status and times go through a short-lived handle from openObject;
// permissions, replacing and removing hand the path from writePath straight to the wide API.
// Symbolic links and FIFOs are not made here, and each request for one returns an error from a
// category of its own. Text stays UTF-8 on the caller's side and is converted at the edge.
std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// The object itself: a folder too (backup semantics), a link and not its target.
HANDLE openObject(const std::string &path, DWORD access) {
  return win32::openHostFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isProgramName(const std::string &path) {
  const std::size_t dot = path.find_last_of('.');
  // A separator after the last dot means the dot belongs to a folder: "tools.exe/readme" is no
  // program.
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
    return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "exe" || ext == "com" || ext == "bat" || ext == "cmd";
}

// The length of -1 makes the count include the terminator, so 1 is an empty text and 0 a failure.
// The last byte is cut off again at the end.
std::string narrow(const wchar_t *wide) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1)
    return {};
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(bytes - 1));
  return text;
}

// The attributes SetFileAttributesW takes; the rest are the system's.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_TEMPORARY;

// False for a path that ends in a separator, as no name follows it.
bool startsWithDot(const std::string &path) {
  const std::size_t cut = path.find_last_of("/\\");
  const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
  return start < path.size() && path[start] == '.';
}

} // namespace

std::filesystem::path hostPath(const std::string &utf8) {
  // The char8_t string tells std::filesystem that the bytes are UTF-8; from a plain char string
  // Windows would read them in the ANSI code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const std::filesystem::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Describes a link and not its target, and fills entry only on success.
std::error_code statHost(const std::string &path, HostEntry &entry) {
  HANDLE handle = openObject(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
  // Read before CloseHandle, which may change the thread's last error.
  const std::error_code error = ok ? std::error_code() : lastError();
  ::CloseHandle(handle);
  if (!ok)
    return error;
  fillHostEntry(info, entry);
  // Windows keeps no execute bit: a program is known by its name.
  if (isProgramName(path))
    entry.perm |= 0111;
  return {};
}

std::error_code setHostTimes(const std::string &path, std::uint32_t accessTime,
                             std::uint32_t modifyTime) {
  // FILE_WRITE_ATTRIBUTES counts as writing in openHostFile, so the path takes the long form and
  // served files are not considered.
  HANDLE handle = openObject(path, FILE_WRITE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError();
  const FILETIME access = fileTime(accessTime);
  const FILETIME modify = fileTime(modifyTime);
  const bool ok = ::SetFileTime(handle, nullptr, &access, &modify) != 0;
  const std::error_code error = ok ? std::error_code() : lastError();
  ::CloseHandle(handle);
  return error;
}

std::error_code setHostPermissions(const std::string &path, std::uint16_t perm) {
  const std::wstring wide = win32::writePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return lastError();
  // Folders report success and stay as they are, matching HostDir::setPermissions.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return {};
  // What the file holds of its own, written back as read: Wine reports a
  // name that starts with a dot (the copy's temporary file) as hidden
  // without storing it, and writing that word back would store it.
  DWORD kept = attributes & kSettableAttributes;
  if (startsWithDot(path))
    kept &= ~DWORD{FILE_ATTRIBUTE_HIDDEN};
  const DWORD wanted =
      (perm & 0200) != 0 ? kept & ~DWORD{FILE_ATTRIBUTE_READONLY} : kept | FILE_ATTRIBUTE_READONLY;
  // Skips the call when nothing would change. If read-only was the sole attribute and perm has
  // 0200, wanted is 0 and is passed as FILE_ATTRIBUTE_NORMAL, the value that stands for no
  // attributes.
  if (wanted != (attributes & kSettableAttributes) &&
      ::SetFileAttributesW(wide.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted) == 0)
    return lastError();
  return {};
}

// A read-only target is made writable first, since MoveFileExW would refuse to replace it. Without
// MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy.
std::error_code replaceHostFile(const std::string &from, const std::string &to) {
  const std::wstring wide = win32::writePath(to);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) == 0)
    return lastError();
  if (::MoveFileExW(win32::writePath(from).c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING) == 0)
    return lastError();
  return {};
}

// Unlike replaceHostFile, this leaves the read-only attribute alone, so such a file gives an
// error. Folders are refused as well.
std::error_code removeHostFile(const std::string &path) {
  if (::DeleteFileW(win32::writePath(path).c_str()) == 0)
    return lastError();
  return {};
}

namespace {

class NoSymlinkCategory final : public std::error_category {
public:
  const char *name() const noexcept override { return "tarnwick.symlink"; }
  std::string message(int) const override { return "symbolic links are not made on Windows"; }
};

} // namespace

std::error_code makeSymlink(const std::string &, const std::string &) {
  // An error_code keeps a pointer to its category and compares categories by address, so there
  // must be one object that outlives the call. The value 1 only has to differ from 0, which would
  // mean success.
  static const NoSymlinkCategory category;
  return {1, category};
}

namespace {

class NoFifoCategory final : public std::error_category {
public:
  const char *name() const noexcept override { return "tarnwick.fifo"; }
  std::string message(int) const override { return "FIFOs are not made on Windows"; }
};

} // namespace

std::error_code makeFifo(const std::string &, std::uint16_t) {
  static const NoFifoCategory category;
  return {1, category};
}

// Returns the reason as a lasting string, or nullptr when the name is acceptable. It expects one
// component: a backslash or slash is not looked for, so callers cut the path first.
const char *hostRefusesName(std::string_view name) {
  if (name.empty())
    return nullptr;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20)
      return "Windows refuses control characters in names";
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      return "Windows refuses the characters <>:\"|?* in names";
  }
  if (name.back() == '.' || name.back() == ' ')
    return "Windows refuses names that end in a dot or a blank";
  // The device names, also with an extension ("nul.txt" is NUL too).
  std::string base(name.substr(0, name.find('.')));
  // Blanks before the extension do not count either: "nul .txt" is cut to "nul " and then to
  // "nul".
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static const char *const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *device : reserved)
    if (base == device)
      return "the name is a Windows device name";
  // Exactly one digit has to follow, so "com1.log" is refused and "com10" is accepted.
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      base[3] >= '0' && base[3] <= '9')
    return "the name is a Windows device name";
  return nullptr;
}

// _isatty is true for any character device, so a stream sent to NUL counts as a terminal as well.
bool isTerminal(std::FILE *stream) { return ::_isatty(::_fileno(stream)) != 0; }

// In text mode the runtime writes "\n" as "\r\n" and takes Ctrl+Z as the end of input, which would
// spoil binary data. Call it before anything passes through the stream.
void setBinaryMode(std::FILE *stream) { ::_setmode(::_fileno(stream), _O_BINARY); }

// argv comes in the ANSI code page and loses characters outside it, so the arguments are taken
// again from the wide command line as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char **argv) {
  int count = 0;
  LPWSTR *wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // A different count means argv was not split the same way, for instance after wildcards were
  // expanded; argv is then used as it stands.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr)
      ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

} // namespace platform
