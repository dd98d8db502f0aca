#include "tests/waits/waits.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/pidfd.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testwaits {

namespace {

namespace fs = std::filesystem;

class Fd {
public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0)
      close(m_fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return m_fd; }

private:
  int m_fd;
};

// The limit is a timer the poll wakes on, so that no wait reads a clock.
int limitTimer(std::chrono::milliseconds limit) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec expiry{};
  const long long ms = limit.count() > 0 ? limit.count() : 1;
  expiry.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  expiry.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  if (timer >= 0)
    timerfd_settime(timer, 0, &expiry, nullptr);
  return timer;
}

// True when fd has something to read now.
bool ready(int fd) {
  pollfd one{fd, POLLIN, 0};
  return poll(&one, 1, 0) == 1;
}

// Asks done() at once and after each wake by one of events, until it holds.
// False at the limit, or once process watched has ended without done()
// holding after it; drain runs after each wake.
bool waitUntil(std::vector<pollfd> events, const std::function<bool()> &done, pid_t watched,
               std::chrono::milliseconds limit, const std::function<void()> &drain = {}) {
  const Fd timer(limitTimer(limit));
  const Fd process(watched > 0 ? pidfd_open(watched, 0) : -1);
  bool ended = watched > 0 && process.get() < 0;
  const std::size_t timerAt = events.size();
  events.push_back({timer.get(), POLLIN, 0});
  if (process.get() >= 0)
    events.push_back({process.get(), POLLIN, 0});
  for (;;) {
    if (done())
      return true;
    if (ended || timer.get() < 0)
      return false;
    if (poll(events.data(), events.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return done();
    }
    if (events[timerAt].revents != 0)
      return done();
    if (process.get() >= 0 && events.back().revents != 0)
      ended = true; // done() is asked once more: it may have been the last act
    if (drain)
      drain();
  }
}

} // namespace

bool waitReadable(int fd, std::chrono::milliseconds limit) {
  return waitUntil(
      {{fd, POLLIN, 0}}, [fd] { return ready(fd); }, 0, limit);
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit) {
  const Fd process(pidfd_open(pid, 0));
  if (process.get() < 0)
    return errno == ESRCH;
  const int fd = process.get();
  return waitUntil(
      {{fd, POLLIN, 0}}, [fd] { return ready(fd); }, 0, limit);
}

std::optional<int> waitForExit(pid_t child, std::chrono::milliseconds limit) {
  if (!waitUntilGone(child, limit))
    return std::nullopt;
  int status = 0;
  pid_t got = 0;
  while ((got = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != child)
    return std::nullopt;
  return status;
}

bool waitForPath(const fs::path &path, pid_t watched, std::chrono::milliseconds limit) {
  const Fd changes(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (changes.get() < 0)
    return false;
  const fs::path target = fs::absolute(path);
  fs::path watchedFolder;
  auto there = [&] {
    for (;;) {
      std::error_code error;
      if (fs::exists(target, error))
        return true;
      // The deepest folder there is gets the watch; what is made in it,
      // the path's next folder or the path itself, wakes the wait.
      fs::path folder = target.parent_path();
      while (!fs::is_directory(folder, error) && folder.has_relative_path())
        folder = folder.parent_path();
      if (folder == watchedFolder)
        return false;
      if (inotify_add_watch(changes.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return false;
      // Looked at again: it may have been made before the watch was there.
      watchedFolder = folder;
    }
  };
  auto drain = [&] {
    alignas(inotify_event) char buffer[4096];
    while (read(changes.get(), buffer, sizeof buffer) > 0) {
    }
  };
  return waitUntil({{changes.get(), POLLIN, 0}}, there, watched, limit, drain);
}

bool waitForMountTable(const std::function<bool()> &holds, pid_t watched,
                       std::chrono::milliseconds limit) {
  // Opened before the first look: a change after it wakes the poll, which
  // reports each change once.
  const Fd table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (table.get() < 0)
    return false;
  return waitUntil({{table.get(), POLLPRI, 0}}, holds, watched, limit);
}

} // namespace testwaits
