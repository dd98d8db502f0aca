// The few calls on this side's own files that the standard library lacks,
// for the front ends and the tools. Paths are UTF-8 on Windows; those it
// writes at reach it in "\\?\" form, so that no MAX_PATH limit applies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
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

// A UTF-8 path as std::filesystem has it, and back: on Windows std reads
// 8-bit path strings byte by byte, not as UTF-8.
std::filesystem::path hostPath(const std::string &utf8);
std::string utf8Path(const std::filesystem::path &path);

// Facts about path itself (a symbolic link is not followed).
std::error_code statHost(const std::string &path, HostEntry &entry);
// Sets access and modification time of path itself (a link is not followed).
std::error_code setHostTimes(const std::string &path, std::uint32_t accessTime,
                             std::uint32_t modifyTime);
// Gives path the permission bits of perm (0777 of it). Windows keeps one: a
// file without its owner's write bit gets the read-only attribute. A folder
// keeps none there: the attribute would not stop writes into it, yet would
// stop its removal, and Explorer takes it for a customised folder.
std::error_code setHostPermissions(const std::string &path, std::uint16_t perm);
// Renames from to to, replacing a file there. Windows refuses to replace a
// read-only file, which rename on POSIX does: its attribute is cleared first.
std::error_code replaceHostFile(const std::string &from, const std::string &to);
// Removes the file (not a folder) at path.
std::error_code removeHostFile(const std::string &path);
// Makes a symbolic link at `to` holding `target`. Windows: never made (it
// refuses them without a privilege, and Wine's are unreliable); the error
// says so.
std::error_code makeSymlink(const std::string &target, const std::string &to);
// Why this system would refuse name as a file name of its own, or null.
// Windows: reserved device names (CON, NUL, COM1 ...), with or without an
// extension; a trailing dot or blank; the characters <>:"|?* and controls.
const char *hostRefusesName(std::string_view name);

bool isTerminal(std::FILE *stream);
// Bytes written to stream go out as they are (Windows would add a CR before
// every LF of a text-mode stream).
void setBinaryMode(std::FILE *stream);
// The program's arguments; on Windows from the wide command line, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char **argv);

} // namespace platform
