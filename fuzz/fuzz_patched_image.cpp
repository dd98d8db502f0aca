// The fuzz input picks one of the builder's seed images and patches its
// bytes, so that mutations land in well-formed structures instead of
// having to build them from nothing.
//
// Input: one byte choosing the base image, then records of four bytes:
// a 24-bit little-endian byte offset (taken modulo the image size) and the
// byte to store there. One to three bytes left over after the records are a
// little-endian length the image is cut to (modulo its size): a source that
// ends before its filesystem does, so that reads come back short.
#include "fuzz/image_walk.h"
#include "fuzz/scratch_image.h"
#include "fuzz/seed_images.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const std::vector<seeds::SeedImage> &bases() {
  static const std::vector<seeds::SeedImage> images = seeds::buildSeedImages();
  return images;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ScratchImage scratch;
  if (size == 0 || bases().empty())
    return 0;
  std::vector<std::uint8_t> image = bases()[data[0] % bases().size()].bytes;
  if (image.empty())
    return 0;
  std::size_t i = 1;
  for (; i + 4 <= size; i += 4) {
    std::size_t offset = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
    image[offset % image.size()] = data[i + 3];
  }
  if (i < size) {
    std::size_t length = 0;
    for (std::size_t k = size; k-- > i;)
      length = length << 8 | data[k];
    image.resize(length % image.size());
  }
  if (!scratch.write(image.data(), image.size()))
    return 0;
  imagewalk::walkImage(scratch.path(), imagewalk::discardOutput());
  return 0;
}
