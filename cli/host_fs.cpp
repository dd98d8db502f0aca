// The host's own calls, through platform/ on both systems.
#include "cli/host_fs.h"
#include "platform/host_files.h"

namespace cli {

std::error_code setFileTimes(const std::string &path, std::uint32_t accessTime,
                             std::uint32_t modifyTime) {
  return platform::setHostTimes(path, accessTime, modifyTime);
}

bool stderrIsTerminal() { return platform::isTerminal(stderr); }

} // namespace cli
