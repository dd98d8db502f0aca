// Windows implementation only: file calls that take device names. A drive
// mapped with --drive is its file; every other name goes to Windows.
#include "platform/device_names.h"
#include "platform/host_files.h"
#include "platform/long_path.h"
#include "platform/open_handles.h"
#include "platform/win32/layer.h"

#include <map>
#include <mutex>
#include <set>

namespace platform::win32 {

namespace {

// Opens, sizes and closes files by Windows handle, and keeps two tables beside them: a window
// (base and length) per handle, and the set of handles still open. createFile turns a mapped drive
// name into its file's path and passes it to openHostFile, which tries a served handle for plain
// reads and otherwise asks Windows. A handle that opens goes into the set, and closeHandle must
// take it out again. getFileSizeEx answers from the window table first. One mutex guards both
// tables.
struct Window {
  std::uint64_t base = 0;
  std::uint64_t length = 0;
};

std::mutex g_lock;
// Built on first use, so a call made while other statics are still being constructed finds a live
// table.
std::map<HANDLE, Window> &windows() {
  static std::map<HANDLE, Window> open;
  return open;
}
std::set<HANDLE> &tracked() {
  static std::set<HANDLE> open;
  return open;
}

} // namespace

// Returns false for malformed UTF-8. Empty text is handled first because MultiByteToWideChar
// reports a zero length as a failure.
bool widen(const std::string &text, std::wstring &wide) {
  wide.clear();
  if (text.empty())
    return true;
  // The explicit length means no terminator is counted and a NUL inside the text is carried over,
  // which is why openHostFile looks for one itself.
  const int size = static_cast<int>(text.size());
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0)
    return false;
  wide.resize(static_cast<std::size_t>(units));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                             units) == units;
}

namespace {

std::string currentFolder() {
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it. If the folder changed to a longer one in between, got is at least units and
  // the result is empty.
  const DWORD units = ::GetCurrentDirectoryW(0, nullptr);
  if (units == 0)
    return {};
  std::wstring wide(units, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(units, wide.data());
  if (got == 0 || got >= units)
    return {};
  wide.resize(got);
  return utf8Path(std::filesystem::path(wide));
}

// Any disposition but OPEN_EXISTING may create or cut a file, so GENERIC_READ with OPEN_ALWAYS
// counts as writing too.
bool writes(DWORD access, DWORD disposition) {
  constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                 FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | DELETE;
  return (access & kWriteAccess) != 0 || disposition != OPEN_EXISTING;
}

} // namespace

std::wstring writePath(const std::string &path) {
  std::wstring wide;
  const std::size_t cut = path.find_last_of("/\\");
  // "out/nul.txt" gives "nul.txt". A path that ends in a separator gives an empty name, which
  // hostRefusesName lets pass.
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (isDeviceNamespace(path) || hostRefusesName(name) != nullptr ||
      !widen(windowsLongPath(path, currentFolder()), wide))
    return hostPath(path).wstring();
  return wide;
}

HANDLE openHostFile(const std::string &path, DWORD access, DWORD share,
                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                    HANDLE templateFile) {
  HANDLE served = INVALID_HANDLE_VALUE;
  if (!writes(access, disposition) && openServed(path, served))
    return served;
  std::wstring wide;
  // widen serves here as a test for valid UTF-8; its result is replaced by the path from
  // writePath.
  if (writes(access, disposition) && !path.empty() && path.find('\0') == std::string::npos &&
      widen(path, wide)) {
    wide = writePath(path);
    return ::CreateFileW(wide.c_str(), access, share, security, disposition, flags, templateFile);
  }
  if (widen(path, wide) && wide.find(L'\0') == std::wstring::npos)
    return ::CreateFileW(wide.c_str(), access, share, security, disposition, flags, templateFile);
  // Bytes that are not UTF-8 are left for Windows to read in the ANSI code page.
  return ::CreateFileA(path.c_str(), access, share, security, disposition, flags, templateFile);
}

void addWindow(HANDLE handle, std::uint64_t base, std::uint64_t length) {
  std::lock_guard guard(g_lock);
  windows()[handle] = {base, length};
}

// Leaves base and length as they were when the handle has no window.
bool findWindow(HANDLE handle, std::uint64_t &base, std::uint64_t &length) {
  std::lock_guard guard(g_lock);
  auto it = windows().find(handle);
  if (it == windows().end())
    return false;
  base = it->second.base;
  length = it->second.length;
  return true;
}

void trackHandle(HANDLE handle) {
  std::lock_guard guard(g_lock);
  tracked().insert(handle);
}

// Drops the window as well, because Windows reuses handle values and a later file could otherwise
// inherit it. The result tells whether the handle was tracked.
bool untrackHandle(HANDLE handle) {
  std::lock_guard guard(g_lock);
  windows().erase(handle);
  return tracked().erase(handle) != 0;
}

long trackedHandleCount() {
  std::lock_guard guard(g_lock);
  return static_cast<long>(tracked().size());
}

HANDLE createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                  LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                  DWORD flagsAndAttributes, HANDLE templateFile) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string name(fileName);
  int drive = 0;
  std::string path;
  // With no drive mapped the name is not even parsed, and Windows sees it as given.
  if (anyDriveMapped() && parseDriveName(name, drive)) {
    // The drives not mapped are absent; a drive is never created or cut.
    if (!mappedDrive(drive, path)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // This turns away CREATE_NEW, CREATE_ALWAYS and TRUNCATE_EXISTING.
    if (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    path = name;
  }
  HANDLE handle = openHostFile(path, desiredAccess, shareMode, securityAttributes,
                               creationDisposition, flagsAndAttributes, templateFile);
  if (handle != INVALID_HANDLE_VALUE) {
    // The last error tells CREATE_ALWAYS and OPEN_ALWAYS whether the file was there.
    const DWORD error = GetLastError();
    trackHandle(handle);
    SetLastError(error);
  }
  return handle;
}

BOOL getFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) {
  std::uint64_t base = 0;
  std::uint64_t length = 0;
  // A windowed handle reports the window's length, not the size of the file behind it. A null
  // fileSize skips both lookups and is left to the system call.
  if (fileSize != nullptr && findWindow(file, base, length)) {
    fileSize->QuadPart = static_cast<LONGLONG>(length);
    return TRUE;
  }
  std::uint64_t served = 0;
  if (fileSize != nullptr && servedSize(file, served)) {
    fileSize->QuadPart = static_cast<LONGLONG>(served);
    return TRUE;
  }
  return ::GetFileSizeEx(file, fileSize);
}

BOOL closeHandle(HANDLE object) {
  // Both records go before the handle is closed: once it is, another thread may be given the same
  // value, and a late erase would remove that thread's entry.
  untrackHandle(object);
  forgetServed(object);
  return ::CloseHandle(object);
}

} // namespace platform::win32

long platform::openHandleCount() {
  return platform::win32::trackedHandleCount() + platform::win32::loadedModuleCount();
}
