// The few calls on this side's files that the standard library lacks.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace cli {

// Sets access and modification time of path itself (a symbolic link is not
// followed).
std::error_code setFileTimes(const std::string &path, std::uint32_t accessTime,
                             std::uint32_t modifyTime);

bool stderrIsTerminal();

} // namespace cli
