// POSIX implementation only: this side's file calls that std lacks.
#include "platform/host_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::filesystem::path hostPath(const std::string &utf8) { return utf8; }

std::string utf8Path(const std::filesystem::path &path) { return path.string(); }

std::error_code statHost(const std::string &path, HostEntry &entry) {
  struct stat st {};
  // lstat looks at the link itself, so a symlink is reported as Symlink with its own owner and
  // times, not those of what it points to.
  if (::lstat(path.c_str(), &st) != 0)
    return {errno, std::generic_category()};
  entry.kind = S_ISDIR(st.st_mode)   ? HostKind::Directory
               : S_ISREG(st.st_mode) ? HostKind::Regular
               : S_ISLNK(st.st_mode) ? HostKind::Symlink
                                     : HostKind::Other;
  // Drops the file type and keeps set-uid, set-gid and sticky with the rwx bits: a mode of 0104755
  // gives 04755.
  entry.perm = static_cast<std::uint16_t>(st.st_mode & 07777);
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  entry.accessTime = st.st_atime;
  entry.modifyTime = st.st_mtime;
  entry.links = st.st_nlink;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  return {};
}

std::error_code setHostTimes(const std::string &path, std::uint32_t accessTime,
                             std::uint32_t modifyTime) {
  // Index 0 is the access time, 1 the modification time; the zeroed nanoseconds make both whole
  // seconds.
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifyTime);
  // Sets a symlink's own times and leaves its target's alone.
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return {errno, std::generic_category()};
  return {};
}

std::error_code setHostPermissions(const std::string &path, std::uint16_t perm) {
  std::error_code error;
  // The mask drops set-uid, set-gid and sticky, so 04755 is applied as 0755. Unlike setHostTimes,
  // this follows a symlink to its target.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(perm & 0777), error);
  return error;
}

std::error_code replaceHostFile(const std::string &from, const std::string &to) {
  std::error_code error;
  // An existing file at the new name is replaced in one step; a rename across file systems fails.
  std::filesystem::rename(from, to, error);
  return error;
}

std::error_code removeHostFile(const std::string &path) {
  // Unlike std::filesystem::remove, this reports a missing name as an error.
  if (::unlink(path.c_str()) != 0)
    return {errno, std::generic_category()};
  return {};
}

std::error_code makeSymlink(const std::string &target, const std::string &to) {
  std::error_code error;
  std::filesystem::create_symlink(target, to, error);
  return error;
}

const char *hostRefusesName(std::string_view) { return nullptr; }

bool isTerminal(std::FILE *stream) { return ::isatty(::fileno(stream)) == 1; }

void setBinaryMode(std::FILE *) {}

std::vector<std::string> commandLineArguments(int argc, char **argv) {
  return std::vector<std::string>(argv, argv + argc);
}

} // namespace platform
