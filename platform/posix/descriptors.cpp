// POSIX implementation only: a handle's descriptor and window.
#include "platform/descriptors.h"

#include "platform/posix/handle.h"

namespace platform {

bool descriptorOf(HANDLE handle, DescriptorWindow &window) {
  const std::shared_ptr<posix::FileObject> file = posix::findFile(handle);
  // A container's bytes come from its server, not from any descriptor.
  if (file == nullptr || file->fd < 0 || file->stream || file->served != nullptr)
    return false;
  window.fd = file->fd;
  window.base = file->base;
  window.length = file->whole ? UINT64_MAX : file->length;
  return true;
}

} // namespace platform
