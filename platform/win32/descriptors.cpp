// Windows implementation only: a handle is no descriptor.
#include "platform/descriptors.h"

namespace platform {

bool descriptorOf(HANDLE, DescriptorWindow &) { return false; }

} // namespace platform
