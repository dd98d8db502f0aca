// POSIX implementation only: handle registry and reads through a window.
#include "platform/posix/handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace platform::posix {

namespace {

// A handle is checked against the live set before use, so a stale or made-up
// handle fails with ERROR_INVALID_HANDLE instead of touching freed memory.
std::mutex g_registryLock;
std::unordered_map<HANDLE, std::shared_ptr<FileObject>> &registry() {
  static std::unordered_map<HANDLE, std::shared_ptr<FileObject>> handles;
  return handles;
}

} // namespace

FileObject::~FileObject() {
  // Failure paths destroy the object before reporting errno; keep it.
  int saved = errno;
  if (fd >= 0)
    ::close(fd);
  errno = saved;
}

std::unique_ptr<FileObject> wrapDescriptor(int fd, int accessFlags) {
  auto file = std::make_unique<FileObject>();
  file->fd = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return nullptr;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  // Every open is non-blocking, so that a fifo chosen by mistake cannot hang
  // the open; from here on the handle is synchronous as Windows has it.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0 && (status & O_NONBLOCK) != 0)
    ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  int mode = accessFlags & O_ACCMODE;
  file->readable = mode == O_RDONLY || mode == O_RDWR;
  file->writable = mode == O_WRONLY || mode == O_RDWR;
  return file;
}

HANDLE adoptFile(std::unique_ptr<FileObject> file) {
  std::shared_ptr<FileObject> shared(std::move(file));
  HANDLE handle = shared.get();
  std::lock_guard guard(g_registryLock);
  registry().emplace(handle, std::move(shared));
  return handle;
}

std::shared_ptr<FileObject> findFile(HANDLE handle) {
  std::lock_guard guard(g_registryLock);
  auto it = registry().find(handle);
  if (it == registry().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

bool releaseFile(HANDLE handle) {
  std::shared_ptr<FileObject> file;
  {
    std::lock_guard guard(g_registryLock);
    auto it = registry().find(handle);
    if (it == registry().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    file = std::move(it->second);
    registry().erase(it);
  }
  // The descriptor closes when the last user lets go of the object.
  return true;
}

bool sizeOf(const FileObject &file, std::uint64_t &size) {
  if (!file.whole) {
    size = file.length;
    return true;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0)
    return false;
  if (!S_ISBLK(info.st_mode)) {
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
#ifdef BLKGETSIZE64
  std::uint64_t bytes = 0;
  if (::ioctl(file.fd, BLKGETSIZE64, &bytes) == 0) {
    size = bytes;
    return true;
  }
#endif
  off_t end = ::lseek(file.fd, 0, SEEK_END);
  if (end < 0)
    return false;
  size = static_cast<std::uint64_t>(end);
  return true;
}

std::int64_t readAt(const FileObject &file, void *buffer, std::uint64_t count,
                    std::uint64_t offset) {
  constexpr std::uint64_t maxOffset = INT64_MAX;
  if (file.base > maxOffset || offset > maxOffset - file.base)
    return 0;
  count = std::min(count, maxOffset - file.base - offset);
  if (!file.whole)
    count = offset >= file.length ? 0 : std::min(count, file.length - offset);
  auto *bytes = static_cast<char *>(buffer);
  std::uint64_t done = 0;
  while (done < count) {
    // One pread is capped well below what ssize_t and the kernel accept.
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1u << 30));
    ssize_t got =
        ::pread(file.fd, bytes + done, chunk, static_cast<off_t>(file.base + offset + done));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (got == 0)
      break;
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

} // namespace platform::posix
