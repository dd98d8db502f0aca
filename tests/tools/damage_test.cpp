// The damage patches change exactly the bytes they name.
#include "support.h"

#include <gtest/gtest.h>

namespace {

using buildertest::Image;

// These tests build one small image, patch chosen bytes through qnx4img::damage and decode the
// result to see the new values in place. fixture() returns the bytes together with the Layout
// recorded while building, and the patches use that Layout to find an entry by path. The first
// test covers extent blocks and goes back to a saved copy between patches. The second lets its
// patches pile up on one image and ends by cutting it short.
struct Built {
  std::vector<std::uint8_t> bytes;
  qnx4img::Layout layout;
};

Built fixture() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("d");
  plan.addFile("d/frag", std::string(20 * 512, 'x'));
  plan.addFile("d/a_name_of_more_than_sixteen", "long");
  qnx4img::BuildOptions options;
  options.runBlocks["d/frag"] = 2;
  // The 20 blocks in runs of 2 make 10 runs. The first sits in the inode entry, so nine go to
  // extent blocks of four: 4 + 4 + 1.
  options.extentsPerBlock = 4; // 10 runs: 3 extent blocks
  Built b;
  b.bytes = testsupport::buildImage(plan, options, &b.layout);
  return b;
}

TEST(Damage, ExtentBlockPatches) {
  Built b = fixture();
  const auto &xb = b.layout.entries.at("d/frag").extentBlocks;
  ASSERT_EQ(xb.size(), 3u);
  // Each later patch starts from this copy, so a value left by one patch cannot satisfy the check
  // of the next.
  std::vector<std::uint8_t> original = b.bytes;

  ASSERT_TRUE(qnx4img::damage::breakExtentSignature(b.bytes, b.layout, "d/frag", 1));
  EXPECT_FALSE(qnx4::hasValidSignature(qnx4::decodeExtentBlock(Image(b.bytes).block(xb[1]))));
  EXPECT_TRUE(qnx4::hasValidSignature(qnx4::decodeExtentBlock(Image(b.bytes).block(xb[0]))));

  b.bytes = original;
  // 61 is one more than the 60 extents a block may hold, which gives readers a count out of range.
  ASSERT_TRUE(qnx4img::damage::setExtentBlockCount(b.bytes, b.layout, "d/frag", 61));
  EXPECT_EQ(qnx4::decodeExtentBlock(Image(b.bytes).block(xb[0])).count, 61);

  b.bytes = original;
  // The last block of the chain now points back to block 0 of the chain. A reader that follows
  // nextBlock without a check would not end, so extentBlocks() must throw.
  ASSERT_TRUE(qnx4img::damage::loopExtentChain(b.bytes, b.layout, "d/frag", 0));
  EXPECT_EQ(qnx4::decodeExtentBlock(Image(b.bytes).block(xb[2])).nextBlock, xb[0]);
  EXPECT_THROW(Image(b.bytes).extentBlocks(Image(b.bytes).find("d/frag").inode),
               std::runtime_error);

  b.bytes = original;
  // Runs count from 0 across the whole file: run 0 is in the inode entry, runs 1 to 4 in xb[0],
  // and run 5 opens xb[1].
  ASSERT_TRUE(qnx4img::damage::setRun(b.bytes, b.layout, "d/frag", 5, 0xFFFFFF00u, 0x7FFFFFFFu));
  qnx4::ExtentBlock x = qnx4::decodeExtentBlock(Image(b.bytes).block(xb[1]));
  EXPECT_EQ(x.extents[0].firstBlock, 0xFFFFFF00u); // run 5 = second block's first extent
  EXPECT_EQ(x.extents[0].blockCount, 0x7FFFFFFFu);
  // The ten runs are numbered 0 to 9, so run 10 is refused.
  EXPECT_FALSE(qnx4img::damage::setRun(b.bytes, b.layout, "d/frag", 10, 1, 1));

  // Paths without extent blocks have nothing to patch.
  EXPECT_FALSE(qnx4img::damage::breakExtentSignature(b.bytes, b.layout, "d", 0));
  EXPECT_FALSE(qnx4img::damage::loopExtentChain(b.bytes, b.layout, "nothing"));
}

TEST(Damage, EntryAndLinkPatches) {
  Built b = fixture();
  const std::string longName = "d/a_name_of_more_than_sixteen";
  // A 512-byte block has eight 64-byte slots, 0 to 7, so index 8 points past the end of its block.
  ASSERT_TRUE(qnx4img::damage::setLinkIndex(b.bytes, b.layout, longName, 8));
  const qnx4img::Placement &p = b.layout.entries.at(longName);
  // The link is decoded straight from its slot, because find() would follow the damaged index.
  EXPECT_EQ(qnx4::decodeLinkEntry(Image(b.bytes).block(p.linkBlock) + p.linkSlot * 64).inodeIndex,
            8);
  EXPECT_FALSE(qnx4img::damage::setLinkIndex(b.bytes, b.layout, "d/frag", 8)); // no link

  ASSERT_TRUE(qnx4img::damage::setSize(b.bytes, b.layout, "d/frag", 100 * 512));
  ASSERT_TRUE(qnx4img::damage::setLinkCount(b.bytes, b.layout, "d/frag", 0));
  ASSERT_TRUE(qnx4img::damage::setMode(b.bytes, b.layout, "d/frag", 0xC000));
  qnx4::InodeEntry e = Image(b.bytes).inodeAt(b.layout.entries.at("d/frag").entryBlock,
                                              b.layout.entries.at("d/frag").entrySlot);
  EXPECT_EQ(e.size, 100u * 512);
  EXPECT_EQ(e.linkCount, 0);
  EXPECT_EQ(e.mode, 0xC000);

  // Run 0 of a directory lives in its "." entry. The link in the root is untouched, so find("d")
  // still gets there, while the entry itself names block 9999.
  ASSERT_TRUE(qnx4img::damage::setRun(b.bytes, b.layout, "d", 0, 9999, 1));
  EXPECT_EQ(Image(b.bytes).find("d").asLink.inodeBlock, b.layout.entries.at("d").entryBlock);
  qnx4::InodeEntry dot = Image(b.bytes).inodeAt(b.layout.entries.at("d").entryBlock, 0);
  EXPECT_EQ(dot.firstExtent.firstBlock, 9999u);

  std::size_t size = b.bytes.size();
  qnx4img::damage::truncateBlocks(b.bytes, 3);
  EXPECT_EQ(b.bytes.size(), 3u * 512);
  // Asking for more blocks than are left keeps the size; truncateBlocks does not grow the image.
  qnx4img::damage::truncateBlocks(b.bytes, 1000);
  EXPECT_EQ(b.bytes.size(), 3u * 512);
  // Offset 1533 leaves three bytes of the 1536, one too few for a 32-bit value.
  EXPECT_FALSE(qnx4img::damage::put32(b.bytes, 3 * 512 - 3, 1));
  EXPECT_GT(size, b.bytes.size());
}

} // namespace
