// The few calls on this side's own files that the standard library lacks,
// for the front ends and the tools. Paths are UTF-8 on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

enum class HostKind { Directory, Regular, Symlink, Other };

struct HostEntry {
  HostKind kind = HostKind::Other;
  // Permission bits (07777). Windows has none: directories 0755, files 0644,
  // programs (.exe, .com, .bat, .cmd) 0755, without the write bits when the
  // read-only attribute is set.
  std::uint16_t perm = 0;
  std::uint32_t uid = 0; // 0 on Windows
  std::uint32_t gid = 0;
  std::int64_t accessTime = 0; // seconds since 1970
  std::int64_t modifyTime = 0;
  std::uint64_t links = 1;
  // Together they name the file: equal for the hard links of one file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Facts about path itself (a symbolic link is not followed).
std::error_code statHost(const std::string &path, HostEntry &entry);
// Sets access and modification time of path itself (a link is not followed).
std::error_code setHostTimes(const std::string &path, std::uint32_t accessTime,
                             std::uint32_t modifyTime);
bool isTerminal(std::FILE *stream);
// Bytes written to stream go out as they are (Windows would add a CR before
// every LF of a text-mode stream).
void setBinaryMode(std::FILE *stream);
// The program's arguments; on Windows from the wide command line, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char **argv);

} // namespace platform
