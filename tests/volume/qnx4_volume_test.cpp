// A QNX4 image seen through the volume layer: its entries, their runs and
// the bitmap, and the one failure type for what cannot be read.
#include "volume/qnx4_volume.h"

#include "qnx4/records.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using testsupport::TempDir;

// The tests below check these values as numbers: "hello" is 5 bytes, the mode is 0640, "again"
// gives readme.txt its second link, and the 3000 bytes of big.bin take 6 blocks of 512 (5 hold
// only 2560). Change them here and there together.
qnx4img::ImagePlan plan() {
  qnx4img::ImagePlan p;
  p.addFile("readme.txt", "hello", 0640);
  p.addDirectory("docs");
  p.addFile("docs/big.bin", qnx4img::patternBytes(3000, 7));
  p.addSymlink("link", "docs/big.bin");
  p.addHardLink("again", "readme.txt");
  return p;
}

// The volume is opened on *source, so it is declared second and destroyed first. Holding the
// source by pointer keeps its address the same when an Opened is moved out of open().
struct Opened {
  std::unique_ptr<volume::RawSource> source;
  std::unique_ptr<volume::Volume> volume;
};

// The image written at offset bytes into a file of its own, and opened there.
volume::Result<Opened> open(const TempDir &dir, const std::vector<std::uint8_t> &image,
                            std::uint64_t offset = 0) {
  // With an offset the image starts behind filler bytes, so a reader that forgets to add the
  // offset meets 0xEE instead of a filesystem. With offset 0 the filler is empty.
  std::vector<std::uint8_t> bytes(offset, 0xEE);
  bytes.insert(bytes.end(), image.begin(), image.end());
  testsupport::writeImage(dir / "image", bytes);
  auto source = volume::RawSource::open(dir / "image");
  if (!source)
    return source.failure();
  // A failed open is handed back rather than asserted, because some cases expect it and look at
  // its kind.
  auto opened = volume::openQnx4(**source, offset);
  if (!opened)
    return opened.failure();
  return Opened{std::move(*source), std::move(*opened)};
}

// Copies the entries, so the map does not depend on the list it came from. Of two entries with one
// display name the later one wins.
std::map<std::string, volume::Entry> byName(const std::vector<volume::Entry> &entries) {
  std::map<std::string, volume::Entry> out;
  for (const volume::Entry &e : entries)
    out[e.displayName] = e;
  return out;
}

TEST(Qnx4Volume, EntriesCarryKindModeOwnersSizeAndInodeAddress) {
  // The same checks run with the filesystem at the start of the file and 32256 bytes into it.
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{63 * 512}}) {
    SCOPED_TRACE(offset);
    TempDir dir;
    auto opened = open(dir, testsupport::buildImage(plan()), offset);
    ASSERT_TRUE(opened) << opened.failure().detail;
    volume::Volume &v = *opened->volume;
    EXPECT_STREQ(v.format(), "QNX4");
    EXPECT_EQ(v.root().kind, volume::Kind::Directory);
    // Inode addresses count from the start of the source, not of the filesystem, so the offset is
    // part of them.
    EXPECT_EQ(v.root().inodeAddress, offset + qnx4::blockOffset(qnx4::kRootBlock));
    auto root = v.list(v.root(), "/");
    ASSERT_TRUE(root) << root.failure().detail;
    auto entries = byName(*root);
    ASSERT_EQ(entries.count("."), 0u);
    ASSERT_EQ(entries.count(".."), 0u);
    const volume::Entry &readme = entries.at("readme.txt");
    EXPECT_EQ(readme.kind, volume::Kind::File);
    // The mask drops the file type bits and leaves the permission bits the plan set.
    EXPECT_EQ(readme.mode & 07777, 0640u);
    EXPECT_EQ(readme.size, 5u);
    EXPECT_EQ(readme.links, 2u);
    EXPECT_FALSE(readme.removed);
    // Two names of one file share an inode, and so have the same address.
    EXPECT_EQ(entries.at("again").inodeAddress, readme.inodeAddress);
    EXPECT_EQ(entries.at("docs").kind, volume::Kind::Directory);
    EXPECT_EQ(entries.at("link").kind, volume::Kind::Symlink);
    auto target = v.linkTarget(entries.at("link"), "/link");
    ASSERT_TRUE(target) << target.failure().detail;
    EXPECT_EQ(*target, "docs/big.bin");

    auto docs = v.list(entries.at("docs"), "/docs");
    ASSERT_TRUE(docs);
    // The map is a temporary that ends with this statement; auto copies the entry out of it, where
    // a reference would dangle.
    auto big = byName(*docs).at("big.bin");
    auto runs = v.runs(big, "/docs/big.bin");
    ASSERT_TRUE(runs);
    // Summing the counts makes the check independent of how many runs the builder split the file
    // into.
    std::uint64_t blocks = 0;
    for (const volume::Run &r : *runs)
      blocks += r.count;
    EXPECT_EQ(blocks, 6u);

    auto map = v.bitmap();
    ASSERT_TRUE(map) << map.failure().detail;
    // Blocks are counted from 1, so this is the first block and map->blocks the last; the number
    // one past it must read as not in use.
    EXPECT_TRUE(map->inUse(1));
    EXPECT_TRUE(map->inUse(qnx4::kRootBlock));
    for (const volume::Run &r : *runs)
      EXPECT_TRUE(map->inUse(r.first));
    EXPECT_FALSE(map->inUse(map->blocks + 1));
  }
}

TEST(Qnx4Volume, WhatCannotBeReadIsOneFailureWithItsKindPathAndBlocks) {
  // path chooses the branch taken below: null means that openQnx4 itself must fail, otherwise it
  // is the path given to runs() and expected back in the failure.
  struct Case {
    const char *name;
    std::function<void(std::vector<std::uint8_t> &, const qnx4img::Layout &)> patch;
    volume::FailureKind kind;
    const char *path; // of the failure; null: the open fails
  };
  // Cutting the image to 512 bytes leaves a single block, so the root block is no longer there to
  // read.
  const Case cases[] = {
      {"cut before its root block", [](auto &img, auto &) { img.resize(512); },
       volume::FailureKind::Damage, nullptr},
      {"zeroed root block",
       [](auto &img, auto &) {
         // The image keeps its length here, so the open has to notice what the block holds, not
         // just that it can be read.
         std::fill_n(img.begin() + qnx4::blockOffset(qnx4::kRootBlock), 512, 0);
       },
       volume::FailureKind::Damage, nullptr},
      {"file extent outside",
       [](auto &img, auto &layout) {
         // The run starts at block 1073741824, far past the end of this small image. A failed
         // ASSERT_TRUE leaves only the lambda, not the test.
         ASSERT_TRUE(qnx4img::damage::setRun(img, layout, "docs/big.bin", 0, 1u << 30, 6));
       },
       volume::FailureKind::Damage, "/docs/big.bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qnx4img::Layout layout;
    auto image = testsupport::buildImage(plan(), {}, &layout);
    c.patch(image, layout);
    TempDir dir;
    auto opened = open(dir, image);
    if (c.path == nullptr) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.failure().kind, c.kind) << opened.failure().detail;
      continue;
    }
    ASSERT_TRUE(opened) << opened.failure().detail;
    volume::Volume &v = *opened->volume;
    // The damage lies in the run of big.bin alone, so the open and both listings still succeed and
    // the failure comes only when its runs are asked for.
    auto docs = v.list(byName(*v.list(v.root(), "/")).at("docs"), "/docs");
    ASSERT_TRUE(docs);
    auto runs = v.runs(byName(*docs).at("big.bin"), c.path);
    ASSERT_FALSE(runs);
    EXPECT_EQ(runs.failure().kind, c.kind) << runs.failure().detail;
    EXPECT_EQ(runs.failure().path, c.path);
    EXPECT_FALSE(runs.failure().blocks.empty());
  }
}

TEST(Qnx4Volume, SourcesItCannotReadAreUnsupportedOrIo) {
  // An empty source that is not a RawSource. It has to be refused as Unsupported, not reported as
  // Damage or Io.
  class Memory final : public volume::ByteSource {
  public:
    std::uint64_t size() const override { return 0; }
    volume::Result<std::size_t> readAt(std::uint64_t, void *, std::size_t) override { return 0; }
  } memory;
  auto fromMemory = volume::openQnx4(memory, 0);
  ASSERT_FALSE(fromMemory);
  EXPECT_EQ(fromMemory.failure().kind, volume::FailureKind::Unsupported);

  TempDir dir;
  auto missing = volume::RawSource::open(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().kind, volume::FailureKind::Io);

  auto image = testsupport::buildImage(plan());
  testsupport::writeImage(dir / "image", image);
  auto source = volume::RawSource::open(dir / "image");
  ASSERT_TRUE(source);
  EXPECT_EQ((*source)->size(), image.size());
  // The file holds a sound image, but 100 is not a multiple of 512, so the offset alone is the
  // reason to refuse.
  auto offCut = volume::openQnx4(**source, 100);
  ASSERT_FALSE(offCut);
  EXPECT_EQ(offCut.failure().kind, volume::FailureKind::Unsupported);
  // Reads end at the source's end.
  std::uint8_t buffer[1024];
  // 1024 bytes are asked for where 10 remain: a short read is a success that reports its count.
  auto got = (*source)->readAt(image.size() - 10, buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 10u);

  // A window reads from its own start and ends at its own end.
  auto window = volume::RawSource::openWindow(dir / "image", 512, 1000);
  ASSERT_TRUE(window);
  EXPECT_EQ((*window)->size(), 1000u);
  got = (*window)->readAt(0, buffer, sizeof buffer);
  ASSERT_TRUE(got);
  // This must be an ASSERT, since the comparison after it reads 1000 bytes of the buffer.
  ASSERT_EQ(*got, 1000u);
  EXPECT_TRUE(std::equal(buffer, buffer + 1000, image.begin() + 512));
  // Reading exactly at the end succeeds with 0 bytes, although the file itself goes on.
  got = (*window)->readAt(1000, buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  // A window that starts one block into the image holds no root where it
  // would be, and one not on a sector is no place for a filesystem.
  auto inWindow = volume::openQnx4(**window, 0);
  ASSERT_FALSE(inWindow);
  EXPECT_EQ(inWindow.failure().kind, volume::FailureKind::Damage);
  // This window reaches 100 bytes past the file's end and still opens; it is openQnx4 that refuses
  // the start.
  auto offSector = volume::RawSource::openWindow(dir / "image", 100, image.size());
  ASSERT_TRUE(offSector);
  auto notOnSector = volume::openQnx4(**offSector, 0);
  ASSERT_FALSE(notOnSector);
  EXPECT_EQ(notOnSector.failure().kind, volume::FailureKind::Unsupported);
}

// A partition as it lies on a disk: the image in a window of a larger
// file, data after it. The volume reads inside the window only: a run that
// points past the window's end is damage even though the file goes on.
TEST(Qnx4Volume, OpensInAWindowAndEndsWithIt) {
  TempDir dir;
  qnx4img::Layout layout;
  auto image = testsupport::buildImage(plan(), {}, &layout);
  auto damaged = image;
  // An image of N blocks ends with block N, so the run covers N+4 to N+9. The 64 blocks of filler
  // after the image mean that the disk file does have bytes there, and only the window's end makes
  // the run damage.
  const std::uint32_t past = static_cast<std::uint32_t>(image.size() / 512) + 4;
  ASSERT_TRUE(qnx4img::damage::setRun(damaged, layout, "docs/big.bin", 0, past, 6));
  for (const bool runPastEnd : {false, true}) {
    SCOPED_TRACE(runPastEnd ? "a run past the window" : "sound");
    constexpr std::uint64_t kFirst = 63 * 512;
    const auto &bytes = runPastEnd ? damaged : image;
    // Filler differs on the two sides: 0xEE before the image, 0x5A after it.
    std::vector<std::uint8_t> disk(kFirst + bytes.size() + 64 * 512, 0x5A);
    std::fill_n(disk.begin(), kFirst, 0xEE);
    std::copy(bytes.begin(), bytes.end(), disk.begin() + kFirst);
    testsupport::writeImage(dir / "disk", disk);
    auto window = volume::RawSource::openWindow(dir / "disk", kFirst, bytes.size());
    ASSERT_TRUE(window);
    // The offset is relative to the window, which already starts at kFirst.
    auto opened = volume::openQnx4(**window, 0);
    ASSERT_TRUE(opened) << opened.failure().detail;
    volume::Volume &v = *opened->get();
    auto root = v.list(v.root(), "/");
    ASSERT_TRUE(root) << root.failure().detail;
    auto docs = v.list(byName(*root).at("docs"), "/docs");
    ASSERT_TRUE(docs) << docs.failure().detail;
    auto runs = v.runs(byName(*docs).at("big.bin"), "/docs/big.bin");
    // Both passes share this line: the sound image must give runs and the damaged one must not.
    EXPECT_EQ(runs.ok(), !runPastEnd);
    if (!runs) {
      EXPECT_EQ(runs.failure().kind, volume::FailureKind::Damage) << runs.failure().detail;
    }
  }
}

} // namespace
