// Windows implementation only: a folder is held by a handle opened without
// delete sharing, so neither it nor any folder above it that we hold can be
// renamed or removed while it is open; what lies in it is opened with
// FILE_FLAG_OPEN_REPARSE_POINT and checked on its handle, so a link or
// junction put there is seen as what it is and never gone through.
// The layer first: its calls are the real API here, not the layer's names.
#include "platform/win32/layer.h"

#include "platform/host_dir.h"
#include "platform/win32/host_entry.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

namespace {

// Works on the entries of one folder, held by a handle and known by its path. open and openChild
// fill a HostDir with both, and the calls on children check that the name is a single component
// before joining it to m_path. New content can be written under a name from createTemporary and
// then moved to its final name by place. The free functions at the end set the attributes and
// times of a file that is already open, or read what a path leads to. Failures come back as error
// codes, a few of them turned into std::errc values.
std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// For a code already read or chosen here. lastError instead reads the thread's current code, so it
// has to run before CloseHandle or another call can change it.
std::error_code errorOf(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

// On failure the entry is left untouched.
std::error_code infoOf(HANDLE handle, HostEntry &entry) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0)
    return lastError();
  fillHostEntry(info, entry);
  return {};
}

// One component: no separator, nothing that walks up.
bool isOneName(const std::wstring &name) {
  // The colon is refused too, since it would name a drive or an alternate stream, as in
  // "file:stream".
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"/\\:") == std::wstring::npos;
}

// Shifting the process ID leaves 256 numbers between neighbouring IDs, so processes writing to one
// folder rarely meet. Process 0x1234 starts with ".tw123400.part".
std::atomic<std::uint32_t> g_nextName{static_cast<std::uint32_t>(::GetCurrentProcessId()) << 8};
constexpr int kNameAttempts = 64;

// The text is at most 16 characters (3 + 8 hex digits + 5), so it fits the buffer, and it is plain
// ASCII, so copying it byte by byte into a wide string is correct.
std::wstring nextTemporaryName(std::string &name) {
  char text[24];
  std::snprintf(text, sizeof text, ".tw%x.part", static_cast<unsigned>(g_nextName.fetch_add(1)));
  name = text;
  return std::wstring(name.begin(), name.end());
}

// Folders opened to list and to stamp, never to be renamed under us.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

} // namespace

HostDir::~HostDir() {
  if (m_handle != INVALID_HANDLE_VALUE)
    ::CloseHandle(m_handle);
}

// The source is marked closed, or both destructors would close the same handle.
HostDir::HostDir(HostDir &&other) noexcept
    : m_handle(other.m_handle), m_path(std::move(other.m_path)) {
  other.m_handle = INVALID_HANDLE_VALUE;
}

HostDir &HostDir::operator=(HostDir &&other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (m_handle != INVALID_HANDLE_VALUE)
      ::CloseHandle(m_handle);
    m_handle = other.m_handle;
    m_path = std::move(other.m_path);
    other.m_handle = INVALID_HANDLE_VALUE;
  }
  return *this;
}

bool HostDir::isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

// Replaces dir only once the folder is open and checked; on failure dir keeps what it held.
std::error_code HostDir::open(const std::string &path, HostDir &dir) {
  std::wstring wide;
  if (!win32::widen(path, wide))
    return errorOf(ERROR_INVALID_NAME);
  // In \\?\ form, so that no path below it meets MAX_PATH.
  wide = win32::writePath(path);
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. A link given as the path
  // itself is followed here, unlike the children in openChild.
  HANDLE handle = ::CreateFileW(wide.c_str(), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError();
  HostEntry entry;
  std::error_code error = infoOf(handle, entry);
  if (!error && entry.kind != HostKind::Directory)
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    ::CloseHandle(handle);
    return error;
  }
  // Assigning an empty HostDir closes whatever folder dir held before.
  dir = HostDir();
  dir.m_handle = handle;
  dir.m_path = wide;
  while (!dir.m_path.empty() && (dir.m_path.back() == L'\\' || dir.m_path.back() == L'/'))
    dir.m_path.pop_back();
  return {};
}

std::error_code HostDir::stat(HostEntry &entry) const { return infoOf(m_handle, entry); }

// Describes the entry itself, so a link is reported as a link. Full sharing keeps this short open
// from failing against, or getting in the way of, others who use the file.
std::error_code HostDir::statChild(const std::string &name, HostEntry &entry) const {
  std::wstring wide;
  if (!win32::widen(name, wide) || !isOneName(wide))
    return errorOf(ERROR_INVALID_NAME);
  HANDLE handle =
      ::CreateFileW((m_path + L"\\" + wide).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Both codes become one std::errc value, so a caller has a single test for an absent entry.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return std::make_error_code(std::errc::no_such_file_or_directory);
    return errorOf(code);
  }
  const std::error_code error = infoOf(handle, entry);
  ::CloseHandle(handle);
  return error;
}

// Steps down one level and holds the folder it reaches. child may already hold a folder, which is
// closed only after the new one has passed its checks.
std::error_code HostDir::openChild(const std::string &name, HostDir &child) const {
  std::wstring wide;
  if (!win32::widen(name, wide) || !isOneName(wide))
    return errorOf(ERROR_INVALID_NAME);
  const std::wstring path = m_path + L"\\" + wide;
  HANDLE handle = ::CreateFileW(path.c_str(), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError();
  BY_HANDLE_FILE_INFORMATION info{};
  std::error_code error;
  // The reparse test comes before the directory test because a junction carries both attributes
  // and would otherwise pass as a folder.
  if (::GetFileInformationByHandle(handle, &info) == 0)
    error = lastError();
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    ::CloseHandle(handle);
    return error;
  }
  child = HostDir();
  child.m_handle = handle;
  child.m_path = path;
  return {};
}

// Only creates the folder; openChild is still needed to hold it. An existing entry of any kind
// gives file_exists, so the caller must find out itself whether it is a folder.
std::error_code HostDir::makeChild(const std::string &name) const {
  std::wstring wide;
  if (!win32::widen(name, wide) || !isOneName(wide))
    return errorOf(ERROR_INVALID_NAME);
  if (::CreateDirectoryW((m_path + L"\\" + wide).c_str(), nullptr) == 0) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS)
      return std::make_error_code(std::errc::file_exists);
    return errorOf(code);
  }
  return {};
}

// On success the caller owns the file and name holds what place or remove needs. On failure file
// is INVALID_HANDLE_VALUE, though name may still hold the last name tried.
std::error_code HostDir::createTemporary(HANDLE &file, std::string &name) const {
  file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::wstring wide = nextTemporaryName(name);
    // CREATE_NEW fails rather than open an existing file, and sharing of 0 keeps others out while
    // it is written. GENERIC_WRITE includes the right to write attributes, so this handle also
    // serves setFilePermissions and setFileTimes.
    HANDLE handle = ::CreateFileW((m_path + L"\\" + wide).c_str(),
                                  GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // Only a taken name is worth another try; other errors, such as a full disk, would come back
      // each time.
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        continue;
      return errorOf(code);
    }
    // Counted as open until it is untracked, so it should be closed through win32::closeHandle and
    // not by the bare API call.
    win32::trackHandle(handle);
    file = handle;
    return {};
  }
  return std::make_error_code(std::errc::file_exists);
}

// Opens the final name directly and cuts a file that is already there, with no temporary name in
// between.
std::error_code HostDir::createFile(const std::string &name, HANDLE &file) const {
  file = INVALID_HANDLE_VALUE;
  std::wstring wide;
  if (!win32::widen(name, wide) || !isOneName(wide))
    return errorOf(ERROR_INVALID_NAME);
  const std::wstring path = m_path + L"\\" + wide;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so it must be ruled out first or an absent file
  // would look like a link. A link found here is refused because CREATE_ALWAYS would go on to its
  // target.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError();
  win32::trackHandle(handle);
  file = handle;
  return {};
}

// Ends in the "not made on Windows" error from makeSymlink, and name stays as the caller passed
// it.
std::error_code HostDir::makeTemporaryLink(const std::string &target, std::string &name) const {
  return makeSymlink(target, name);
}

// Clears name so that no stale one is left to place or remove, then returns the error makeFifo
// gives on Windows.
std::error_code HostDir::makeTemporaryFifo(std::string &name) const {
  name.clear();
  return makeFifo(std::string(), 0600);
}

std::error_code HostDir::stampFifo(const std::string &, std::uint16_t, std::uint32_t,
                                   std::uint32_t) const {
  return makeFifo(std::string(), 0600);
}

// Renames within this folder, as both names are single components. With replace false, an existing
// target gives file_exists and stays as it is.
std::error_code HostDir::place(const std::string &from, const std::string &to, bool replace) const {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!win32::widen(from, wideFrom) || !win32::widen(to, wideTo) || !isOneName(wideFrom) ||
      !isOneName(wideTo))
    return errorOf(ERROR_INVALID_NAME);
  const std::wstring target = m_path + L"\\" + wideTo;
  if (replace) {
    // Windows refuses to replace a read-only file, which rename on POSIX does.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    // An absent target is skipped, and a folder too, since MOVEFILE_REPLACE_EXISTING does not
    // replace folders.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      ::SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if (::MoveFileExW((m_path + L"\\" + wideFrom).c_str(), target.c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0) == 0) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
      return std::make_error_code(std::errc::file_exists);
    return errorOf(code);
  }
  return {};
}

// For files: DeleteFileW refuses a folder, and also a file marked read-only.
std::error_code HostDir::remove(const std::string &name) const {
  std::wstring wide;
  if (!win32::widen(name, wide) || !isOneName(wide))
    return errorOf(ERROR_INVALID_NAME);
  if (::DeleteFileW((m_path + L"\\" + wide).c_str()) == 0)
    return lastError();
  return {};
}

std::error_code HostDir::setChildTimes(const std::string &name, std::uint32_t accessTime,
                                       std::uint32_t modifyTime) const {
  std::wstring wide;
  if (!win32::widen(name, wide) || !isOneName(wide))
    return errorOf(ERROR_INVALID_NAME);
  // Opens a link itself, so its own times are set and not those of its target.
  HANDLE handle =
      ::CreateFileW((m_path + L"\\" + wide).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError();
  const FILETIME access = fileTime(accessTime);
  const FILETIME modify = fileTime(modifyTime);
  // The null pointer leaves the creation time as it is.
  const bool ok = ::SetFileTime(handle, nullptr, &access, &modify) != 0;
  const std::error_code error = ok ? std::error_code() : lastError();
  ::CloseHandle(handle);
  return error;
}

std::error_code HostDir::setPermissions(std::uint16_t) const {
  // A read-only attribute would not stop writes into a folder, yet would
  // stop its removal: folders keep none.
  return {};
}

// Uses the held handle, which was opened with FILE_WRITE_ATTRIBUTES for this. Adding or removing
// entries changes a folder's modify time, so call it after the contents are finished.
std::error_code HostDir::setTimes(std::uint32_t accessTime, std::uint32_t modifyTime) const {
  const FILETIME access = fileTime(accessTime);
  const FILETIME modify = fileTime(modifyTime);
  if (::SetFileTime(m_handle, nullptr, &access, &modify) == 0)
    return lastError();
  return {};
}

void HostDir::removeFromSignal(const char *name) const noexcept {
  // Console control handlers run on a thread of their own: ordinary calls.
  wchar_t wide[64];
  std::size_t n = 0;
  // Stops at 63 characters to leave room for the terminator; names from createTemporary are far
  // shorter. The cast keeps a byte above 0x7F from being sign-extended.
  for (; name[n] != '\0' && n + 1 < sizeof wide / sizeof wide[0]; ++n)
    wide[n] = static_cast<unsigned char>(name[n]);
  wide[n] = L'\0';
  ::DeleteFileW((m_path + L"\\" + wide).c_str());
}

namespace {

// The attributes a file's basic information may set; the rest are the system's.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_TEMPORARY;

bool nameStartsWithDot(HANDLE file) {
  // FILE_NAME_INFO and room for a path of any length Windows gives here.
  std::vector<std::uint8_t> room(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto *info = reinterpret_cast<FILE_NAME_INFO *>(room.data());
  if (::GetFileInformationByHandleEx(file, FileNameInfo, info, static_cast<DWORD>(room.size())) ==
      0)
    return false;
  // FileNameLength is in bytes and the name need not be terminated. For "\out\.tw1.part" the last
  // separator is at 4, so the character tested is the dot at 5.
  const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const std::size_t cut = name.find_last_of(L"\\/");
  const std::size_t start = cut == std::wstring::npos ? 0 : cut + 1;
  return start < name.size() && name[start] == L'.';
}

} // namespace

// Of perm only the owner's write bit (0200) counts: 0444 makes the file read-only, while 0644 and
// 0600 both make it writable.
std::error_code setFilePermissions(HANDLE file, std::uint16_t perm) {
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0)
    return lastError();
  // What the file holds of its own, written back as read: Wine reports a
  // name that starts with a dot (the copy's temporary file) as hidden
  // without storing it, and writing that word back would store it.
  const DWORD attributes = basic.FileAttributes & kSettableAttributes;
  DWORD kept = attributes;
  if (nameStartsWithDot(file))
    kept &= ~DWORD{FILE_ATTRIBUTE_HIDDEN};
  const DWORD wanted =
      (perm & 0200) != 0 ? kept & ~DWORD{FILE_ATTRIBUTE_READONLY} : kept | FILE_ATTRIBUTE_READONLY;
  // Compared with the attributes as read, so a file that already matches is not written to at all.
  if (wanted == attributes)
    return {};
  // In FILE_BASIC_INFO a zero attribute word means "leave unchanged", so clearing the last
  // attribute has to be written as FILE_ATTRIBUTE_NORMAL. The zero times below mean the same and
  // keep the file's times.
  basic.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  if (::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) == 0)
    return lastError();
  return {};
}

// The handle needs the right to write attributes. Call it after the last write, which would
// otherwise move the modify time again.
std::error_code setFileTimes(HANDLE file, std::uint32_t accessTime, std::uint32_t modifyTime) {
  const FILETIME access = fileTime(accessTime);
  const FILETIME modify = fileTime(modifyTime);
  if (::SetFileTime(file, nullptr, &access, &modify) == 0)
    return lastError();
  return {};
}

// Opens without FILE_FLAG_OPEN_REPARSE_POINT, so a link gives the details of its target, where
// statHost gives those of the link.
std::error_code statFollowing(const std::string &path, HostEntry &entry) {
  HANDLE handle = win32::openHostFile(path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError();
  const std::error_code error = infoOf(handle, entry);
  ::CloseHandle(handle);
  return error;
}

bool isFileTooLarge(DWORD error) { return error == ERROR_FILE_TOO_LARGE; }

// Windows raises no signal when a file grows too large: the write just fails, so there is nothing
// to set up.
void keepFileSizeLimitAnError() {}

} // namespace platform
