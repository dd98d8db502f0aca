// The fixture-image cache: the builder's bytes and layout, from a file once
// one test has built them, and never what a test did to its copy.
#include "tests/support/image_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

// A plan of its own for each test, so no other test process shares its file.
qnx4img::ImagePlan planFor(const std::string &test) {
  // The key test changes entries 1, 2 and 4 by index (the data file, the long name and the
  // symlink), so another entry belongs after these.
  qnx4img::ImagePlan plan;
  plan.addDirectory("d")
      .addFile("d/" + test, qnx4img::patternBytes(5000))
      .mtime(870566400)
      .addFile(std::string(60, 'n'), "a long name")
      .addHardLink("again", "d/" + test)
      .addSymlink("link", "d/" + test);
  return plan;
}

// The 5000 bytes of planFor's file fill ten 512-byte blocks, so runs of at most 2 make at least
// five. The first stands in the file's own entry; the other four, at 3 to an extent block, need
// two such blocks.
qnx4img::BuildOptions fragmented() {
  qnx4img::BuildOptions options;
  options.maxRunBlocks = 2;
  options.extentsPerBlock = 3;
  return options;
}

// Calls the builder directly, so the result owes nothing to the cache and can serve as the
// expected value. A refusal is reported but does not stop the caller.
std::vector<std::uint8_t> fresh(const qnx4img::ImagePlan &plan,
                                const qnx4img::BuildOptions &options, qnx4img::Layout &layout) {
  std::vector<std::uint8_t> image;
  std::string error;
  EXPECT_TRUE(qnx4img::buildImage(plan, options, image, &layout, &error)) << error;
  return image;
}

// Equal sizes and each wanted path found in got mean that both hold the same paths. A failed
// ASSERT leaves only this function, so the calling test goes on; the one on count also keeps at()
// from throwing.
void expectSameLayout(const qnx4img::Layout &got, const qnx4img::Layout &want) {
  EXPECT_EQ(got.totalBlocks, want.totalBlocks);
  EXPECT_EQ(got.bitmapBlocks, want.bitmapBlocks);
  EXPECT_EQ(got.extentsPerBlock, want.extentsPerBlock);
  ASSERT_EQ(got.entries.size(), want.entries.size());
  for (const auto &[path, p] : want.entries) {
    SCOPED_TRACE(path);
    ASSERT_EQ(got.entries.count(path), 1u);
    const qnx4img::Placement &g = got.entries.at(path);
    EXPECT_EQ(g.entryBlock, p.entryBlock);
    EXPECT_EQ(g.entrySlot, p.entrySlot);
    EXPECT_EQ(g.viaLink, p.viaLink);
    EXPECT_EQ(g.linkBlock, p.linkBlock);
    EXPECT_EQ(g.linkSlot, p.linkSlot);
    EXPECT_EQ(g.runs, p.runs);
    EXPECT_EQ(g.extentBlocks, p.extentBlocks);
    EXPECT_EQ(g.longNameBlock, p.longNameBlock);
  }
}

TEST(ImageCache, TheSecondTestGetsTheFirstOnesImageFromItsFile) {
  const qnx4img::ImagePlan plan = planFor("second");
  const fs::path file = testsupport::cachedImageFile(plan, fragmented());
  // A run that stopped before its clean-up may have left the patched file, which would load as a
  // good one. Without it the first call below has to build.
  fs::remove(file);
  qnx4img::Layout want;
  const std::vector<std::uint8_t> built = fresh(plan, fragmented(), want);

  qnx4img::Layout first, second;
  EXPECT_TRUE(testsupport::cachedImage(plan, fragmented(), &first) == built);
  expectSameLayout(first, want);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(testsupport::cachedImage(plan, fragmented(), &second) == built);
  expectSameLayout(second, want);
  // Makes sure the comparisons above covered a list of several extent blocks.
  EXPECT_GT(want.entries.at("d/second").extentBlocks.size(), 1u);

  // The image is the file's last bytes: a change there shows it was read.
  {
    // Opened for in and out without trunc, the file keeps its other bytes. The length stored
    // before the image stays true, so it still parses, and the closing brace writes the change out
    // before the next read.
    std::fstream patch(file, std::ios::binary | std::ios::in | std::ios::out);
    patch.seekp(-1, std::ios::end);
    patch.put('\x5a');
  }
  std::vector<std::uint8_t> patched = built;
  patched.back() = 0x5a;
  EXPECT_TRUE(testsupport::cachedImage(plan, fragmented()) == patched);
  // Loading does not check the image's bytes, so a later run would be served the patched one.
  fs::remove(file);
}

TEST(ImageCache, DamageToACopyStaysInThatCopy) {
  const qnx4img::ImagePlan plan = planFor("damage");
  qnx4img::Layout layout;
  std::vector<std::uint8_t> mine = testsupport::cachedImage(plan, {}, &layout);
  const std::vector<std::uint8_t> pristine = mine;
  ASSERT_TRUE(qnx4img::damage::setSize(mine, layout, "d/damage", 1));
  qnx4img::damage::truncateBlocks(mine, 3);
  // Emptied only now, because setSize above takes the layout.
  layout.entries.clear();
  qnx4img::Layout again;
  EXPECT_TRUE(testsupport::cachedImage(plan, {}, &again) == pristine);
  EXPECT_EQ(again.entries.count("d/damage"), 1u);
}

TEST(ImageCache, AFileCutShortIsBuiltAgainAndReplaced) {
  const qnx4img::ImagePlan plan = planFor("cut");
  const fs::path file = testsupport::cachedImageFile(plan);
  qnx4img::Layout want;
  const std::vector<std::uint8_t> built = fresh(plan, {}, want);
  testsupport::cachedImage(plan);
  const auto whole = fs::file_size(file);
  // One byte short, the layout has already been read when the image turns out incomplete, so the
  // rebuild must start from an empty layout. At 10 bytes, 8 hold the format text's length and 2
  // its start. Each round relies on the one before having put the whole file back.
  for (std::uintmax_t size : {whole - 1, whole / 2, std::uintmax_t{10}, std::uintmax_t{0}}) {
    SCOPED_TRACE(size);
    fs::resize_file(file, size);
    qnx4img::Layout got;
    EXPECT_TRUE(testsupport::cachedImage(plan, {}, &got) == built);
    expectSameLayout(got, want);
    EXPECT_EQ(fs::file_size(file), whole);
  }
  fs::remove(file);
}

// Each field of the plan and of the options makes an image of its own.
TEST(ImageCache, EveryFieldOfThePlanAndTheOptionsIsInTheKey) {
  using Change = void (*)(qnx4img::ImagePlan &, qnx4img::BuildOptions &);
  // The first case changes nothing and puts the base name in the set. Each other value must differ
  // from the plan's or the option's default, or its name repeats the base. The last two differ
  // only in the block count, so a key with just the path would fail.
  const std::vector<std::pair<const char *, Change>> changes = {
      {"as it is", [](qnx4img::ImagePlan &, qnx4img::BuildOptions &) {}},
      {"a byte of data",
       [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.entries[1].data[0] ^= 1; }},
      {"a path", [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.entries[2].path += "x"; }},
      {"a kind", [](qnx4img::ImagePlan &p,
                    qnx4img::BuildOptions &) { p.entries[4].kind = qnx4img::Entry::Kind::File; }},
      {"a mode", [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.entries[1].perm = 0600; }},
      {"an owner", [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.entries[1].uid = 7; }},
      {"a group", [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.entries[1].gid = 7; }},
      {"a time", [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.entries[1].mtime += 1; }},
      {"the root's mode",
       [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.root.perm = 0700; }},
      {"the root's time", [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.root.mtime = 1; }},
      {"an entry more",
       [](qnx4img::ImagePlan &p, qnx4img::BuildOptions &) { p.addDirectory("e"); }},
      {"runs", [](qnx4img::ImagePlan &, qnx4img::BuildOptions &o) { o.maxRunBlocks = 3; }},
      {"extents a block",
       [](qnx4img::ImagePlan &, qnx4img::BuildOptions &o) { o.extentsPerBlock = 5; }},
      {"directory runs",
       [](qnx4img::ImagePlan &, qnx4img::BuildOptions &o) { o.dirRunBlocks = 1; }},
      {"spare blocks", [](qnx4img::ImagePlan &, qnx4img::BuildOptions &o) { o.spareBlocks = 9; }},
      {"directory blocks",
       [](qnx4img::ImagePlan &, qnx4img::BuildOptions &o) { o.minDirBlocks = 2; }},
      {"a path's runs",
       [](qnx4img::ImagePlan &, qnx4img::BuildOptions &o) { o.runBlocks["d/key"] = 1; }},
      {"a path's runs, another length",
       [](qnx4img::ImagePlan &, qnx4img::BuildOptions &o) { o.runBlocks["d/key"] = 2; }},
  };
  std::set<fs::path> files;
  for (const auto &[what, change] : changes) {
    // Only names are worked out and no image is built, so a change need not leave a plan the
    // builder accepts.
    qnx4img::ImagePlan plan = planFor("key");
    qnx4img::BuildOptions options;
    change(plan, options);
    EXPECT_TRUE(files.insert(testsupport::cachedImageFile(plan, options)).second) << what;
  }
  EXPECT_EQ(files.begin()->parent_path(), testsupport::imageCacheFolder());
}

} // namespace
