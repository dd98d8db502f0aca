// POSIX implementation only: the native (ntdll) calls the reader looks up.
#include "platform/posix/native.h"
#include "platform/posix/device_names.h"
#include "platform/posix/handle.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace platform::posix {

namespace {

constexpr NTSTATUS kSuccess = 0;
constexpr ULONG_PTR kFileOpened = 1;

NTSTATUS finish(PIO_STATUS_BLOCK ioStatus, NTSTATUS status, ULONG_PTR information) {
  ioStatus->Status = status;
  ioStatus->Information = information;
  return status;
}

// The reader widens each byte to one 16-bit unit; undo exactly that.
bool narrowName(const UNICODE_STRING &name, std::string &path) {
  if (name.Buffer == nullptr || name.Length % 2 != 0 || name.Length == 0)
    return false;
  path.clear();
  for (USHORT i = 0; i < name.Length / 2; ++i) {
    WCHAR unit = name.Buffer[i];
    if (unit == 0 || unit > 0xFF)
      return false;
    path.push_back(static_cast<char>(unit));
  }
  return true;
}

} // namespace

NTSTATUS statusFromErrno(int error) {
  return static_cast<NTSTATUS>(kErrnoStatus | (static_cast<std::uint32_t>(error) & 0xFFFF));
}

NTSTATUS NtOpenFile(PHANDLE fileHandle, ACCESS_MASK, POBJECT_ATTRIBUTES objectAttributes,
                    PIO_STATUS_BLOCK ioStatusBlock, ULONG, ULONG) {
  if (fileHandle == nullptr || ioStatusBlock == nullptr)
    return statusFromErrno(EINVAL);
  std::string path;
  if (objectAttributes == nullptr || objectAttributes->RootDirectory != nullptr ||
      objectAttributes->ObjectName == nullptr || !narrowName(*objectAttributes->ObjectName, path))
    return finish(ioStatusBlock, statusFromErrno(EINVAL), 0);

  // Always read-only and synchronous, whatever access and options ask for.
  std::unique_ptr<FileObject> file;
  if (isDeviceNamespace(path)) {
    file = openDevice(path, O_RDONLY, true);
  } else if (!openServed(path, file)) {
    int fd;
    do
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
      file = wrapDescriptor(fd, O_RDONLY);
  }
  if (file == nullptr)
    return finish(ioStatusBlock, statusFromErrno(errno), 0);
  *fileHandle = adoptFile(std::move(file));
  return finish(ioStatusBlock, kSuccess, kFileOpened);
}

NTSTATUS NtReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, void *,
                    PIO_STATUS_BLOCK ioStatusBlock, void *buffer, ULONG length,
                    PLARGE_INTEGER byteOffset, PULONG) {
  const bool failed = seam::enterNativeRead();
  if (ioStatusBlock == nullptr)
    return statusFromErrno(EINVAL);
  if (failed)
    return finish(ioStatusBlock, statusFromErrno(EIO), 0);
  // Reads are synchronous; there is nothing to signal or call back.
  if (event != nullptr || apcRoutine != nullptr || (buffer == nullptr && length != 0) ||
      (byteOffset != nullptr && byteOffset->QuadPart < 0))
    return finish(ioStatusBlock, statusFromErrno(EINVAL), 0);
  // Leaves the thread's last error alone, as the native layer does.
  DWORD savedError = GetLastError();
  std::shared_ptr<FileObject> file = findFile(fileHandle);
  SetLastError(savedError);
  if (file == nullptr)
    return finish(ioStatusBlock, statusFromErrno(EBADF), 0);
  if (!file->readable)
    return finish(ioStatusBlock, statusFromErrno(EACCES), 0);

  std::lock_guard guard(file->lock);
  std::uint64_t offset =
      byteOffset != nullptr ? static_cast<std::uint64_t>(byteOffset->QuadPart) : file->position;
  std::int64_t got = readAt(*file, buffer, length, offset);
  if (got < 0)
    return finish(ioStatusBlock, statusFromErrno(errno), 0);
  // A synchronous handle's position follows the read, as on Windows.
  file->position = offset + static_cast<std::uint64_t>(got);
  return finish(ioStatusBlock, kSuccess, static_cast<ULONG_PTR>(got));
}

ULONG RtlNtStatusToDosError(NTSTATUS status) {
  auto value = static_cast<std::uint32_t>(status);
  if ((value & 0xFFFF0000u) == kErrnoStatus)
    return value & 0xFFFF;
  // Statuses made elsewhere: the common ones by meaning, the rest as I/O errors.
  switch (value) {
  case 0x00000000u: // STATUS_SUCCESS
    return ERROR_SUCCESS;
  case 0xC0000008u: // STATUS_INVALID_HANDLE
    return EBADF;
  case 0xC000000Du: // STATUS_INVALID_PARAMETER
    return EINVAL;
  case 0xC000000Fu: // STATUS_NO_SUCH_FILE
  case 0xC0000034u: // STATUS_OBJECT_NAME_NOT_FOUND
  case 0xC000003Au: // STATUS_OBJECT_PATH_NOT_FOUND
    return ENOENT;
  case 0xC0000011u: // STATUS_END_OF_FILE
    return ENODATA;
  case 0xC0000017u: // STATUS_NO_MEMORY
    return ENOMEM;
  case 0xC0000022u: // STATUS_ACCESS_DENIED
    return EACCES;
  case 0xC0000035u: // STATUS_OBJECT_NAME_COLLISION
    return EEXIST;
  case 0xC00000BAu: // STATUS_FILE_IS_A_DIRECTORY
    return EISDIR;
  default:
    return status < 0 ? EIO : ERROR_SUCCESS;
  }
}

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  if (destination == nullptr)
    return;
  std::size_t units = 0;
  if (source != nullptr) {
    while (source[units] != 0)
      ++units;
  }
  // Counted in bytes; a longer string is cut to the largest even length that fits.
  std::size_t bytes = std::min<std::size_t>(units * 2, 0xFFFC);
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = static_cast<USHORT>(source != nullptr ? bytes + 2 : 0);
  destination->Buffer = const_cast<WCHAR *>(source);
}

} // namespace platform::posix
