// QNX6 images walked as the fuzz target walks them: the seeds whole, then
// each block overwritten and the image cut short at each 4 KiB. Every walk
// must end with each fault a failure of its call, the rest still read.
#include "fuzz/qnx6_walk.h"
#include "fuzz/seed_images.h"
#include "qnx6/records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Image = std::vector<std::uint8_t>;

const std::vector<seeds::SeedImage> &seedImages() {
  static const std::vector<seeds::SeedImage> images = seeds::buildQnx6SeedImages();
  return images;
}

const seeds::SeedImage &seed(const std::string &name) {
  for (const seeds::SeedImage &s : seedImages())
    if (s.name == name)
      return s;
  static const seeds::SeedImage none;
  ADD_FAILURE() << "no seed " << name;
  return none;
}

TEST(Qnx6Walk, SeedImagesAreWalkedWhole) {
  ASSERT_FALSE(seedImages().empty());
  for (const seeds::SeedImage &s : seedImages()) {
    SCOPED_TRACE(s.name);
    const qnx6walk::Summary summary = qnx6walk::walk(s.bytes.data(), s.bytes.size());
    const bool oneBad = s.name.find("-bad") != std::string::npos;
    EXPECT_TRUE(summary.opened[0]);
    EXPECT_EQ(summary.opened[1], !oneBad) << "no previous snapshot beside a bad superblock";
    EXPECT_EQ(summary.failures, 0u);
    EXPECT_GE(summary.entries, 1u);
  }
}

// What a damaged block may hold: all ones (unused pointers everywhere),
// zeros, or words that are each a block number in range, so that pointers
// lead back into the image and into each other.
struct Fill {
  const char *name;
  void (*apply)(std::uint8_t *block, std::size_t size, std::uint32_t numBlocks,
                qnx6::ByteOrder order);
};

const Fill kFills[] = {
    {"ones", [](std::uint8_t *b, std::size_t n, std::uint32_t,
                qnx6::ByteOrder) { std::memset(b, 0xFF, n); }},
    {"zeros",
     [](std::uint8_t *b, std::size_t n, std::uint32_t, qnx6::ByteOrder) { std::memset(b, 0, n); }},
    {"block numbers",
     [](std::uint8_t *b, std::size_t n, std::uint32_t numBlocks, qnx6::ByteOrder order) {
       for (std::size_t i = 0; i + 4 <= n; i += 4)
         qnx6::put32(b + i, static_cast<std::uint32_t>((i / 4 * 7) % numBlocks), order);
     }},
};

TEST(Qnx6Walk, EveryBlockOverwrittenEndsTheWalk) {
  for (const char *name : {"qnx6-1024-le", "qnx6-512-be"}) {
    const seeds::SeedImage &s = seed(name);
    auto sb = qnx6::Superblock::decode(&s.bytes[qnx6::kSuperblock1Offset]);
    ASSERT_TRUE(sb) << name;
    for (const Fill &fill : kFills) {
      std::size_t damaged = 0;
      for (std::uint32_t block = 0; block < sb->numBlocks; ++block) {
        SCOPED_TRACE(std::string(name) + ", " + fill.name + ", block " + std::to_string(block));
        Image image = s.bytes;
        const std::uint64_t at = qnx6::blockOffset(block, sb->blockSize);
        fill.apply(&image[at], sb->blockSize, sb->numBlocks, sb->order);
        if (image == s.bytes)
          continue;
        const qnx6walk::Summary summary = qnx6walk::walk(image.data(), image.size());
        damaged += summary.failures != 0 || !summary.opened[0] || !summary.opened[1];
      }
      // Most blocks are free or file data; those that hold structure show.
      EXPECT_GT(damaged, 0u) << name << ", " << fill.name;
    }
  }
}

TEST(Qnx6Walk, ImagesCutShortEndTheWalk) {
  const seeds::SeedImage &s = seed("qnx6-1024-le");
  for (std::size_t size = 0; size < s.bytes.size(); size += 4096) {
    SCOPED_TRACE(size);
    const qnx6walk::Summary summary = qnx6walk::walk(s.bytes.data(), size);
    EXPECT_FALSE(summary.opened[0]) << "the second superblock is gone, the first says so";
  }
}

} // namespace
