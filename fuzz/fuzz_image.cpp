// The fuzz input is a partition image as it lies on disk.
#include "fuzz/image_walk.h"
#include "fuzz/scratch_image.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ScratchImage image;
  if (!image.write(data, size))
    return 0;
  imagewalk::walkImage(image.path(), imagewalk::discardOutput());
  return 0;
}
