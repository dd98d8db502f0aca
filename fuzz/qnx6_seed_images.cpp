/*
 * Builds the QNX6 seed images from one plan, in four block sizes and both byte orders. The
 * 1024-byte variants also give derived images: two with a broken superblock checksum for each byte
 * order, and a little-endian one with entries removed. That makes 13 images when all goes well;
 * one failure gives an empty list, which the seed writer takes as an error.
 */
#include "fuzz/seed_images.h"

#include "tools/qnx6img/image_builder.h"

#include <cstdio>

namespace seeds {
namespace {

// The period of 23 does not divide the block sizes, so neighbouring blocks differ: with base 'A',
// the second 512-byte block starts at 512 % 23 = 6, which is 'G'.
std::string pattern(std::size_t size, char base) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(base + static_cast<char>(i % 23));
  return data;
}

} // namespace

std::vector<SeedImage> buildQnx6SeedImages() {
  qnx6img::ImagePlan plan;
  plan.addDirectory("dir");
  plan.addDirectory("dir/deep");
  plan.addFile("empty", "");
  plan.addFile("one", "x");
  plan.addFile("dir/" + std::string(40, 'L'), pattern(300, 'l'));
  // 10243 bytes: 21 blocks of 512, but only 3 of 4096, so the block size changes how the same file
  // is mapped.
  plan.addFile("dir/deep/twenty_blocks", pattern(20 * 512 + 3, 'A'));
  plan.addFile("indirect", pattern(1200, 'i'));
  plan.addSymlink("dir/link", "../one");
  plan.addHardLink("dir/hard", "one");
  plan.addFifo("fifo");
  std::vector<SeedImage> out;
  for (std::uint32_t bs : {512u, 1024u, 2048u, 4096u}) {
    for (bool big : {false, true}) {
      qnx6img::BuildOptions options;
      options.blockSize = bs;
      options.bigEndian = big;
      options.levels["indirect"] = 2;
      options.formatTime = 1700000000;
      SeedImage image;
      image.name = "qnx6-" + std::to_string(bs) + (big ? "-be" : "-le");
      qnx6img::Layout layout;
      std::string error;
      if (!qnx6img::buildImage(plan, options, image.bytes, &layout, &error)) {
        std::fprintf(stderr, "%s: %s\n", image.name.c_str(), error.c_str());
        return {};
      }
      // Copied, not moved, because the damaged variants below start from this image.
      out.push_back(image);
      if (bs == 1024 && !big) {
        // Removed in one more sync: free slots with names, their inodes in
        // the previous snapshot.
        SeedImage removed;
        removed.name = image.name + "-removed";
        // Built anew with spare blocks, so it has a layout of its own; removeEntries must be given
        // that one, not the layout of the plain image.
        qnx6img::BuildOptions spare = options;
        spare.spareBlocks = 8;
        qnx6img::Layout at;
        if (!qnx6img::buildImage(plan, spare, removed.bytes, &at, &error) ||
            !qnx6img::removeEntries(removed.bytes, at,
                                    {"dir/hard", "dir/" + std::string(40, 'L'), "indirect"},
                                    1700000100, &error)) {
          std::fprintf(stderr, "%s: %s\n", removed.name.c_str(), error.c_str());
          return {};
        }
        out.push_back(std::move(removed));
      }
      if (bs == 1024) {
        for (int which : {0, 1}) {
          SeedImage bad = image;
          bad.name += "-sb" + std::to_string(which + 1) + "-bad";
          qnx6img::damage::breakSuperblockChecksum(bad.bytes, layout, which);
          out.push_back(std::move(bad));
        }
      }
    }
  }
  return out;
}

} // namespace seeds
