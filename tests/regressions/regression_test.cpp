// Every image here is walked as the fuzz targets walk theirs: the root, each
// directory down the tree, a copy of each file. A damaged image must let the
// walk end, copy nothing it cannot trust, and leave the sound parts readable.
#include "fuzz/image_walk.h"
#include "fuzz/seed_images.h"
#include "reader/qnx_reader.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
namespace damage = qnx4img::damage;
using Image = std::vector<std::uint8_t>;

class WalkTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_out = CreateFileA(m_dir.file("out").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(m_out, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(m_out); }

  imagewalk::Summary walk(const Image &image) {
    const std::string path = m_dir.file("image.qnx4");
    testsupport::writeImage(path, image);
    return imagewalk::walkImage(path.c_str(), m_out);
  }

  testsupport::TempDir m_dir;
  HANDLE m_out = INVALID_HANDLE_VALUE;
};

TEST_F(WalkTest, SeedImagesAreWalkedWhole) {
  const auto seeds = seeds::buildSeedImages();
  ASSERT_EQ(seeds.size(), 6u);
  for (const auto &seed : seeds) {
    SCOPED_TRACE(seed.name);
    const imagewalk::Summary summary = walk(seed.bytes);
    EXPECT_TRUE(summary.rootLoaded);
    EXPECT_GE(summary.directoriesLoaded, 2u);
    EXPECT_GE(summary.filesCopied, 2u);
    EXPECT_EQ(summary.copyFailures, 0u);
  }
}

TEST_F(WalkTest, TheDamagedSeedEndsAndItsRepeatingFileIsRefused) {
  const auto seeds = seeds::buildDamagedSeedImages();
  ASSERT_EQ(seeds.size(), 1u);
  const imagewalk::Summary summary = walk(seeds[0].bytes);
  EXPECT_TRUE(summary.rootLoaded);
  EXPECT_EQ(summary.copyFailures, 1u);
}

// A tree whose directories and files lie in one-block runs, two extents per
// extent block, so that both have extent-block chains to damage.
qnx4img::ImagePlan chainedTree() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("sub");
  plan.addDirectory("sub/inner");
  for (int i = 0; i < 24; ++i)
    plan.addFile("sub/f" + std::to_string(i), qnx4img::patternBytes(100, static_cast<unsigned>(i)));
  plan.addFile("sub/inner/leaf", "leaf");
  plan.addFile("big", qnx4img::patternBytes(6 * 512));
  plan.addFile("small", "small");
  return plan;
}

struct DamageCase {
  const char *name;
  std::function<bool(Image &, const qnx4img::Layout &)> patch;
  bool rootLoaded;
  std::size_t directoriesLoaded; // root, sub, sub/inner when sound
  std::size_t filesCopied;       // the four system files, big, small, 24 + 1 below sub
  std::size_t copyFailures;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedWalkTest : public WalkTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedWalkTest, EndsAndRefusesTheDamage) {
  const DamageCase &c = GetParam();
  qnx4img::BuildOptions options;
  options.maxRunBlocks = 1;
  options.extentsPerBlock = 2;
  options.dirRunBlocks = 1;
  qnx4img::Layout layout;
  Image image = testsupport::cachedImage(chainedTree(), options, &layout);
  ASSERT_FALSE(image.empty());
  if (c.patch) {
    ASSERT_TRUE(c.patch(image, layout));
  }
  const imagewalk::Summary summary = walk(image);
  EXPECT_EQ(summary.rootLoaded, c.rootLoaded);
  EXPECT_EQ(summary.directoriesLoaded, c.directoriesLoaded);
  EXPECT_EQ(summary.filesCopied, c.filesCopied);
  EXPECT_EQ(summary.copyFailures, c.copyFailures);
}

const DamageCase kDamageCases[] = {
    {"Sound", nullptr, true, 3, 31, 0},
    // Chains that never end: the directory is refused, the file not copied.
    {"DirectoryExtentChainLoops",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::loopExtentChain(image, layout, "sub", 0);
     },
     true, 1, 6, 0},
    {"FileExtentChainLoops",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::loopExtentChain(image, layout, "big", 0);
     },
     true, 3, 30, 1},
    // A subdirectory whose link names the root: its tree is the root's own,
    // which the walk has loaded already.
    {"SubdirectoryLinksToTheRoot",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::setLinkBlock(image, layout, "sub", 2);
     },
     true, 1, 6, 0},
    // An inner directory naming its parent: loaded once, not again below itself.
    {"DirectoryLinksToItsParent",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::setLinkBlock(image, layout, "sub/inner",
                                   layout.entries.at("sub").runs.front().first);
     },
     true, 2, 30, 0},
    {"LinkIndexPastTheBlock",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::setLinkIndex(image, layout, "sub/inner", 200);
     },
     true, 1, 6, 0},
    // Counts from the disk that no buffer may be sized by.
    {"RunLargerThanTheImage",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::setRun(image, layout, "big", 0, 3, 0xFFFFFFFFu);
     },
     true, 3, 30, 1},
    // Only that run is lost: a later extent that reads as nothing is no failure.
    {"DirectoryRunLargerThanTheImage",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::setRun(image, layout, "sub", 1, 3, 0x7FFFFFFFu);
     },
     true, 3, 23, 0},
    {"ExtentCountPastTheArray",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::setExtentBlockCount(image, layout, "big", 255);
     },
     true, 3, 30, 1},
    {"SizeOfFourGigabytes",
     [](Image &image, const qnx4img::Layout &layout) {
       return damage::setSize(image, layout, "big", 0xFFFFFFFFu);
     },
     true, 3, 30, 1},
    // sub's extent blocks and the root's files lie past the cut.
    {"CutInsideTheTree",
     [](Image &image, const qnx4img::Layout &layout) {
       damage::truncateBlocks(image, layout.entries.at("sub").runs.back().first);
       return true;
     },
     true, 1, 4, 2},
};

INSTANTIATE_TEST_SUITE_P(Walk, DamagedWalkTest, ::testing::ValuesIn(kDamageCases),
                         testsupport::CaseName());

// Extents that each cover most of the image, in a long enough chain, make
// work that grows with the square of the image: a 128 KiB image could ask
// for billions of nodes or bytes. Neither may exceed what the source holds.
class RepeatedExtentsTest : public WalkTest {
protected:
  void SetUp() override {
    WalkTest::SetUp();
    qnx4img::BuildOptions options;
    options.maxRunBlocks = 1;
    options.extentsPerBlock = 2;
    options.dirRunBlocks = 1;
    m_image = testsupport::cachedImage(chainedTree(), options, &m_layout);
    ASSERT_FALSE(m_image.empty());
  }

  // Every run of path after the first covers the image from its first run on.
  void repeatRuns(const std::string &path) {
    const auto &runs = m_layout.entries.at(path).runs;
    ASSERT_GE(runs.size(), 3u);
    const std::uint32_t first = runs.front().first;
    for (std::size_t k = 1; k < runs.size(); ++k)
      ASSERT_TRUE(
          damage::setRun(m_image, m_layout, path, k, first, m_layout.totalBlocks - first + 1));
  }

  Image m_image;
  qnx4img::Layout m_layout;
};

TEST_F(RepeatedExtentsTest, DirectoryIsRefusedBeforeItHoldsMoreBlocksThanTheSource) {
  repeatRuns("sub");
  const imagewalk::Summary summary = walk(m_image);
  EXPECT_TRUE(summary.rootLoaded);
  EXPECT_EQ(summary.directoriesLoaded, 1u);
  EXPECT_LE(summary.nodes, std::size_t{m_layout.totalBlocks} * 8);
}

TEST_F(RepeatedExtentsTest, FileCopyStopsAtTheFirstExtentThatRepeatsBlocks) {
  repeatRuns("big");
  const std::string path = m_dir.file("image.qnx4");
  std::string error;
  ASSERT_TRUE(qnx4img::writeFile(path, m_image, &error)) << error;
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  qnx4::DirNode root;
  ASSERT_EQ(reader.readRoot(&root), 0);
  qnx4::DirNode *chain = reader.readDirectory(&root);
  ASSERT_NE(chain, nullptr);
  qnx4::appendChildren(&root, chain);
  qnx4::DirNode *big = nullptr;
  for (qnx4::DirNode *node = root.firstChild; node != nullptr; node = node->next)
    if (std::string(node->name) == "big")
      big = node;
  ASSERT_NE(big, nullptr);

  // The second run overlaps the first: nothing past the first is copied.
  EXPECT_EQ(reader.copyFile(big, m_out, nullptr), -5);
  EXPECT_EQ(fs::file_size(m_dir / "out"),
            std::uintmax_t{m_layout.entries.at("big").runs[0].second} * 512);
}

} // namespace
