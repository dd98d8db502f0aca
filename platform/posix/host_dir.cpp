// POSIX implementation only: folders held by descriptor, everything beneath
// made with the *at calls relative to it.
#include "platform/host_dir.h"
#include "platform/posix/handle.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Makes and changes entries in a folder through a descriptor that HostDir owns, so the work stays
// in that folder even if its path is renamed or replaced. An entry can be made under a temporary
// name, then moved to its final one by place or dropped by remove. New files come out as registry
// handles, which setFilePermissions and setFileTimes turn back into descriptors.
std::error_code lastErrno() { return {errno, std::generic_category()}; }

void fill(const struct stat &st, HostEntry &entry) {
  entry.kind = S_ISDIR(st.st_mode)   ? HostKind::Directory
               : S_ISREG(st.st_mode) ? HostKind::Regular
               : S_ISLNK(st.st_mode) ? HostKind::Symlink
                                     : HostKind::Other;
  entry.perm = static_cast<std::uint16_t>(st.st_mode & 07777);
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  entry.accessTime = st.st_atime;
  entry.modifyTime = st.st_mtime;
  entry.links = st.st_nlink;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
}

// Clearing first zeroes tv_nsec, where leftover bytes could make the call fail or ask for the
// current time. The access time comes first, as futimens and utimensat expect.
void fillTimes(struct timespec (&times)[2], std::uint32_t accessTime, std::uint32_t modifyTime) {
  times[0] = {};
  times[1] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifyTime);
}

// Short names, so that a name of ours never makes a path too long where the
// final one fits: ".tw" and up to eight hex digits. The count is shared by
// all folders; one taken by someone else is skipped.
std::atomic<std::uint32_t> g_nextName{static_cast<std::uint32_t>(::getpid()) << 8};

// Process 4660 (0x1234) starts at 0x123400, so its first name may be .tw123400.part. The longest
// has 3 + 8 + 5 characters and a null, which fits in 24.
std::string nextTemporaryName(const char *suffix) {
  char name[24];
  std::snprintf(name, sizeof name, ".tw%x%s", g_nextName.fetch_add(1), suffix);
  return name;
}

constexpr int kNameAttempts = 64;

// Gives -1 when the handle is not live. The reference ends on return, so the handle must stay open
// until the number has been used.
int descriptorOf(HANDLE file) {
  const std::shared_ptr<posix::FileObject> object = posix::findFile(file);
  return object ? object->fd : -1;
}

} // namespace

HostDir::~HostDir() {
  if (m_fd >= 0)
    ::close(m_fd);
}

HostDir::HostDir(HostDir &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

HostDir &HostDir::operator=(HostDir &&other) noexcept {
  // Without this test, moving an object onto itself would close its descriptor and leave it with
  // -1.
  if (this != &other) {
    if (m_fd >= 0)
      ::close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

bool HostDir::isOpen() const { return m_fd >= 0; }

std::error_code HostDir::open(const std::string &path, HostDir &dir) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return lastErrno();
  // Reached only after a successful open, so a failed one leaves dir as it was. The assignment
  // closes the folder dir held before.
  dir = HostDir();
  dir.m_fd = fd;
  return {};
}

std::error_code HostDir::stat(HostEntry &entry) const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0)
    return lastErrno();
  fill(st, entry);
  return {};
}

std::error_code HostDir::statChild(const std::string &name, HostEntry &entry) const {
  struct stat st {};
  if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return lastErrno();
  fill(st, entry);
  return {};
}

std::error_code HostDir::openChild(const std::string &name, HostDir &child) const {
  // O_NOFOLLOW makes a symbolic link fail instead of leading into another tree. child may be this
  // very object: the new descriptor is open before the old one closes.
  const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return lastErrno();
  child = HostDir();
  child.m_fd = fd;
  return {};
}

std::error_code HostDir::makeChild(const std::string &name) const {
  if (::mkdirat(m_fd, name.c_str(), 0700) != 0)
    return lastErrno();
  return {};
}

std::error_code HostDir::createTemporary(HANDLE &file, std::string &name) const {
  file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = nextTemporaryName(".part");
    const int fd =
        ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return lastErrno();
    }
    // Made here, blocking and regular: nothing to find out about it.
    auto object = std::make_unique<posix::FileObject>();
    object->fd = fd;
    object->writable = true;
    file = posix::adoptFile(std::move(object));
    // The descriptor is closed by now, but the empty file is still in the folder. adoptFile
    // reports through the last error and not errno, hence the fixed code.
    if (file == INVALID_HANDLE_VALUE) {
      ::unlinkat(m_fd, name.c_str(), 0);
      return std::make_error_code(std::errc::too_many_files_open);
    }
    return {};
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code HostDir::createFile(const std::string &name, HANDLE &file) const {
  file = INVALID_HANDLE_VALUE;
  // Without waiting: a FIFO there with no reader fails to open rather than
  // holding the copy.
  int fd;
  do
    fd = ::openat(m_fd, name.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                  0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                          : lastErrno();
  // Clears O_NONBLOCK, so that later writes wait as usual, and refuses a directory. On failure it
  // has closed fd and left errno set.
  std::unique_ptr<posix::FileObject> object = posix::wrapDescriptor(fd, O_WRONLY);
  if (object == nullptr)
    return lastErrno();
  file = posix::adoptFile(std::move(object));
  if (file == INVALID_HANDLE_VALUE)
    return std::make_error_code(std::errc::too_many_files_open);
  return {};
}

std::error_code HostDir::makeTemporaryLink(const std::string &target, std::string &name) const {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = nextTemporaryName(".lnk");
    if (::symlinkat(target.c_str(), m_fd, name.c_str()) == 0)
      return {};
    if (errno != EEXIST)
      return lastErrno();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code HostDir::makeTemporaryFifo(std::string &name) const {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = nextTemporaryName(".fifo");
    if (::mkfifoat(m_fd, name.c_str(), 0600) == 0)
      return {};
    if (errno != EEXIST)
      return lastErrno();
  }
  return std::make_error_code(std::errc::file_exists);
}

// Type check, mode and times go through one descriptor, so they concern the same object even if
// the name is replaced meanwhile. After an error the times are left alone.
std::error_code HostDir::stampFifo(const std::string &name, std::uint16_t perm,
                                   std::uint32_t accessTime, std::uint32_t modifyTime) const {
  // Opened for reading without waiting for a writer; refused if it is no
  // longer a FIFO.
  const int fd =
      ::openat(m_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return lastErrno();
  struct stat st {};
  std::error_code error;
  if (::fstat(fd, &st) != 0)
    error = lastErrno();
  else if (!S_ISFIFO(st.st_mode))
    error = std::make_error_code(std::errc::invalid_argument);
  else if (::fchmod(fd, static_cast<mode_t>(perm & 0777)) != 0)
    error = lastErrno();
  if (!error) {
    struct timespec times[2];
    fillTimes(times, accessTime, modifyTime);
    if (::futimens(fd, times) != 0)
      error = lastErrno();
  }
  ::close(fd);
  return error;
}

std::error_code HostDir::place(const std::string &from, const std::string &to, bool replace) const {
  if (!replace) {
    if (::renameat2(m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0)
      return {};
    // Filesystems without the flag: a hard link fails on anything there.
    // A link is never made to a symbolic link's target here (no follow flag).
    if (errno != EINVAL && errno != ENOSYS)
      return lastErrno();
    // Two steps instead of one: between them the file has both names, and if linkat fails it keeps
    // only the old one.
    if (::linkat(m_fd, from.c_str(), m_fd, to.c_str(), 0) != 0)
      return lastErrno();
    ::unlinkat(m_fd, from.c_str(), 0);
    return {};
  }
  // rename(2) never replaces a folder with a file; the caller checked that
  // nothing else is there.
  if (::renameat(m_fd, from.c_str(), m_fd, to.c_str()) != 0)
    return lastErrno();
  return {};
}

std::error_code HostDir::remove(const std::string &name) const {
  if (::unlinkat(m_fd, name.c_str(), 0) != 0)
    return lastErrno();
  return {};
}

// Stamps a symbolic link itself, not what it points to.
std::error_code HostDir::setChildTimes(const std::string &name, std::uint32_t accessTime,
                                       std::uint32_t modifyTime) const {
  struct timespec times[2];
  fillTimes(times, accessTime, modifyTime);
  if (::utimensat(m_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return lastErrno();
  return {};
}

// Only the nine rwx bits get through: 04755 is set as 0755.
std::error_code HostDir::setPermissions(std::uint16_t perm) const {
  if (::fchmod(m_fd, static_cast<mode_t>(perm & 0777)) != 0)
    return lastErrno();
  return {};
}

// Adding, renaming or removing an entry renews the folder's modify time, so this has to follow the
// last such change.
std::error_code HostDir::setTimes(std::uint32_t accessTime, std::uint32_t modifyTime) const {
  struct timespec times[2];
  fillTimes(times, accessTime, modifyTime);
  if (::futimens(m_fd, times) != 0)
    return lastErrno();
  return {};
}

// Fit for a signal handler: one unlinkat on a plain C string, with no allocation or lock. The name
// must be built beforehand.
void HostDir::removeFromSignal(const char *name) const noexcept {
  if (m_fd >= 0)
    ::unlinkat(m_fd, name, 0);
}

std::error_code setFilePermissions(HANDLE file, std::uint16_t perm) {
  const int fd = descriptorOf(file);
  if (fd < 0)
    return std::make_error_code(std::errc::bad_file_descriptor);
  if (::fchmod(fd, static_cast<mode_t>(perm & 0777)) != 0)
    return lastErrno();
  return {};
}

// A later write through the handle moves the modify time again, so the writing has to be done
// first.
std::error_code setFileTimes(HANDLE file, std::uint32_t accessTime, std::uint32_t modifyTime) {
  const int fd = descriptorOf(file);
  if (fd < 0)
    return std::make_error_code(std::errc::bad_file_descriptor);
  struct timespec times[2];
  fillTimes(times, accessTime, modifyTime);
  if (::futimens(fd, times) != 0)
    return lastErrno();
  return {};
}

// Describes what a symbolic link leads to, where statChild describes the link; a dangling one
// gives ENOENT.
std::error_code statFollowing(const std::string &path, HostEntry &entry) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return lastErrno();
  fill(st, entry);
  return {};
}

// Compares with an errno number because that is what a failed write leaves as the last error.
bool isFileTooLarge(DWORD error) { return error == EFBIG; }

// By default SIGXFSZ ends a process whose write passes the file size limit. Once ignored, the
// write fails with EFBIG, which isFileTooLarge recognises. This holds for the whole process.
void keepFileSizeLimitAnError() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace platform
