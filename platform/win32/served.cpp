// Windows implementation only: handles on files whose bytes a server of the
// programs hands out (a container's media, see platform/served_files.h).
// Each is an event handle of Windows' own, so that no value can be another
// open file's; its reads, seeks and size come from the served bytes.
// The layer first: it calls Windows' own functions, not its wrappers.
#include "platform/win32/layer.h"

#include "platform/served_files.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::win32 {

namespace {

// lock guards position, which readFile and setFilePointer use. servedRead takes its offset from
// the caller and neither reads nor moves position.
struct ServedHandle {
  std::mutex lock;
  std::unique_ptr<ServedBytes> bytes;
  std::uint64_t position = 0;
};

// Guards the map alone. It is held for a lookup, an insert or an erase, not while bytes are read,
// so a slow read does not hold up other handles.
std::mutex g_servedLock;
std::map<HANDLE, std::shared_ptr<ServedHandle>> &served() {
  static std::map<HANDLE, std::shared_ptr<ServedHandle>> open;
  return open;
}

// Returns a shared owner, not a reference into the map: a read under way keeps its bytes alive
// even when forgetServed drops the entry on another thread.
std::shared_ptr<ServedHandle> findServed(HANDLE handle) {
  std::lock_guard guard(g_servedLock);
  auto it = served().find(handle);
  return it == served().end() ? nullptr : it->second;
}

} // namespace

// No bytes and no error means that no server answers for path, and handle is left as it was. An
// error without bytes is still an answer.
bool openServed(const std::string &path, HANDLE &handle) {
  Served answer = serveFile(path);
  if (answer.bytes == nullptr && answer.error == ERROR_SUCCESS)
    return false;
  if (answer.bytes == nullptr) {
    handle = INVALID_HANDLE_VALUE;
    SetLastError(answer.error);
    return true;
  }
  handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // CreateEventW fails with null, but callers test for INVALID_HANDLE_VALUE. The last error it set
  // stays in place.
  if (handle == nullptr) {
    handle = INVALID_HANDLE_VALUE;
    return true;
  }
  auto file = std::make_shared<ServedHandle>();
  file->bytes = std::move(answer.bytes);
  std::lock_guard guard(g_servedLock);
  served()[handle] = std::move(file);
  return true;
}

bool isServed(HANDLE handle) { return findServed(handle) != nullptr; }

// Drops the entry without closing the event. It must come before the close: Windows may give the
// same value out again at once, and the erase would then hit a new handle's entry.
void forgetServed(HANDLE handle) {
  std::lock_guard guard(g_servedLock);
  served().erase(handle);
}

bool servedSize(HANDLE handle, std::uint64_t &size) {
  const std::shared_ptr<ServedHandle> file = findServed(handle);
  if (file == nullptr)
    return false;
  size = file->bytes->size();
  return true;
}

bool servedRead(HANDLE handle, std::uint64_t offset, void *buffer, DWORD length, DWORD &got,
                DWORD &error) {
  const std::shared_ptr<ServedHandle> file = findServed(handle);
  got = 0;
  error = ERROR_INVALID_HANDLE;
  if (file == nullptr)
    return false;
  error = ERROR_SUCCESS;
  const std::int64_t read = file->bytes->read(offset, buffer, length, error);
  if (read < 0)
    return false;
  got = static_cast<DWORD>(read);
  return true;
}

BOOL readFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  const std::shared_ptr<ServedHandle> served = findServed(file);
  if (served == nullptr)
    return ::ReadFile(file, buffer, bytesToRead, bytesRead, overlapped);
  // A served read is synchronous and starts at position, so an OVERLAPPED has no meaning here, and
  // bytesRead is needed to report the count.
  if (overlapped != nullptr || bytesRead == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held across the read and the advance, so that two reads on one handle cannot both start at the
  // same position.
  std::lock_guard guard(served->lock);
  DWORD error = ERROR_SUCCESS;
  const std::int64_t read = served->bytes->read(served->position, buffer, bytesToRead, error);
  if (read < 0) {
    *bytesRead = 0;
    SetLastError(error);
    return FALSE;
  }
  // Moves by what was read, not by what was asked. A read of 0 bytes still returns TRUE with a
  // count of 0, as ReadFile does at the end of a file.
  served->position += static_cast<std::uint64_t>(read);
  *bytesRead = static_cast<DWORD>(read);
  return TRUE;
}

DWORD setFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
  const std::shared_ptr<ServedHandle> served = findServed(file);
  if (served == nullptr)
    return ::SetFilePointer(file, distanceToMove, distanceToMoveHigh, moveMethod);
  std::lock_guard guard(served->lock);
  // Without a high half the distance is a signed 32-bit value. With one, the low half is unsigned:
  // high -1 and low 0xFFFFFFF0 make -16.
  const std::int64_t distance =
      distanceToMoveHigh == nullptr
          ? distanceToMove
          : static_cast<std::int64_t>(static_cast<std::uint64_t>(*distanceToMoveHigh) << 32 |
                                      static_cast<std::uint32_t>(distanceToMove));
  const std::int64_t from =
      moveMethod == FILE_BEGIN     ? 0
      : moveMethod == FILE_CURRENT ? static_cast<std::int64_t>(served->position)
      : moveMethod == FILE_END     ? static_cast<std::int64_t>(served->bytes->size())
                                   : -1;
  // An unknown moveMethod gave -1 above and is refused here too. A target past the end is
  // accepted.
  if (from < 0 || from + distance < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  served->position = static_cast<std::uint64_t>(from + distance);
  if (distanceToMoveHigh != nullptr)
    *distanceToMoveHigh = static_cast<LONG>(served->position >> 32);
  // A position such as 0xFFFFFFFF has a low half equal to INVALID_SET_FILE_POINTER; callers tell
  // it from a failure by this cleared error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(served->position);
}

DWORD getFileType(HANDLE file) {
  if (isServed(file))
    return FILE_TYPE_DISK;
  // Served handles must not get here: Windows would see the event behind them, not a disk file.
  return ::GetFileType(file);
}

DWORD formatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                    DWORD size, va_list *arguments) {
  std::string text;
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || !servedErrorText(messageId, text))
    return ::FormatMessageA(flags, source, messageId, languageId, buffer, size, arguments);
  // Windows ends its system texts with a line break; callers drop it.
  text += "\r\n";
  const DWORD length = static_cast<DWORD>(text.size());
  // With this flag buffer is really the address of an LPSTR. The block comes from LocalAlloc
  // because callers of FormatMessage release it with LocalFree.
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    auto *allocated = static_cast<char *>(::LocalAlloc(LMEM_FIXED, text.size() + 1));
    if (allocated == nullptr)
      return 0;
    text.copy(allocated, text.size());
    allocated[text.size()] = '\0';
    *reinterpret_cast<LPSTR *>(buffer) = allocated;
    return length;
  }
  // length leaves out the NUL, so a text of 10 characters needs a size of at least 11.
  if (buffer == nullptr || size <= length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return length;
}

} // namespace platform::win32
