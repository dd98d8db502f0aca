// POSIX implementation only: the Win32 file calls on open, pread and pwrite.
#include "platform/posix/device_names.h"
#include "platform/posix/handle.h"
#include "platform/win32.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::posix::FileObject;

namespace {

// Carries out the Win32 file calls with POSIX ones on FileObjects, which findFile looks up by
// handle. CreateFileA takes a device, served bytes or a plain path, and adoptFile turns the result
// into the handle that the other calls use. Reads and writes go by a position kept in the object,
// under its lock, and not by the kernel's offset; streams are the exception. When a system call
// fails, its errno number becomes the last error.
BOOL failWith(int error) {
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

// O_NONBLOCK is for the open alone: wrapDescriptor takes it off again. The umask narrows 0666 when
// a file is made.
int openRetrying(const char *path, int flags) {
  int fd;
  do
    fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens a plain path by disposition; `existed` tells CREATE_ALWAYS and
// OPEN_ALWAYS whether the file was there, as Windows reports it.
int openPath(const char *path, int access, DWORD disposition, bool &existed) {
  existed = false;
  switch (disposition) {
  case CREATE_NEW:
    return openRetrying(path, access | O_CREAT | O_EXCL);
  case OPEN_EXISTING:
    existed = true;
    return openRetrying(path, access);
  case TRUNCATE_EXISTING:
    existed = true;
    return openRetrying(path, access | O_TRUNC);
  case CREATE_ALWAYS:
  case OPEN_ALWAYS: {
    // Only the second open in the loop needs this: a file the first one has just made is empty
    // already.
    int extra = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
    // Create exclusively first so that "it existed" is known without a race.
    for (;;) {
      int fd = openRetrying(path, access | O_CREAT | O_EXCL);
      if (fd >= 0 || errno != EEXIST)
        return fd;
      fd = openRetrying(path, access | extra);
      if (fd >= 0 || errno != ENOENT) {
        existed = fd >= 0;
        return fd;
      }
    }
  }
  default:
    errno = EINVAL;
    return -1;
  }
}

} // namespace

// Share mode, security attributes, flags and template handle have no effect. Without GENERIC_READ
// or GENERIC_WRITE the file is opened read-only.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastError(fileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool reads = (desiredAccess & GENERIC_READ) != 0;
  bool writes = (desiredAccess & GENERIC_WRITE) != 0;
  int access = writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Truncating needs write access, as on Windows.
  if (creationDisposition == TRUNCATE_EXISTING && !writes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  std::unique_ptr<FileObject> file;
  bool existed = false;
  std::string name(fileName);
  if (platform::posix::isDeviceNamespace(name)) {
    // A drive is never created or cut.
    if (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    file = platform::posix::openDevice(name, access, false);
    existed = creationDisposition == OPEN_ALWAYS;
  } else if (creationDisposition == OPEN_EXISTING && !writes &&
             platform::posix::openServed(name, file)) {
    existed = true;
  } else {
    int fd = openPath(fileName, access, creationDisposition, existed);
    if (fd >= 0)
      file = platform::posix::wrapDescriptor(fd, access);
  }
  // Whichever route was taken, a null file means errno holds the reason; the destructor of a
  // discarded FileObject puts errno back.
  if (file == nullptr) {
    SetLastError(static_cast<DWORD>(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Windows reports on success whether CREATE_ALWAYS or OPEN_ALWAYS found the file.
  bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  // Set before adoptFile, not after: when no slot is left, adoptFile sets
  // ERROR_TOO_MANY_OPEN_FILES, which would be wiped out here.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return platform::posix::adoptFile(std::move(file));
}

// A short count is success. With 10 bytes in the file and the position at 8, a request for 5
// returns TRUE with 2, and the next one TRUE with 0: the end.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  if (bytesRead != nullptr)
    *bytesRead = 0;
  std::shared_ptr<FileObject> file = platform::posix::findFile(handle);
  if (file == nullptr)
    return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && bytesToRead != 0))
    return failWith(EINVAL);
  if (!file->readable)
    return failWith(EACCES);
  // Held from the read to the position update, so that two threads on one handle get successive
  // ranges.
  std::lock_guard guard(file->lock);
  std::int64_t got = platform::posix::readAt(*file, buffer, bytesToRead, file->position);
  // readAt gives -1 even when earlier pieces had arrived; the position stays put, so a repeated
  // call starts at the same offset.
  if (got < 0)
    return failWith(errno);
  file->position += static_cast<std::uint64_t>(got);
  if (bytesRead != nullptr)
    *bytesRead = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  if (bytesWritten != nullptr)
    *bytesWritten = 0;
  std::shared_ptr<FileObject> file = platform::posix::findFile(handle);
  if (file == nullptr)
    return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && bytesToWrite != 0))
    return failWith(EINVAL);
  if (!file->writable)
    return failWith(EACCES);
  std::lock_guard guard(file->lock);
  if (file->stream) {
    const platform::WriteSpan span{buffer, bytesToWrite};
    std::size_t put = 0;
    const bool ok = platform::posix::writeSpans(*file, &span, 1, put);
    if (bytesWritten != nullptr)
      *bytesWritten = static_cast<DWORD>(put);
    return ok ? TRUE : failWith(errno);
  }
  const auto *bytes = static_cast<const char *>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    // done walks the buffer while position walks the file. For 100 bytes at position 1000, a
    // pwrite that takes 60 leaves position at 1060, and the next sends the other 40 there.
    ssize_t put = ::pwrite(file->fd, bytes + done, bytesToWrite - done,
                           static_cast<off_t>(file->base + file->position));
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      // A device that takes nothing is full.
      int error = put < 0 ? errno : ENOSPC;
      // Bytes already taken stay written: count and position both cover them, although the call
      // returns FALSE.
      if (bytesWritten != nullptr)
        *bytesWritten = done;
      return failWith(error);
    }
    done += static_cast<DWORD>(put);
    file->position += static_cast<std::uint64_t>(put);
  }
  if (bytesWritten != nullptr)
    *bytesWritten = done;
  return TRUE;
}

// Returns the low half of the new position and stores the high half through distanceToMoveHigh. On
// input the halves form one signed number: high -1 with low -10 moves back by 10. A failed move
// leaves both the position and the high half as they were.
DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh,
                     DWORD moveMethod) {
  std::shared_ptr<FileObject> file = platform::posix::findFile(handle);
  if (file == nullptr)
    return INVALID_SET_FILE_POINTER;
  // With a high half the low half is unsigned; alone it is a signed distance.
  std::int64_t distance =
      distanceToMoveHigh != nullptr
          ? static_cast<std::int64_t>(
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceToMoveHigh)) << 32 |
                static_cast<std::uint32_t>(distanceToMove))
          : distanceToMove;
  if (file->stream) {
    failWith(ESPIPE);
    return INVALID_SET_FILE_POINTER;
  }
  std::lock_guard guard(file->lock);
  std::int64_t origin = 0;
  if (moveMethod == FILE_CURRENT) {
    origin = static_cast<std::int64_t>(file->position);
  } else if (moveMethod == FILE_END) {
    // For a window sizeOf gives its length, so FILE_END counts from the window's end.
    std::uint64_t size = 0;
    if (!platform::posix::sizeOf(*file, size)) {
      failWith(errno);
      return INVALID_SET_FILE_POINTER;
    }
    origin = static_cast<std::int64_t>(size);
  } else if (moveMethod != FILE_BEGIN) {
    failWith(EINVAL);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = 0;
  // A position before the start (Windows: ERROR_NEGATIVE_SEEK) or past 2^63 fails.
  if (__builtin_add_overflow(origin, distance, &target) || target < 0) {
    failWith(EINVAL);
    return INVALID_SET_FILE_POINTER;
  }
  file->position = static_cast<std::uint64_t>(target);
  // Position 0x1FFFFFFFF gives low 0xFFFFFFFF and high 1; only the last error tells this low half
  // from a failure.
  auto low = static_cast<DWORD>(target & 0xFFFFFFFF);
  if (distanceToMoveHigh != nullptr)
    *distanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  // A real position whose low half looks like the failure value says so.
  if (low == INVALID_SET_FILE_POINTER)
    SetLastError(ERROR_SUCCESS);
  return low;
}

// Cuts the file at the current position or, if that lies past the end, extends it with zeros. The
// position does not move.
BOOL SetEndOfFile(HANDLE handle) {
  std::shared_ptr<FileObject> file = platform::posix::findFile(handle);
  if (file == nullptr)
    return FALSE;
  if (!file->writable)
    return failWith(EACCES);
  std::lock_guard guard(file->lock);
  // A stream has no end of ours to set: a shell's redirection would lose
  // what others wrote before.
  if (file->stream)
    return failWith(ESPIPE);
  if (!file->whole)
    return failWith(EINVAL);
  if (::ftruncate(file->fd, static_cast<off_t>(file->position)) != 0)
    return failWith(errno);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER fileSize) {
  std::shared_ptr<FileObject> file = platform::posix::findFile(handle);
  if (file == nullptr)
    return FALSE;
  if (fileSize == nullptr)
    return failWith(EINVAL);
  std::uint64_t size = 0;
  if (!platform::posix::sizeOf(*file, size))
    return failWith(errno);
  fileSize->QuadPart = static_cast<LONGLONG>(size);
  return TRUE;
}

DWORD GetFileType(HANDLE handle) {
  std::shared_ptr<FileObject> file = platform::posix::findFile(handle);
  if (file == nullptr)
    return FILE_TYPE_UNKNOWN;
  struct stat info {};
  if (::fstat(file->fd, &info) != 0) {
    failWith(errno);
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is also a valid answer below; the cleared last error sets it apart from a
  // failed call.
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
    return FILE_TYPE_DISK;
  if (S_ISCHR(info.st_mode))
    return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
    return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

// A second close of the same handle fails with ERROR_INVALID_HANDLE, since the slot's generation
// has moved on. A read or write still running holds its own reference, and the descriptor stays
// open until that is gone.
BOOL CloseHandle(HANDLE object) { return platform::posix::releaseFile(object) ? TRUE : FALSE; }
