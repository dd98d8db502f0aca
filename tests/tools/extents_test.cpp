// Files and directories in several runs: extent blocks and their chains.
#include "support.h"

#include <gtest/gtest.h>

namespace {

using buildertest::Image;
using testsupport::buildImage;

// These tests force files and directories to be split into runs and check that the inode entry,
// the extent blocks and the data read back agree. Each Shape gives a file size and limits together
// with the number of runs and extent blocks they must lead to. FragmentedFile builds that one file
// and walks its chain block by block. The directory tests then do the same for listings, whose
// entries must stay in order across runs, and for limits set on single paths.
struct Shape {
  const char *what;
  std::uint32_t blocks;   // file size in blocks (the last one partly used)
  std::uint32_t runLimit; // blocks per run
  std::uint32_t perBlock; // extents per extent block
  std::uint32_t runs;     // expected
  std::uint32_t chain;    // expected extent blocks
};

void PrintTo(const Shape &s, std::ostream *os) { *os << s.what; }

class FragmentedFile : public testing::TestWithParam<Shape> {};

TEST_P(FragmentedFile, RunsAndExtentBlocksFollowTheRules) {
  const Shape s = GetParam();
  // Taking off 100 bytes keeps the block count but leaves the last block partly used: one block
  // gives 412 bytes of data.
  std::string data = qnx4img::patternBytes(std::size_t{s.blocks} * 512 - 100);
  qnx4img::ImagePlan plan;
  plan.addDirectory("d").addFile("d/f", data);
  qnx4img::BuildOptions options;
  // A limit of 0 means no limit: 40 blocks then stay in one run.
  options.maxRunBlocks = s.runLimit;
  options.extentsPerBlock = s.perBlock;
  qnx4img::Layout layout;
  auto bytes = buildImage(plan, options, &layout);
  Image img(bytes);
  qnx4::InodeEntry e = img.find("d/f").inode;
  EXPECT_EQ(img.data(e), data);
  std::vector<qnx4::Extent> runs = img.runs(e);
  ASSERT_EQ(runs.size(), s.runs);
  EXPECT_EQ(e.extentCount, s.runs);
  // The last run is left out as it has no successor. The two shapes with limit 0 have a single
  // run, so blockCount is not compared with 0 there.
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    EXPECT_LE(runs[i].blockCount, s.runLimit);
    // Strictly greater means at least one block lies between two runs; without that gap they would
    // be one longer run.
    EXPECT_GT(runs[i + 1].firstBlock, runs[i].firstBlock + runs[i].blockCount) << "runs merge";
  }
  std::vector<std::uint32_t> chain = img.extentBlocks(e);
  ASSERT_EQ(chain.size(), s.chain);
  EXPECT_EQ(layout.entries.at("d/f").extentBlocks, chain);
  // The count starts at 1 for the extent held in the inode entry itself. A prev of 0 is what the
  // first block of the chain must carry.
  std::uint32_t prev = 0, extents = 1;
  for (std::uint32_t b : chain) {
    SCOPED_TRACE(b);
    qnx4::ExtentBlock x = qnx4::decodeExtentBlock(img.block(b));
    EXPECT_TRUE(qnx4::hasValidSignature(x));
    EXPECT_LE(x.count, s.perBlock);
    EXPECT_GT(x.count, 0);
    EXPECT_EQ(x.prevBlock, prev);
    // Every extent block repeats the file's first extent, but does not count it in count or
    // blocksCovered.
    EXPECT_EQ(x.firstExtent.firstBlock, e.firstExtent.firstBlock);
    EXPECT_EQ(x.firstExtent.blockCount, e.firstExtent.blockCount);
    std::uint32_t covered = 0;
    for (std::uint32_t i = 0; i < x.count; ++i)
      covered += x.extents[i].blockCount;
    EXPECT_EQ(x.blocksCovered, covered);
    EXPECT_TRUE(img.blockUsed(b));
    extents += x.count;
    prev = b;
  }
  EXPECT_EQ(extents, s.runs);
}

// Runs are blocks divided by the limit, rounded up, and all but the first go to extent blocks. So
// 130 blocks in runs of 2 make 65 runs, and the 64 left need 60 + 4, two blocks; 25 blocks make 13
// runs, and 12 in fours need three.
INSTANTIATE_TEST_SUITE_P(Shapes, FragmentedFile,
                         testing::Values(Shape{"one block, one run", 1, 0, 60, 1, 0},
                                         Shape{"unlimited run", 40, 0, 60, 1, 0},
                                         Shape{"first extent and one more", 2, 1, 60, 2, 1},
                                         Shape{"a full extent block", 61, 1, 60, 61, 1},
                                         Shape{"spills into a second", 62, 1, 60, 62, 2},
                                         Shape{"over 60 extents", 130, 2, 60, 65, 2},
                                         Shape{"one extent per block", 10, 3, 1, 4, 3},
                                         Shape{"short blocks chained", 25, 2, 4, 13, 3}),
                         testsupport::CaseName());

TEST(FragmentedDirectory, EntriesSpreadOverRunsAreAllListedInOrder) {
  qnx4img::ImagePlan plan;
  plan.addDirectory("big");
  for (int i = 0; i < 100; ++i)
    plan.addFile("big/f" + std::to_string(i), std::to_string(i));
  for (std::uint32_t perBlock : {60u, 2u}) {
    SCOPED_TRACE(perBlock);
    qnx4img::BuildOptions options;
    options.dirRunBlocks = 1;
    options.extentsPerBlock = perBlock;
    auto bytes = buildImage(plan, options);
    Image img(bytes);
    qnx4::InodeEntry dir = img.find("big").inode;
    // 102 slots: 13 blocks, each its own run.
    EXPECT_EQ(img.runs(dir).size(), 13u);
    EXPECT_EQ(dir.extentCount, 13);
    EXPECT_EQ(dir.size, 13u * 512);
    // The first of the 13 runs is in the inode entry. The other 12 fit one block of 60, or take
    // six blocks of 2.
    EXPECT_EQ(img.extentBlocks(dir).size(), perBlock == 60 ? 1u : 6u);
    std::vector<buildertest::Slot> slots = img.list(dir);
    // Thirteen blocks have 104 slots; list() leaves out the two unused ones.
    ASSERT_EQ(slots.size(), 102u);
    for (int i = 0; i < 100; ++i) {
      // Slots 0 and 1 are "." and "..", so the files start at 2.
      EXPECT_EQ(slots[2 + i].name, "f" + std::to_string(i));
      EXPECT_EQ(img.data(slots[2 + i].inode), std::to_string(i));
    }
  }
}

TEST(FragmentedDirectory, RootAndOnePathCanBeFragmentedAlone) {
  qnx4img::ImagePlan plan;
  for (int i = 0; i < 20; ++i)
    plan.addFile("f" + std::to_string(i), std::string(1500, 'a' + i % 26));
  qnx4img::BuildOptions options;
  // The empty path stands for the root directory.
  options.runBlocks[""] = 1;
  options.runBlocks["f3"] = 1;
  auto bytes = buildImage(plan, options);
  Image img(bytes);
  // Six fixed entries and 20 files make 26 slots. At eight a block that is four blocks, each a run
  // of its own.
  EXPECT_EQ(img.runs(img.root()).size(), 4u); // 26 slots
  EXPECT_EQ(img.find("f19").inode.extentCount, 1);
  // 1500 bytes fill three blocks, split only for f3; f19, of the same size, keeps one run.
  EXPECT_EQ(img.find("f3").inode.extentCount, 3);
  EXPECT_EQ(img.data(img.find("f3").inode), std::string(1500, 'd'));
}

} // namespace
