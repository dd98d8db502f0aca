// Windows implementation only: Windows numbers its physical drives itself.
#include "platform/devices.h"

namespace platform {

std::vector<std::string> wholeDiskNames(const std::string &) { return {}; }

} // namespace platform
