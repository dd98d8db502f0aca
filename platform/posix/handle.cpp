// POSIX implementation only: handle registry and reads through a window.
#include "platform/posix/handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace platform::posix {

namespace {

// A handle is a slot index and the slot's generation, and every release
// moves the generation on: a handle value is never handed out twice while
// the process runs, so a stale one fails with ERROR_INVALID_HANDLE instead
// of reaching the file that took its slot (or freed memory).
static_assert(sizeof(std::uintptr_t) >= 8, "the generation needs the upper bits");
constexpr int kIndexBits = 24;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;

struct Slot {
  std::uint64_t generation = 0;
  std::shared_ptr<FileObject> file;
};

std::mutex g_registryLock;
std::vector<Slot> g_slots;
std::vector<std::size_t> g_freeSlots;
long g_openFiles = 0;

HANDLE handleOf(std::size_t index, std::uint64_t generation) {
  // Index + 1, so that no handle is null.
  return reinterpret_cast<HANDLE>(
      static_cast<std::uintptr_t>((generation << kIndexBits) | (index + 1)));
}

// The slot a live handle names, or null.
Slot *slotOf(HANDLE handle) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  const std::uint64_t index = value & kIndexMask;
  if (index == 0 || index > g_slots.size())
    return nullptr;
  Slot &slot = g_slots[index - 1];
  if (slot.file == nullptr || (value >> kIndexBits) != slot.generation)
    return nullptr;
  return &slot;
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

bool openServed(const std::string &path, std::unique_ptr<FileObject> &file) {
  Served served = serveFile(path);
  if (served.bytes == nullptr && served.error == ERROR_SUCCESS)
    return false;
  if (served.bytes == nullptr) {
    file = nullptr;
    errno = static_cast<int>(served.error);
    return true;
  }
  file = std::make_unique<FileObject>();
  file->served = std::move(served.bytes);
  file->readable = true;
  return true;
}

HANDLE adoptFile(std::unique_ptr<FileObject> file) {
  std::lock_guard guard(g_registryLock);
  std::size_t index = 0;
  if (!g_freeSlots.empty()) {
    index = g_freeSlots.back();
    g_freeSlots.pop_back();
  } else if (g_slots.size() < kIndexMask) {
    index = g_slots.size();
    g_slots.emplace_back();
  } else {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  g_slots[index].file = std::move(file);
  ++g_openFiles;
  return handleOf(index, g_slots[index].generation);
}

std::shared_ptr<FileObject> findFile(HANDLE handle) {
  std::lock_guard guard(g_registryLock);
  Slot *slot = slotOf(handle);
  if (slot == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return slot->file;
}

bool releaseFile(HANDLE handle) {
  std::shared_ptr<FileObject> file;
  {
    std::lock_guard guard(g_registryLock);
    Slot *slot = slotOf(handle);
    if (slot == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    file = std::move(slot->file);
    slot->file = nullptr;
    ++slot->generation;
    g_freeSlots.push_back(static_cast<std::size_t>(slot - g_slots.data()));
    --g_openFiles;
  }
  // The descriptor closes when the last user lets go of the object.
  return true;
}

long openFileCount() {
  std::lock_guard guard(g_registryLock);
  return g_openFiles;
}

bool sizeOf(const FileObject &file, std::uint64_t &size) {
  if (!file.whole) {
    size = file.length;
    return true;
  }
  if (file.served != nullptr) {
    size = file.served->size();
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
  while (file.served != nullptr && done < count) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1u << 30));
    DWORD error = ERROR_SUCCESS;
    const std::int64_t got =
        file.served->read(file.base + offset + done, bytes + done, chunk, error);
    if (got < 0) {
      errno = static_cast<int>(error);
      return -1;
    }
    if (got == 0)
      break;
    done += static_cast<std::uint64_t>(got);
  }
  while (file.served == nullptr && done < count) {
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
