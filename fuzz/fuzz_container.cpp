// The fuzz input is a container file (an E01, a VMDK, a VHD or VHDX, a
// QCOW2: seeds written by the tools of the field), opened by its signature
// and read through as the reader would.
#include "fuzz/scratch_image.h"
#include "sources/container.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ScratchImage scratch;
  if (!scratch.write(data, size))
    return 0;
  sources::Opened opened = sources::openContainer(scratch.path());
  if (!opened || *opened == nullptr)
    return 0;
  sources::Container &container = **opened;
  // A claimed media size is read only so far: enough for every chunk of a
  // small input, and a bound on the time of a huge claim.
  std::vector<std::uint8_t> buffer(64 << 10);
  const std::uint64_t end = std::min<std::uint64_t>(container.size(), 16u << 20);
  for (std::uint64_t at = 0; at < end; at += buffer.size() - 512) {
    auto got = container.readAt(at, buffer.data(), buffer.size());
    if (!got || *got == 0)
      break;
  }
  return 0;
}
