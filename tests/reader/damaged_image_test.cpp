// Damaged images: values only a broken filesystem holds must end in a failed
// read, inside the buffers, with every node made along the way released.
#include "support.h"

#include <gtest/gtest.h>

#include <functional>

using qnx4::DirNode;
using readertest::child;
using readertest::liveNodes;
using testsupport::DebugRecorder;
using testsupport::TempDir;

namespace {

using Patch = std::function<bool(std::vector<std::uint8_t> &, const qnx4img::Layout &)>;

// One kind of damage together with the directory where it must show. The patch edits the image in
// memory, before it is written out and opened.
struct DamageCase {
  const char *what;
  // The directory whose readDirectory must give null ("" the root).
  const char *directory;
  // Must return true once the damage is in place. False stops the test before the image is
  // written, so a patch that did not apply cannot pass for a detected failure.
  Patch patch;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as DamageCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.what; }

class DamagedImage : public ::testing::TestWithParam<DamageCase> {
protected:
  TempDir m_dir;
  DebugRecorder m_debug;
};

// Both parameterised tests depend on these numbers. "many" holds 30 files plus "." and "..", so 32
// slots; at eight 64-byte slots to a 512-byte block that fills four blocks. Changing the file
// count moves the run and extent block indexes used by the patches and the child counts expected
// further down.
qnx4img::ImagePlan damagedPlan() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("sub");
  plan.addFile("sub/a", "a");
  plan.addFile(std::string(40, 'n'), "linked through /.inodes");
  plan.addDirectory("many");
  for (int i = 0; i < 30; ++i)
    plan.addFile("many/file" + std::to_string(i), "x");
  return plan;
}

TEST_P(DamagedImage, ReadDirectoryGivesNullAndReleasesItsNodes) {
  const DamageCase &c = GetParam();
  qnx4img::BuildOptions options;
  options.runBlocks["many"] = 1; // 32 slots: four runs, three extent blocks
  options.extentsPerBlock = 1;
  qnx4img::Layout layout;
  std::vector<std::uint8_t> image = testsupport::cachedImage(damagedPlan(), options, &layout);
  // The cases address extent blocks 0 to 2 and runs 0 to 3. The first run stands in the
  // directory's own entry and the other three take one extent block each.
  ASSERT_EQ(layout.entries.at("many").extentBlocks.size(), 3u);
  ASSERT_TRUE(c.patch(image, layout)) << c.what;
  std::string path = m_dir.file("damaged.img");
  testsupport::writeImage(path, image);

  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  DirNode root;
  ASSERT_EQ(reader.readRoot(&root), 0);
  DirNode *directory = &root;
  // An empty name means that the root's own read must fail. For other directories the root has to
  // load first, since their nodes exist only as its children; damage to "many" must therefore
  // leave the root readable.
  if (c.directory[0] != '\0') {
    ASSERT_NE(readertest::load(reader, &root), nullptr) << c.what;
    directory = child(&root, c.directory);
    ASSERT_NE(directory, nullptr) << c.what;
  }
  // Counted after the root's children are loaded, so that the comparison below covers just the
  // nodes made by the failing call.
  const std::int64_t before = liveNodes();
  readertest::resetLargestAllocation();
  SetLastError(ERROR_FILE_EXISTS); // left over from an earlier call
  EXPECT_EQ(reader.readDirectory(directory), nullptr) << c.what;
  // The message built on the failure names this cause, not the old one.
  EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT) << c.what;
  EXPECT_EQ(liveNodes(), before) << c.what;
  // Refused runs allocate nothing of their claimed size.
  EXPECT_LT(readertest::largestAllocation(), 64u * 1024) << c.what;
  // readDirectory returns its chain unattached, so a failed read must leave the directory node as
  // it was, without a partial list of children.
  EXPECT_EQ(directory->firstChild, nullptr);
  // The source is still usable after the damage.
  std::uint8_t block[512];
  // Blocks are numbered from 1, so block 2 starts at byte 512. It is the block that readRoot used,
  // and none of the patches cuts the image short.
  EXPECT_TRUE(reader.readBlock(block, 2));
}

using qnx4img::damage::breakExtentSignature;
using qnx4img::damage::loopExtentChain;
using qnx4img::damage::setExtentBlockCount;
using qnx4img::damage::setLinkIndex;
using qnx4img::damage::setRun;

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedImage,
    ::testing::Values(
        // The entry would lie outside the link's 512-byte block.
        DamageCase{"inode index 8", "",
                   [](auto &image, auto &layout) { return setLinkIndex(image, layout, "sub", 8); }},
        DamageCase{"inode index 255 of a long name", "",
                   [](auto &image, auto &layout) {
                     // A block holds 512 / 64 = 8 entries, so the valid indexes are 0 to 7. Index
                     // 8 would start right at byte 512, and index 255 at byte 16320.
                     return setLinkIndex(image, layout, std::string(40, 'n'), 255);
                   }},
        // The extents would lie outside the block's array of 60.
        DamageCase{"extent count 61", "many",
                   [](auto &image, auto &layout) {
                     // 61 is the smallest count past the array. It is put into the second extent
                     // block, so the read has to fail even though the first extent block was
                     // sound.
                     return setExtentBlockCount(image, layout, "many", 61, 1);
                   }},
        DamageCase{"extent count 255", "many",
                   [](auto &image, auto &layout) {
                     return setExtentBlockCount(image, layout, "many", 255, 0);
                   }},
        DamageCase{"signature broken", "many",
                   [](auto &image, auto &layout) {
                     // The last of the three extent blocks is broken. Entries from the runs before
                     // it must be given up as well, unlike a bad later run, which is merely
                     // skipped.
                     return breakExtentSignature(image, layout, "many", 2);
                   }},
        // Chains that would never end.
        DamageCase{
            "last extent block leads back to the first", "many",
            [](auto &image, auto &layout) { return loopExtentChain(image, layout, "many", 0); }},
        DamageCase{
            "last extent block leads back to the second", "many",
            [](auto &image, auto &layout) { return loopExtentChain(image, layout, "many", 1); }},
        DamageCase{
            "last extent block leads to itself", "many",
            [](auto &image, auto &layout) { return loopExtentChain(image, layout, "many", 2); }},
        DamageCase{"extent block chain into block 0x80000000", "many",
                   [](auto &image, auto &layout) {
                     // Overwrites the first four bytes of the first extent block, where the number
                     // of the next one lies. The offset uses block - 1 because numbering starts at
                     // 1, and 512ull keeps the product in 64 bits.
                     return qnx4img::damage::put32(
                         image, (layout.entries.at("many").extentBlocks[0] - 1) * 512ull,
                         0x80000000u);
                   }},
        // First runs whose size the 32-bit byte count or the source cannot hold.
        DamageCase{"first run of 2^32 bytes", "many",
                   [](auto &image, auto &layout) {
                     // 0x800000 blocks are 2^23, times 2^9 bytes gives 2^32. In a 32-bit byte
                     // count that wraps to 0, so the run would look empty instead of far too
                     // large.
                     return setRun(image, layout, "many", 0,
                                   layout.entries.at("many").runs[0].first, 0x800000);
                   }},
        DamageCase{"first run of 2^31 bytes", "many",
                   [](auto &image, auto &layout) {
                     // 2^22 blocks of 512 bytes make 2^31, which fits an unsigned 32-bit count but
                     // is one more than a signed one can hold.
                     return setRun(image, layout, "many", 0,
                                   layout.entries.at("many").runs[0].first, 0x400000);
                   }},
        DamageCase{"first run of 2^32 - 512 bytes", "many",
                   [](auto &image, auto &layout) {
                     // The largest block count whose byte size still fits 32 unsigned bits.
                     // Nothing wraps here, so the run has to be refused for reaching past the
                     // source.
                     return setRun(image, layout, "many", 0,
                                   layout.entries.at("many").runs[0].first, 0x7FFFFF);
                   }},
        DamageCase{"first run one block over the source's end", "many",
                   [](auto &image, auto &layout) {
                     const auto first = layout.entries.at("many").runs[0].first;
                     // Blocks first to totalBlocks number totalBlocks - first + 1, so adding 2
                     // asks for exactly one too many. With 100 blocks and first = 10, 91 would fit
                     // and 92 are claimed.
                     return setRun(image, layout, "many", 0, first, layout.totalBlocks - first + 2);
                   }},
        DamageCase{
            "root's run starting at the last block number", "",
            [](auto &image, auto &layout) { return setRun(image, layout, "", 0, 0xFFFFFFFF, 2); }},
        // Runs of one directory that share blocks: each repeat would add its
        // nodes again.
        DamageCase{"a listed run repeating the first", "many",
                   [](auto &image, auto &layout) {
                     // Run 0 comes from the directory's entry and run 2 from an extent block, so
                     // the overlap is only seen if the first run is remembered along with the
                     // listed ones.
                     const auto run = layout.entries.at("many").runs[0];
                     return setRun(image, layout, "many", 2, run.first, run.second);
                   }},
        DamageCase{"two listed runs sharing a block", "many",
                   [](auto &image, auto &layout) {
                     // Here both runs come from extent blocks, and the first run is not involved.
                     const auto run = layout.entries.at("many").runs[1];
                     return setRun(image, layout, "many", 3, run.first, 1);
                   }}),
    testsupport::CaseName());

// How a directory load ended, beyond its chain.
struct LoadCase {
  const char *what;
  Patch patch;
  // What lastDirectoryLoad must report. The chain alone cannot tell: two of the cases below give
  // 24 children with Incomplete and one gives 24 with Complete.
  QNXReader::DirectoryLoad load;
  std::size_t children; // of "many", "." and ".." included
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.what; }

class DirectoryLoadState : public ::testing::TestWithParam<LoadCase> {
protected:
  TempDir m_dir;
  DebugRecorder m_debug;
};

// Each case here still yields a chain, in contrast to DamagedImage. Losing one one-block run costs
// eight slots, so 32 children become 24.
TEST_P(DirectoryLoadState, TellsWhetherEntriesWereLost) {
  const LoadCase &c = GetParam();
  qnx4img::BuildOptions options;
  options.runBlocks["many"] = 1;
  options.extentsPerBlock = 1;
  qnx4img::Layout layout;
  std::vector<std::uint8_t> image = testsupport::cachedImage(damagedPlan(), options, &layout);
  ASSERT_TRUE(c.patch(image, layout)) << c.what;
  std::string path = m_dir.file("image.img");
  testsupport::writeImage(path, image);
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  DirNode root;
  ASSERT_EQ(reader.readRoot(&root), 0);
  ASSERT_NE(readertest::load(reader, &root), nullptr);
  DirNode *many = child(&root, "many");
  ASSERT_NE(many, nullptr);
  DirNode *chain = readertest::load(reader, many);
  EXPECT_EQ(reader.lastDirectoryLoad(), c.load) << c.what;
  EXPECT_EQ(readertest::names(chain).size(), c.children) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryLoadState,
    ::testing::Values(LoadCase{"sound", [](auto &, auto &) { return true; },
                               QNXReader::DirectoryLoad::Complete, 32},
                      LoadCase{"a later run past the source's end",
                               [](auto &image, auto &layout) {
                                 // The first block number past the end. Run 2 is a later run, so
                                 // it is skipped and the load goes on with run 3.
                                 return setRun(image, layout, "many", 2, layout.totalBlocks + 1, 1);
                               },
                               QNXReader::DirectoryLoad::Incomplete, 24},
                      LoadCase{"a later run of empty slots only",
                               // Block 1, the boot block, is all zero here.
                               [](auto &image, auto &layout) {
                                 // The run can be read and just has no used slots. No entry was
                                 // lost in reading, so the load counts as complete in spite of the
                                 // 24 children.
                                 return setRun(image, layout, "many", 2, 1, 1);
                               },
                               QNXReader::DirectoryLoad::Complete, 24},
                      LoadCase{"a later run with a link that cannot be resolved",
                               [](auto &image, auto &layout) {
                                 const auto run = layout.entries.at("many").runs[2];
                                 // The write covers the status byte at offset 63 of slot 0 and the
                                 // first three bytes of slot 1. The whole run is dropped for its
                                 // bad link, so the change to slot 1 does not affect the count.
                                 qnx4img::damage::put32(image, (run.first - 1) * 512ull + 63, 0x08);
                                 // Offset 48 holds the block that the link points to, here one far
                                 // past the source.
                                 return qnx4img::damage::put32(image, (run.first - 1) * 512ull + 48,
                                                               0x7FFFFFF0);
                               },
                               QNXReader::DirectoryLoad::Incomplete, 24}),
    testsupport::CaseName());

// Memory that runs out anywhere in a load (a node, a name, a long name, the
// runs claimed for the walk): the directory's read fails with
// ERROR_NOT_ENOUGH_MEMORY, nothing is thrown, nothing is kept; once enough
// is left it loads whole.
TEST(OutOfMemory, IsAFailedReadOfTheDirectory) {
  TempDir dir;
  qnx4img::ImagePlan plan;
  plan.addDirectory("many");
  // Each name has 27 + 1 or 2 + 30 characters, so 58 or 59, more than the 48 bytes a link slot has
  // for one.
  for (int i = 0; i < 20; ++i)
    plan.addFile("many/a_name_past_the_short_form_" + std::to_string(i) + std::string(30, 'x'),
                 "x");
  qnx4img::BuildOptions options;
  options.runBlocks["many"] = 1;
  options.extentsPerBlock = 1;
  qnx4img::Layout layout;
  const std::string path = dir.file("image.img");
  testsupport::writeImage(path, testsupport::buildImage(plan, options, &layout));
  ASSERT_GE(layout.entries.at("many").extentBlocks.size(), 2u);
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  DirNode root;
  ASSERT_EQ(reader.readRoot(&root), 0);
  ASSERT_NE(readertest::load(reader, &root), nullptr);
  DirNode *many = child(&root, "many");
  ASSERT_NE(many, nullptr);

  std::int64_t allowed = 0;
  // Each pass lets one more allocation succeed, so the failure falls on every allocation of the
  // load in turn. The loop ends with the first pass that has enough.
  for (;; ++allowed) {
    // Stops the loop if the load never succeeds, however much it is allowed.
    ASSERT_LT(allowed, 100000);
    // A new set for each pass, so that runs claimed by a failed attempt do not carry over into the
    // next.
    RunSet claims;
    reader.setWalkClaims(&claims);
    const std::int64_t before = liveNodes();
    DirNode *chain = nullptr;
    bool threw = false;
    // Only the read itself may run while allocations fail. The assertions wait until they work
    // again, since building their messages needs memory too.
    readertest::failAllocationsAfter(allowed);
    try {
      chain = reader.readDirectory(many);
    } catch (...) {
      threw = true;
    }
    // Taken before any other call can overwrite the thread's last error.
    const DWORD error = GetLastError();
    readertest::stopFailingAllocations();
    // The set dies at the end of this pass, so the reader must not keep a pointer to it.
    reader.setWalkClaims(nullptr);
    ASSERT_FALSE(threw) << "after " << allowed << " allocations";
    if (chain != nullptr) {
      EXPECT_EQ(reader.lastDirectoryLoad(), QNXReader::DirectoryLoad::Complete);
      EXPECT_EQ(readertest::chainLength(chain), 22u);
      // The chain was never hung under "many", so no parent would release it.
      qnx4::releaseChain(chain);
      break;
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << allowed;
    EXPECT_EQ(reader.lastDirectoryLoad(), QNXReader::DirectoryLoad::Failed) << allowed;
    EXPECT_EQ(liveNodes(), before) << "after " << allowed << " allocations";
  }
  // At least a node and a long name for each entry.
  EXPECT_GT(allowed, 40);
}

} // namespace
