// POSIX only: a front end may use the host's calls where std has none.
#include "cli/host_fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::error_code setFileTimes(const std::string &path, std::uint32_t accessTime,
                             std::uint32_t modifyTime) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifyTime);
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return {errno, std::generic_category()};
  return {};
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

} // namespace cli
