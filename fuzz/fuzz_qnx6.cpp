// The fuzz input is a QNX6 partition image, read through the volume layer
// from memory: both snapshots, every directory once, each file's blocks,
// each link's target, the bitmap.
#include "fuzz/qnx6_walk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  (void)qnx6walk::walk(data, size);
  return 0;
}
