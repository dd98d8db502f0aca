// The one walk over a file's runs and extent blocks, over built images: the
// runs in file order, and each way a chain can break named with its block.
#include "qnx4/extent_walk.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace {

using qnx4::ExtentFault;
using qnx4::ExtentWalk;
using Run = std::pair<std::uint32_t, std::uint32_t>;

// Extent blocks straight from an image's bytes, each read counted; one
// block can be made to fail.
class ImageBlocks final : public qnx4::ExtentBlockSource {
public:
  explicit ImageBlocks(const std::vector<std::uint8_t> &image) : m_image(image) {}
  std::uint64_t lastBlock() const override { return m_image.size() / qnx4::kBlockSize; }
  bool readExtentBlock(std::uint32_t block, std::uint8_t *bytes) override {
    ++reads;
    if (block == failing)
      return false;
    std::copy_n(m_image.begin() + static_cast<std::ptrdiff_t>(qnx4::blockOffset(block)),
                qnx4::kBlockSize, bytes);
    return true;
  }
  std::uint32_t failing = 0;
  std::uint64_t reads = 0;

private:
  const std::vector<std::uint8_t> &m_image;
};

struct Walked {
  std::vector<Run> runs;
  std::vector<std::uint32_t> listedIn;
  std::vector<std::uint32_t> blocks;
  ExtentFault fault = ExtentFault::None;
  std::uint32_t faultBlock = 0;
  std::uint8_t count = 0; // of the block entered last
};

Walked walk(const qnx4::InodeEntry &entry, qnx4::ExtentBlockSource &source) {
  Walked w;
  ExtentWalk walk(entry, source);
  for (ExtentWalk::Step step; (step = walk.next()) != ExtentWalk::Step::End;) {
    if (step == ExtentWalk::Step::Block) {
      w.blocks.push_back(walk.block());
      continue;
    }
    w.runs.emplace_back(walk.run().firstBlock, walk.run().blockCount);
    w.listedIn.push_back(walk.listedIn());
  }
  EXPECT_EQ(walk.next(), ExtentWalk::Step::End) << "an ended walk stays ended";
  w.fault = walk.fault();
  w.faultBlock = walk.faultBlock();
  w.count = walk.extentBlock().count;
  return w;
}

// A file of 12 runs, three to an extent block: a chain of four.
struct Fixture {
  Fixture() {
    qnx4img::ImagePlan plan;
    plan.addFile("f", qnx4img::patternBytes(24 * 512, 7));
    plan.addFile("one", "one run\n");
    qnx4img::BuildOptions options;
    options.runBlocks["f"] = 2;
    options.extentsPerBlock = 3;
    image = testsupport::buildImage(plan, options, &layout);
  }
  const qnx4img::Placement &f() const { return layout.entries.at("f"); }
  qnx4::InodeEntry entryOf(const std::string &path) const {
    const qnx4img::Placement &p = layout.entries.at(path);
    return qnx4::decodeInodeEntry(
        qnx4::slotAt(image.data() + qnx4::blockOffset(p.entryBlock), p.entrySlot));
  }
  std::vector<std::uint8_t> image;
  qnx4img::Layout layout;
};

TEST(ExtentWalk, GivesTheRunsInFileOrderReadingEachBlockOnce) {
  Fixture fx;
  ASSERT_EQ(fx.f().extentBlocks.size(), 4u);
  ImageBlocks blocks(fx.image);
  const Walked w = walk(fx.entryOf("f"), blocks);
  EXPECT_EQ(w.fault, ExtentFault::None);
  EXPECT_EQ(w.runs, fx.f().runs);
  EXPECT_EQ(w.blocks, fx.f().extentBlocks);
  EXPECT_EQ(blocks.reads, 4u);
  ASSERT_EQ(w.listedIn.size(), 12u);
  EXPECT_EQ(w.listedIn[0], 0u) << "the entry's own extent";
  EXPECT_EQ(w.listedIn[1], fx.f().extentBlocks[0]);
  EXPECT_EQ(w.listedIn[11], fx.f().extentBlocks[3]);

  // A file without extent blocks is its first extent, nothing read.
  ImageBlocks none(fx.image);
  const Walked one = walk(fx.entryOf("one"), none);
  EXPECT_EQ(one.runs, fx.layout.entries.at("one").runs);
  EXPECT_EQ(one.fault, ExtentFault::None);
  EXPECT_EQ(none.reads, 0u);
}

TEST(ExtentWalk, NamesWhatBrokeTheChainAndWhere) {
  constexpr std::size_t kPastTheSource = SIZE_MAX;
  using Patch = std::function<void(Fixture &, ImageBlocks &)>;
  namespace damage = qnx4img::damage;
  struct Case {
    const char *what;
    Patch patch;
    ExtentFault fault;
    std::size_t
        at; // index of the extent block concerned; kPastTheSource for the block after the last
    std::size_t runs; // runs given before the walk ended
  };
  const Case cases[] = {
      {"sound", [](Fixture &, ImageBlocks &) {}, ExtentFault::None, 0, 12},
      {"a read that fails", [](Fixture &fx, ImageBlocks &b) { b.failing = fx.f().extentBlocks[2]; },
       ExtentFault::Unreadable, 2, 7},
      {"no signature",
       [](Fixture &fx, ImageBlocks &) {
         damage::breakExtentSignature(fx.image, fx.layout, "f", 1);
       },
       ExtentFault::NoSignature, 1, 4},
      {"a count of 61",
       [](Fixture &fx, ImageBlocks &) {
         damage::setExtentBlockCount(fx.image, fx.layout, "f", 61, 0);
       },
       ExtentFault::CountPastArray, 0, 1},
      {"a block past the source",
       [](Fixture &fx, ImageBlocks &) {
         const auto &xb = fx.f().extentBlocks;
         damage::put32(fx.image, qnx4::blockOffset(xb[1]), fx.layout.totalBlocks + 1);
       },
       ExtentFault::OutOfRange, kPastTheSource, 7},
      // Brent's check finds a return at its mark, which moves on to the
      // block 1, 2, 4... blocks further: here, with the return to the first
      // block, at the third after the first two were walked again; with the
      // last block leading to itself, once it was walked four times.
      {"back to the first",
       [](Fixture &fx, ImageBlocks &) { damage::loopExtentChain(fx.image, fx.layout, "f", 0); },
       ExtentFault::Loop, 2, 12 + 6},
      {"back to itself",
       [](Fixture &fx, ImageBlocks &) { damage::loopExtentChain(fx.image, fx.layout, "f", 3); },
       ExtentFault::Loop, 3, 10 + 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    ImageBlocks blocks(fx.image);
    c.patch(fx, blocks);
    const Walked w = walk(fx.entryOf("f"), blocks);
    EXPECT_EQ(w.fault, c.fault);
    EXPECT_EQ(qnx4::isDamage(w.fault),
              c.fault != ExtentFault::None && c.fault != ExtentFault::Unreadable);
    if (c.fault != ExtentFault::None) {
      EXPECT_EQ(w.faultBlock,
                c.at == kPastTheSource ? fx.layout.totalBlocks + 1 : fx.f().extentBlocks[c.at]);
    }
    EXPECT_EQ(w.runs.size(), c.runs);
    if (c.fault == ExtentFault::CountPastArray) {
      EXPECT_EQ(w.count, 61) << "the refused block stays there to be told";
    }
  }
}

TEST(ExtentWalk, ALoopAnywhereEndsWithinThreeRoundsOfIt) {
  // Chains of 1..12 blocks, the last leading back to each block in turn.
  for (std::uint32_t length = 1; length <= 12; ++length) {
    qnx4img::ImagePlan plan;
    plan.addFile("f", qnx4img::patternBytes((length + 1) * 512, length));
    qnx4img::BuildOptions options;
    options.runBlocks["f"] = 1;
    options.extentsPerBlock = 1;
    qnx4img::Layout layout;
    const auto clean = testsupport::buildImage(plan, options, &layout);
    const auto &p = layout.entries.at("f");
    ASSERT_EQ(p.extentBlocks.size(), length);
    for (std::uint32_t target = 0; target < length; ++target) {
      auto image = clean;
      ASSERT_TRUE(qnx4img::damage::loopExtentChain(image, layout, "f", target));
      ImageBlocks blocks(image);
      const Walked w = walk(qnx4::decodeInodeEntry(qnx4::slotAt(
                                image.data() + qnx4::blockOffset(p.entryBlock), p.entrySlot)),
                            blocks);
      EXPECT_EQ(w.fault, ExtentFault::Loop) << length << " back to " << target;
      const std::set<std::uint32_t> chain(p.extentBlocks.begin(), p.extentBlocks.end());
      EXPECT_EQ(chain.count(w.faultBlock), 1u);
      EXPECT_LE(blocks.reads, 3u * length) << length << " back to " << target;
    }
  }
}

// 65535 blocks are as many as a chain can use; past them the walk stops.
// Made on the fly: an image holding such a chain would take 32 MiB.
class EndlessChain final : public qnx4::ExtentBlockSource {
public:
  std::uint64_t lastBlock() const override { return UINT32_MAX; }
  bool readExtentBlock(std::uint32_t block, std::uint8_t *bytes) override {
    qnx4::ExtentBlock x{};
    x.nextBlock = block + 1;
    x.prevBlock = block - 1;
    qnx4::setValidSignature(x);
    qnx4::encodeExtentBlock(x, bytes);
    ++reads;
    return true;
  }
  std::uint64_t reads = 0;
};

TEST(ExtentWalk, AChainOfMoreBlocksThanAnExtentCountUsesIsTooLong) {
  EndlessChain chain;
  qnx4::InodeEntry entry{};
  entry.extentBlock = 100;
  const Walked w = walk(entry, chain);
  EXPECT_EQ(w.fault, ExtentFault::TooLong);
  EXPECT_EQ(w.faultBlock, 100u + qnx4::kMaxChainBlocks);
  EXPECT_EQ(chain.reads, qnx4::kMaxChainBlocks);
  EXPECT_EQ(w.blocks.size(), qnx4::kMaxChainBlocks);
}

} // namespace
