// Small images from the project's builder: the seeds of the fuzz targets and
// the bases the patching target mutates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace seeds {

struct SeedImage {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Every variant: nested directories, long names, hard and symbolic links,
// files in many extents with chained extent blocks, directories in several
// runs. Empty when the builder refuses a plan (reported on stderr).
std::vector<SeedImage> buildSeedImages();
// Images damaged the ways a walk must bound (shared and repeated runs,
// names no host file may have): seeds of the targets that take whole images.
std::vector<SeedImage> buildDamagedSeedImages();
// QNX6 images in both byte orders and at every block size, with long names,
// links, a FIFO and files at each level of indirect blocks; some with one
// superblock bad (qnx6_seed_images.cpp).
std::vector<SeedImage> buildQnx6SeedImages();

} // namespace seeds
