// POSIX implementation only: gathered writes with pwritev and writev, and
// the standard output handle.
#include "platform/gathered_write.h"
#include "platform/posix/handle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform::posix {

bool writeSpans(FileObject &file, const WriteSpan *spans, std::size_t count, std::size_t &written) {
  written = 0;
  // The kernel takes at most IOV_MAX pieces a call; a piece it took only in
  // part is sent again from where it stopped.
  std::vector<iovec> pieces;
  pieces.reserve(std::min<std::size_t>(count, IOV_MAX));
  std::size_t next = 0;
  std::size_t offsetInNext = 0;
  while (next < count) {
    pieces.clear();
    for (std::size_t i = next; i < count && pieces.size() < IOV_MAX; ++i) {
      const std::size_t skip = i == next ? offsetInNext : 0;
      if (spans[i].count > skip)
        pieces.push_back({const_cast<char *>(static_cast<const char *>(spans[i].bytes)) + skip,
                          spans[i].count - skip});
    }
    if (pieces.empty())
      break;
    const int n = static_cast<int>(pieces.size());
    ssize_t put = file.stream ? ::writev(file.fd, pieces.data(), n)
                              : ::pwritev(file.fd, pieces.data(), n,
                                          static_cast<off_t>(file.base + file.position));
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && file.stream) {
      // Someone else made the shared descriptor non-blocking: wait for room.
      pollfd ready{file.fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (put <= 0) {
      // A device that takes nothing is full.
      if (put == 0)
        errno = ENOSPC;
      return false;
    }
    written += static_cast<std::size_t>(put);
    if (!file.stream)
      file.position += static_cast<std::uint64_t>(put);
    auto left = static_cast<std::size_t>(put);
    while (next < count && left >= spans[next].count - offsetInNext) {
      left -= spans[next].count - offsetInNext;
      offsetInNext = 0;
      ++next;
    }
    offsetInNext += left;
  }
  return true;
}

} // namespace platform::posix

namespace platform {

BOOL writeGathered(HANDLE handle, const WriteSpan *spans, std::size_t count, std::size_t *written) {
  if (written != nullptr)
    *written = 0;
  std::shared_ptr<posix::FileObject> file = posix::findFile(handle);
  if (file == nullptr)
    return FALSE;
  if (spans == nullptr && count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard guard(file->lock);
  std::size_t done = 0;
  const bool ok = posix::writeSpans(*file, spans, count, done);
  if (written != nullptr)
    *written = done;
  if (!ok) {
    SetLastError(static_cast<DWORD>(errno));
    return FALSE;
  }
  return TRUE;
}

} // namespace platform

HANDLE GetStdHandle(DWORD which) {
  if (which != STD_OUTPUT_HANDLE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  // A copy of the descriptor: closing the handle by mistake leaves the
  // process's own standard output open. Its flags are shared with others
  // and stay as they are.
  static const HANDLE s_output = [] {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
      return INVALID_HANDLE_VALUE;
    auto file = std::make_unique<platform::posix::FileObject>();
    file->fd = fd;
    file->writable = true;
    file->stream = true;
    return platform::posix::adoptFile(std::move(file));
  }();
  if (s_output == INVALID_HANDLE_VALUE)
    SetLastError(ERROR_INVALID_HANDLE);
  return s_output;
}
