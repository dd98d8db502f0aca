// info --check: clean on every image the builder makes, and each kind of
// damage its helpers plant is named with the paths concerned.
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace clitest {
namespace {

using qnx4img::ImagePlan;
using qnx4img::Layout;
namespace damage = qnx4img::damage;

// A name of 64 bytes, long enough to get a long-name record, which the damage cases below corrupt.
std::string longName(char c) { return std::string(60, c) + ".txt"; }

// Everything the builder can lay out: chains of extent blocks, directories
// in several runs, hard links, names in /.inodes and in /.longfilenames.
ImagePlan fullPlan() {
  ImagePlan plan;
  // Only "d" lies in the root and only "e" in "d", so both have an expected link count of 3. The
  // link count cases below rely on this.
  plan.addDirectory("d").addDirectory("d/e").addDirectory("d/e/f");
  // 102409 bytes: 200 full blocks and 9 bytes in one more. Runs of two blocks make that 101
  // extents, and the messages expected below quote 102409, 201 and 101, so a change of size must
  // change them too.
  plan.addFile("d/big", qnx4img::patternBytes(200 * 512 + 9, 3));
  plan.addFile("d/e/f/deep", "deep\n");
  plan.addFile("a", "a\n");
  // Exactly three blocks with no rest, so a size of 4 * 512 set later is one block too many.
  plan.addFile("b", qnx4img::patternBytes(3 * 512, 4));
  plan.addFile("twice", "twice\n");
  // Two names for one inode, whose right link count is 2; several cases below bend this pair.
  plan.addHardLink("d/again", "twice");
  plan.addFile("a name of more than sixteen bytes", "mid\n");
  plan.addFile("d/" + longName('x'), "long\n");
  plan.addSymlink("d/link", "../a");
  plan.addFile("empty", "");
  // Forty entries make "d/e" large enough to be laid out in several runs. The files hold 0 to 39
  // bytes, so n0 is an empty one.
  for (int i = 0; i < 40; ++i)
    plan.addFile("d/e/n" + std::to_string(i), std::string(i, 'n'));
  return plan;
}

// The exit status tells three outcomes apart: 0 when nothing is damaged, 1 when there are
// findings, 2 when the source could not be checked at all.
CliRun check(const fs::path &image) { return runCli({"info", "--check", image.string()}); }

// The value of one "key: value" line of info's output, or "" when it has none.
std::string infoValue(const std::string &out, const std::string &key) {
  // The key must start the line and be followed by ": ", so "blocks" would not match the line
  // "blocks in all: ". The first match wins.
  for (const std::string &line : lines(out))
    if (line.rfind(key + ": ", 0) == 0)
      return line.substr(key.size() + 2);
  return "";
}

// The filesystem counts as many blocks as its source holds: none of them is
// cut off, and (for an image file) the file is exactly that long.
void expectWhole(const std::vector<std::string> &source, const fs::path &file = {}) {
  std::vector<std::string> args = source;
  // The source's last element names the filesystem and options come before it, so the command goes
  // in between: --drive, 0=disk, 0:1 becomes --drive, 0=disk, info, 0:1. The source must not be
  // empty, as end() - 1 would then be invalid.
  args.insert(args.end() - 1, "info");
  const CliRun info = runCli(args);
  // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  const std::string all = infoValue(info.out, "blocks in all");
  // Checked on its own, because two missing lines would both give "" and pass the comparison that
  // follows.
  EXPECT_NE(all, "") << info.out;
  EXPECT_EQ(infoValue(info.out, "source blocks"), all) << info.out;
  if (!file.empty()) {
    // Only for a file that holds nothing but the filesystem. The slots of the sample disk are
    // checked without it, since the disk holds more than one of them.
    EXPECT_EQ(std::to_string(fs::file_size(file)), std::to_string(std::stoull(all) * 512));
  }
}

TEST(Check, EveryBuilderImageIsClean) {
  TempDir dir;
  qnx4img::BuildOptions spare;
  spare.spareBlocks = 100;
  const struct {
    const char *label;
    ImagePlan plan;
    qnx4img::BuildOptions options;
  } cases[] = {
      {"empty", ImagePlan(), {}},
      {"one file", ImagePlan().addFile("f", "f\n"), {}},
      {"one run each", fullPlan(), {}},
      {"chains of extent blocks", fullPlan(), layoutOptions(2, 3, 0)},
      {"directories in runs", fullPlan(), layoutOptions(1, 1, 1)},
      {"free space", fullPlan(), spare},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    buildTo(dir / "fs.qfs", c.plan, c.options);
    const CliRun run = check(dir / "fs.qfs");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // One line means the summary alone: a note leaves the status at 0 but would add a line.
    EXPECT_EQ(lines(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.out.rfind("no findings: ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    expectWhole({dir / "fs.qfs"}, dir / "fs.qfs");
  }
  // The tool over a folder of one file, as a user runs it.
  fs::create_directories(dir / "one");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads the folder.
  std::ofstream(dir / "one/f", std::ios::binary) << "f\n";
  const CliRun made = runProgram(MKQNX4IMG, {dir / "one", dir / "one.qfs"});
  ASSERT_EQ(made.status, 0) << made.err;
  const CliRun one = check(dir / "one.qfs");
  EXPECT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(lines(one.out).size(), 1u) << one.out;
  expectWhole({dir / "one.qfs"}, dir / "one.qfs");
  // The bundled sample, as an image and as each filesystem of its disk.
  for (const std::string &source : {std::string(SAMPLE_IMAGE), std::string(SAMPLE_DISK) + "@63"}) {
    SCOPED_TRACE(source);
    // The number of lines is left open for the sample, so notes are allowed here; findings are
    // not.
    const CliRun run = runCli({"info", "--check", source});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("no findings: ", 0), 0u) << run.out;
  }
  expectWhole({SAMPLE_IMAGE}, SAMPLE_IMAGE);
  // The same disk reached by drive and slot instead of by a path with an offset. SAMPLE_DISK must
  // be a string literal, as it is joined to "0=" by the compiler.
  const CliRun slots = runCli({"--drive", "0=" SAMPLE_DISK, "info", "--check", "0:1"});
  EXPECT_EQ(slots.status, 0) << slots.out << slots.err;
  EXPECT_EQ(slots.out.rfind("no findings: ", 0), 0u) << slots.out;
  expectWhole({"--drive", "0=" SAMPLE_DISK, "0:0"});
  expectWhole({"--drive", "0=" SAMPLE_DISK, "0:1"});
}

struct Damage {
  const char *label;
  // Changes the image in place, finding its target through the layout, and returns false when it
  // could not; the test then stops instead of checking an image without the intended damage.
  std::function<bool(std::vector<std::uint8_t> &, const Layout &)> plant;
  std::vector<std::string> named; // each in one finding line
};

// The first block of a path's data, counted from 1. Paths are written without the leading slash,
// and "" is the root. at() throws for an unknown path or one without runs.
std::uint32_t firstBlock(const Layout &layout, const std::string &path) {
  return layout.entries.at(path).runs.at(0).first;
}

// The k-th block, from 0, of a file's chain of extent blocks. It throws when the chain is shorter,
// so it needs a layout that splits the file into many runs.
std::uint32_t extentBlock(const Layout &layout, const std::string &path, std::size_t k) {
  return layout.entries.at(path).extentBlocks.at(k);
}

TEST(Check, EachPlantedFaultIsNamedWithItsPaths) {
  TempDir dir;
  Layout layout;
  // Small runs give "d/big" a long chain of extent blocks, which many cases need. The layout must
  // be filled before the table is built, because some expected texts take block numbers from it.
  const auto clean = buildTo("", fullPlan(), layoutOptions(2, 3, 0), &layout);
  const std::string lng = "d/" + longName('x');
  const std::uint32_t aBlock = firstBlock(layout, "a");
  const Damage cases[] = {
      {"a used block free in the bitmap",
       [](auto &image, const Layout &l) {
         // The second block of b, so the check has to look past the start of a run.
         return damage::setBitmapBit(image, l, firstBlock(l, "b") + 1, false);
       },
       {"'/b': 1 of the blocks it uses is free in the bitmap"}},
      {"an extent block free in the bitmap",
       [](auto &image, const Layout &l) {
         // Extent blocks belong to the file as its data blocks do, so the bitmap must mark them
         // used too.
         return damage::setBitmapBit(image, l, extentBlock(l, "d/big", 1), false);
       },
       {"'/d/big': 1 of the blocks it uses is free in the bitmap (the first: block"}},
      {"a directory's block free in the bitmap",
       [](auto &image, const Layout &l) {
         // One fault, two findings: the block's bit is wrong, and the directory is not entered, so
         // what lies below it goes unread.
         return damage::setBitmapBit(image, l, firstBlock(l, "d/e"), false);
       },
       {"'/d/e': 1 of the blocks it uses is free",
        "cannot read directory '/d/e': the bitmap marks blocks of it free (damaged); not entered"}},
      {"two files cross-linked",
       [](auto &image, const Layout &l) {
         // The run covers three blocks from a's first, but a has only one, so the two share
         // exactly 1.
         return damage::setRun(image, l, "b", 0, firstBlock(l, "a"), 3);
       },
       {"'/a' and '/b' share 1 block (the first: block"}},
      {"a file on a directory's blocks",
       [](auto &image, const Layout &l) {
         return damage::setRun(image, l, "d/big", 0, firstBlock(l, "d/e/f"), 2);
       },
       {"'/d/e/f' and '/d/big' share"}},
      {"a file on the bitmap",
       [](auto &image, const Layout &l) { return damage::setRun(image, l, "a", 0, 3, 1); },
       {"'/.bitmap' and '/a' share 1 block (the first: block 3)"}},
      {"a file on the root block",
       [](auto &image, const Layout &l) { return damage::setRun(image, l, "a", 0, 2, 1); },
       {"the boot and root blocks and '/a' share 1 block (the first: block 2)"}},
      {"a run outside the filesystem",
       [](auto &image, const Layout &l) { return damage::setRun(image, l, "b", 0, 0x7FFFFF00, 3); },
       {"'/b': blocks 2147483392 to 2147483394 lie outside the filesystem's"}},
      {"a file's runs overlapping each other",
       [](auto &image, const Layout &l) {
         // The file's third run is laid over its first. Both are two blocks long, hence 2 blocks
         // used twice within one file, with no second path to name.
         return damage::setRun(image, l, "d/big", 2, firstBlock(l, "d/big"), 2);
       },
       {"'/d/big' uses 2 blocks twice"}},
      {"an extent block fewer",
       [](auto &image, const Layout &l) {
         // The second extent block says 2 extents instead of 3. The lost extent had two blocks, so
         // 101 extents become 100 and 201 blocks become 199: the extent count and the size both
         // disagree.
         return damage::setExtentBlockCount(image, l, "d/big", 2, 1);
       },
       {"'/d/big': its entry counts 101 extents, its extent blocks hold 100",
        "'/d/big': its size of 102409 bytes needs 201 blocks, its extents hold 199"}},
      {"no extent block signature",
       [](auto &image, const Layout &l) {
         return damage::breakExtentSignature(image, l, "d/big", 4);
       },
       {"'/d/big': extent block", "is no extent block (its signature is not IamXblk)"}},
      {"an extent block counting past 60",
       [](auto &image, const Layout &l) {
         // The block has room for 60 extents, so the count must be refused before it is used to
         // read entries.
         return damage::setExtentBlockCount(image, l, "d/big", 200, 0);
       },
       {"counts 200 extents, more than the 60 it holds"}},
      {"a chain of extent blocks that loops",
       [](auto &image, const Layout &l) { return damage::loopExtentChain(image, l, "d/big", 10); },
       {"'/d/big': its chain of extent blocks comes back to block"}},
      {"an extent block pointing back wrongly",
       [](auto &image, const Layout &l) {
         // Blocks count from 1, so the byte offset uses the number less one; the block it points
         // back to is stored 4 bytes in. The cast to 64 bits comes before the multiplication,
         // which could overflow 32 bits in a large image.
         return damage::put32(image, (std::uint64_t{extentBlock(l, "d/big", 3)} - 1) * 512 + 4, 7);
       },
       {"points back at block 7, not at block"}},
      {"a file's size past its blocks",
       [](auto &image, const Layout &l) { return damage::setSize(image, l, "b", 4 * 512); },
       {"'/b': its size of 2048 bytes needs 4 blocks, its extents hold 3"}},
      {"a directory's size not its blocks",
       [](auto &image, const Layout &l) { return damage::setSize(image, l, "d/e", 100); },
       {"'/d/e': its size is 100 bytes, its extents hold"}},
      {"a hard link's count",
       [](auto &image, const Layout &l) { return damage::setLinkCount(image, l, "twice", 3); },
       {"'/d/again', '/twice': link count 3, but 2 entries name the inode at block"}},
      {"a single file's count",
       [](auto &image, const Layout &l) { return damage::setLinkCount(image, l, "a", 2); },
       {"'/a': link count 2, but 1 entry names the inode at block"}},
      {"a directory's count",
       [](auto &image, const Layout &l) { return damage::setLinkCount(image, l, "d", 5); },
       {"'/d': its link count is 5, but it holds 1 subdirectory (3 expected)"}},
      {"the root's count below its subdirectories'",
       [](auto &image, const Layout &l) { return damage::setLinkCount(image, l, "", 2); },
       {"'/': its link count is 2, but it holds 1 subdirectory (3 expected)"}},
      {"a \"..\" naming another directory",
       [](auto &image, const Layout &l) {
         // The directory's ".." is made to name its own first block instead of the one that holds
         // its parent.
         return damage::setParentLink(image, l, "d/e/f", firstBlock(l, "d/e/f"), 0);
       },
       {"'/d/e/f': its \"..\" names block", "not its parent at block"}},
      {"a \"..\" naming the root",
       [](auto &image, const Layout &l) { return damage::setParentLink(image, l, "d/e", 2, 0); },
       {"'/d/e': its \"..\" names block 2 slot 0, not its parent at block"}},
      {"a link naming another inode entry",
       [lng](auto &image, const Layout &l) {
         // The link is moved to the inode of another file. That inode then has 2 names but counts
         // 1, and the one left behind has 1 name but counts 2, so both must be reported.
         const auto &a = l.entries.at("a name of more than sixteen bytes");
         return damage::setLinkIndex(image, l, "d/again", static_cast<std::uint8_t>(a.entrySlot)) &&
                damage::setLinkBlock(image, l, "d/again", a.entryBlock);
       },
       {"'/a name of more than sixteen bytes', '/d/again': link count 1, but 2 entries name",
        "'/twice': link count 2, but 1 entry names"}},
      {"a link to an entry of no links",
       [lng](auto &image, const Layout &l) { return damage::setLinkCount(image, l, lng, 0); },
       {"'/" + lng + "' is a link entry whose inode slot (block "}},
      {"a link to itself",
       [](auto &image, const Layout &l) {
         // The position of the link entry itself, not of the inode it leads to. A reader that
         // followed links without checking what they name would come back to the same entry.
         const auto &again = l.entries.at("d/again");
         return damage::setLinkIndex(image, l, "d/again",
                                     static_cast<std::uint8_t>(again.linkSlot)) &&
                damage::setLinkBlock(image, l, "d/again", again.linkBlock);
       },
       {"'/d/again' is a link entry whose inode slot (block " +
        std::to_string(layout.entries.at("d/again").linkBlock) + " slot " +
        std::to_string(layout.entries.at("d/again").linkSlot) + ") holds no live inode"}},
      {"a link to another link",
       [lng](auto &image, const Layout &l) {
         // The target is again a link entry, this time of another file. A link must lead straight
         // to an inode, so this is reported and not followed one step further.
         const auto &other = l.entries.at(lng);
         return damage::setLinkIndex(image, l, "d/again",
                                     static_cast<std::uint8_t>(other.linkSlot)) &&
                damage::setLinkBlock(image, l, "d/again", other.linkBlock);
       },
       {"'/d/again' is a link entry whose inode slot (block"}},
      {"an entry of /.inodes no directory names",
       [lng](auto &image, const Layout &l) { return damage::setLinkIndex(image, l, lng, 7); },
       {"'/.inodes' holds a live entry", "that no directory names"}},
      {"a mode of no type",
       [](auto &image, const Layout &l) { return damage::setMode(image, l, "a", 0644); },
       {"'/a': its mode 000644 names no type of file"}},
      {"a long-name record outside the filesystem",
       [lng](auto &image, const Layout &l) {
         // 0x7FFFFF00 is 2147483392, far past the end of the image. The file stays usable under
         // its short name, which the message has to say.
         return damage::setLongNameBlock(image, l, lng, 0x7FFFFF00);
       },
       {"its long-name record, block 2147483392, is damaged; it shows its short name"}},
      {"a long-name record on a block of another file",
       [lng](auto &image, const Layout &l) { return damage::setLongNameBlock(image, l, lng, 3); },
       {"its long-name record, block 3, is damaged"}},
      {"an image cut short",
       [aBlock](auto &image, const Layout &) {
         // Keeping aBlock - 1 blocks makes a's block the first one missing, as blocks count from
         // 1. Returning true lets the test go on, since the cut reports nothing here.
         damage::truncateBlocks(image, aBlock - 1);
         return true;
       },
       {"'/a': block " + std::to_string(aBlock) +
        " lies past the end of the source, cut short at " + std::to_string(aBlock - 1) +
        " blocks"}},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case, so that damage does not add up and the layout still describes
    // the image.
    auto image = clean;
    ASSERT_TRUE(c.plant(image, layout));
    writeImage(dir / "bad.qfs", image);
    const CliRun run = check(dir / "bad.qfs");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The texts are searched for anywhere in the output. One fault often causes further findings,
    // and those do not fail the test.
    for (const std::string &want : c.named)
      EXPECT_NE(run.out.find(want), std::string::npos) << want << "\n" << run.out;
    EXPECT_NE(run.out.find(" finding"), std::string::npos) << run.out;
  }
}

// A real QNX 4 system writes a root holding one subdirectory with link
// count 4: a root counting more than 2 + its subdirectories is a note, and
// the check stays clean.
TEST(Check, ARootCountingMoreLinksIsANote) {
  TempDir dir;
  Layout layout;
  const auto clean = buildTo("", fullPlan(), {}, &layout); // one subdirectory in the root: d
  const struct {
    const char *label;
    std::uint16_t links;
  } cases[] = {{"as QNX 4 writes it", 4}, {"far above", 9}};
  // Both counts are above the expected 3 and only give a note. The case with a root count of 2,
  // below it, is a finding in the test before.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    auto image = clean;
    ASSERT_TRUE(damage::setLinkCount(image, layout, "", c.links));
    writeImage(dir / "root.qfs", image);
    const CliRun run = check(dir / "root.qfs");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> out = lines(run.out);
    // An ASSERT, because the lines are indexed next: the note comes first and the summary last.
    ASSERT_EQ(out.size(), 2u) << run.out;
    EXPECT_EQ(out[0], "note: '/': its link count is " + std::to_string(c.links) +
                          ", above 2 + its 1 subdirectory (3); QNX 4 itself counts its root "
                          "higher, so it is no damage");
    EXPECT_EQ(out[1].rfind("no findings: ", 0), 0u) << run.out;
  }
}

TEST(Check, ASourceItCannotCheckExitsWithTwo) {
  TempDir dir;
  Layout layout;
  auto image = buildTo("", fullPlan(), {}, &layout);
  auto noBitmap = image;
  // Only the bitmap's own run is moved out of reach. The root can still be found, so the check
  // gets past that step and fails at reading /.bitmap.
  ASSERT_TRUE(damage::setRun(noBitmap, layout, ".bitmap", 0, 0x7FFFFF00, 1));
  const struct {
    const char *label;
    std::vector<std::uint8_t> bytes;
    const char *why;
  } cases[] = {
      {"zeros", std::vector<std::uint8_t>(64 * 512, 0), "holds no QNX4 root directory"},
      {"an unreadable bitmap", noBitmap, "cannot read /.bitmap"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    writeImage(dir / "image", c.bytes);
    const CliRun run = check(dir / "image");
    // 2 and not 1: without a root or a bitmap nothing can be said about damage, and a script can
    // tell this from findings.
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    // The reason is expected on the error output, whereas findings are looked for on the standard
    // output.
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
  }
  // Nothing creates this path in the fresh folder, so opening it fails; that counts as a source
  // that cannot be checked.
  const CliRun missing = check(dir / "nothing-here");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

} // namespace
} // namespace clitest
