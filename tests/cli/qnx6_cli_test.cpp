// QNX6 through the commands: images that mkqnx6img wrote from folders made
// here, read back by ls, cat, get and info as those folders.
#include "qnx6_tree.h"
#include "support.h"

#include <gtest/gtest.h>

#include "platform/host_files.h"
#include "qnx6/records.h"
#include "tools/qnx6img/image_builder.h"

#include <cstdio>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace clitest {
namespace {

// One format variant for the parameterised tests: the two values become options of mkqnx6img, and
// the label becomes part of the test's name.
struct Layout {
  const char *label;
  std::uint32_t blockSize;
  bool bigEndian;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in its messages; without
// it a failure would show the parameter as raw bytes.
void PrintTo(const Layout &c, std::ostream *os) { *os << c.label; }

// Each test builds its own folder and image, so nothing carries over from one test or variant to
// the next. The folder stays in place beside the image because the tests compare what they read
// with it.
class Qnx6Commands : public ::testing::TestWithParam<Layout> {
protected:
  // The folder and the image mkqnx6img makes of it.
  void SetUp() override {
    POSIX_ONLY("the folder holds a FIFO, symbolic links and mode bits");
    makeQnx6SourceTree(fs::path(m_dir / "src"));
    std::vector<std::string> args{"--block-size", std::to_string(GetParam().blockSize)};
    if (GetParam().bigEndian)
      args.push_back("--big-endian");
    args.push_back(m_dir / "src");
    args.push_back(m_image);
    const CliRun made = runProgram(MKQNX6IMG, args);
    // A fatal failure here keeps the test body from running, so a builder that fails is not
    // reported as a fault of the reader.
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // Must stay declared before m_image, whose initialiser uses it.
  TempDir m_dir;
  std::string m_image = m_dir / "fs.qnx6";
};

TEST_P(Qnx6Commands, RecursiveCopyGivesBackTheFolder) {
  // The target exists beforehand, and the contents of the image's root are expected directly in
  // it, with no folder in between.
  fs::create_directory(fs::path(m_dir / "out"));
  const CliRun into = runCli({"get", "-r", m_image, "/", m_dir / "out"});
  ASSERT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(into.err, "");
  expectSameTree(fs::path(m_dir / "out"), fs::path(m_dir / "src"));
  // What the tree comparison does not tell apart.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fs::path(m_dir / "out/pipe"))));
  // 0640 is the mode that the long listing shows for the same FIFO as "prw-r-----".
  EXPECT_EQ(fs::status(fs::path(m_dir / "out/pipe")).permissions(), fs::perms(0640));
  EXPECT_FALSE(fs::exists(fs::path(m_dir / "out/.boot")))
      << "the filesystem's own folder was copied";
}

TEST_P(Qnx6Commands, LongListingShowsEveryEntry) {
  const CliRun run = runCli({"ls", "-lR", m_image});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto listing = parseLongListing(run.out);
  struct Want {
    std::string path, mode;
    std::uint64_t size;
    std::string target;
  };
  // The size of a symbolic link is the length of its target: "../one" has 6 bytes and
  // "/etc/hostname" 13. The names of 27 and 28 bytes lie on both sides of the limit up to which
  // QNX6 keeps a name in the directory slot itself; longer ones are stored apart.
  const Want wants[] = {
      {"/pipe", "prw-r-----", 0, ""},
      {"/read-only", "-r--r--r--", 1, ""},
      {"/run-me", "-rwxr-xr-x", 10, ""},
      {"/" + kShortest27, "-rw-r--r--", 27, ""},
      {"/" + kLong28, "-rw-r--r--", 28, ""},
      {"/sub/" + kLong200, "-rw-r--r--", 200, ""},
      {"/sub/big", "-rw-r--r--", 300000, ""},
      {"/sub/rel-link", "lrwxrwxrwx", 6, "../one"},
      {"/abs-link", "lrwxrwxrwx", 13, "/etc/hostname"},
      {"/dangling", "lrwxrwxrwx", 7, "nowhere"},
      {"/sub/" + kLong28 + "/deeper/leaf", "-rw-r--r--", 3, ""},
  };
  for (const Want &want : wants) {
    // A find with a failure of its own lets the loop go on, so one run reports every missing path;
    // at() would throw and end the test at the first.
    auto it = listing.find(want.path);
    if (it == listing.end()) {
      ADD_FAILURE() << "not listed: " << want.path;
      continue;
    }
    EXPECT_EQ(it->second.mode, want.mode) << want.path;
    EXPECT_EQ(it->second.size, want.size) << want.path;
    EXPECT_EQ(it->second.target, want.target) << want.path;
  }
  // The count belongs to the inode, so both names of the file must show 2.
  EXPECT_EQ(listing.at("/one").links, 2u) << "a hard link's count";
  EXPECT_EQ(listing.at("/sub/one-again").links, 2u);
  // Directories are listed with a slash at the end, which is part of the key here and for
  // "/.boot/".
  EXPECT_EQ(listing.at("/private/").mode, "drwx------");
  EXPECT_EQ(listing.count("/.boot/"), 1u) << "ls shows the filesystem's own folder";
}

TEST_P(Qnx6Commands, CatGivesTheBytes) {
  // The elements are made std::string explicitly because a braced list in a range-for needs a
  // single element type; plain literals beside the concatenated name would not compile.
  for (const std::string &path :
       {std::string("/sub/big"), std::string("/past-direct"), "/sub/" + kLong200}) {
    const CliRun run = runCli({"cat", m_image, path});
    ASSERT_EQ(run.status, 0) << path << ": " << run.err;
    // The bytes are compared inside EXPECT_TRUE so that a mismatch prints the path and not up to
    // 300000 bytes of content. The leading slash is cut off because joining an absolute path would
    // drop the source folder in front of it.
    EXPECT_TRUE(run.out == readText(fs::path(m_dir / "src") / path.substr(1))) << path;
  }
}

TEST_P(Qnx6Commands, PreviousSnapshotIsTheFormattedTree) {
  // The builder's older superblock holds the tree as formatted: the root
  // with .boot alone; the option works before and after the command.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--snapshot", "previous", "ls", m_image},
        std::vector<std::string>{"ls", m_image, "--snapshot", "previous"}}) {
    const CliRun run = runCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "/.boot/\n");
  }
  // The active snapshot must find a path below /sub, and the previous one must miss /one, which
  // the active tree holds. Together they show that the option picks the tree and is not just
  // accepted.
  const CliRun active = runCli({"ls", "--snapshot", "active", m_image, "/sub/rel-link"});
  EXPECT_EQ(active.status, 0) << active.err;
  const CliRun gone = runCli({"cat", "--snapshot", "previous", m_image, "/one"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("no such file"), std::string::npos) << gone.err;
}

TEST_P(Qnx6Commands, CheckIsClean) {
  const CliRun run = runCli({"info", "--check", m_image});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // A clean check prints its summary line and nothing else, so a finding added beside it fails
  // here as well.
  EXPECT_EQ(lines(run.out).size(), 1u) << run.out;
  EXPECT_EQ(run.out.rfind("no findings: ", 0), 0u) << run.out;
}

// Four block sizes in both byte orders make eight variants, each run through all five tests above.
// The labels are plain letters and digits because GoogleTest accepts only those and underscores in
// a generated name.
INSTANTIATE_TEST_SUITE_P(
    ByteOrdersAndBlockSizes, Qnx6Commands,
    ::testing::Values(Layout{"le512", 512, false}, Layout{"le1024", 1024, false},
                      Layout{"le2048", 2048, false}, Layout{"le4096", 4096, false},
                      Layout{"be512", 512, true}, Layout{"be1024", 1024, true},
                      Layout{"be2048", 2048, true}, Layout{"be4096", 4096, true}),
    [](const auto &info) { return std::string(info.param.label); });

// What the reader reads past comes out as a warning; the command goes on
// and exits as it would without it.
TEST(Qnx6Warnings, ReadPastDamageIsToldOnStderr) {
  // 40 bytes are past the 27 that fit in a directory slot, so this name is stored apart and its
  // slot carries a checksum for the first case to damage.
  const std::string longName(40, 'L');
  qnx6img::ImagePlan plan;
  plan.addDirectory("dir").addFile("dir/a", "first").addFile("dir/b", "second");
  plan.addFile("dir/" + longName, "long");
  const struct {
    const char *name;
    std::string slot;
    std::function<void(qnx6::DirEntry &)> edit;
    std::string listed; // ls -R /dir then
    // The text starts with the quote that closes the image's path. The first case thus expects
    // "tarnwick-cli: warning: '", the path, and then "': /dir/", the long name and ": long-name
    // checksum".
    std::string warning;
  } cases[] = {
      {"long-name checksum wrong", "dir/" + longName,
       [](qnx6::DirEntry &e) { e.longChecksum ^= 1; }, "/dir/" + longName + "\n/dir/a\n/dir/b\n",
       "': /dir/" + longName + ": long-name checksum"},
      {"name holding a slash", "dir/a",
       [](qnx6::DirEntry &e) {
         // Name and length are separate fields of the slot, so both are set: "x/y" has 3 bytes.
         // Unlike the entry with the wrong checksum, which stays listed, this one drops out of the
         // listing.
         e.name = "x/y";
         e.length = 3;
       },
       "/dir/" + longName + "\n/dir/b\n", "': /dir: slot "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> image;
    qnx6img::Layout layout;
    std::string error;
    // The image is built anew for each case, so the damage of one does not reach the next.
    ASSERT_TRUE(qnx6img::buildImage(plan, {}, image, &layout, &error)) << error;
    ASSERT_TRUE(qnx6img::damage::editSlot(image, layout, c.slot, c.edit));
    TempDir dir;
    const std::string path = dir / "fs.qnx6";
    writeImage(path, image);
    const CliRun run = runCli({"ls", "-R", path, "/dir"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.listed);
    // rfind with position 0 tests for a prefix: it can match only at the start, so 0 means that
    // the output begins with the text.
    EXPECT_EQ(run.err.rfind("tarnwick-cli: warning: '" + path + c.warning, 0), 0u) << run.err;
    EXPECT_EQ(lines(run.err).size(), 1u) << "told once: " << run.err;
  }
}

// Builds an image in the given byte order with the other options at their defaults. The layout is
// optional because only callers that damage the image afterwards need to know where its parts lie.
std::vector<std::uint8_t> qnx6Image(const qnx6img::ImagePlan &plan, bool bigEndian,
                                    qnx6img::Layout *layout = nullptr) {
  qnx6img::BuildOptions options;
  options.bigEndian = bigEndian;
  std::vector<std::uint8_t> image;
  std::string error;
  // EXPECT and not ASSERT, because the function returns a value; after a failed build the caller
  // goes on with whatever image holds.
  EXPECT_TRUE(qnx6img::buildImage(plan, options, image, layout, &error)) << error;
  return image;
}

// scan --deep: a QNX6 filesystem found by its superblock #1 at 0x2000 of a
// start and confirmed by #2; the type and table do not matter, nor does the
// magic alone.
TEST(Qnx6DeepScan, FoundByBothSuperblocksWhateverTheTableSays) {
  TempDir dir;
  qnx6img::ImagePlan plan;
  plan.addDirectory("d").addFile("d/f", std::string(5000, 'f'));
  qnx6img::Layout layout;
  const auto little = qnx6Image(plan, false, &layout);
  const auto big = qnx6Image(plan, true);
  auto noSecond = little;
  // The index counts from 0 while messages count from 1: 1 breaks superblock #2, and 0, two lines
  // on, breaks #1.
  ASSERT_TRUE(qnx6img::damage::breakSuperblockChecksum(noSecond, layout, 1));
  auto noFirst = little;
  ASSERT_TRUE(qnx6img::damage::breakSuperblockChecksum(noFirst, layout, 0));
  // This one length is expected for both byte orders, which holds only while the two images of the
  // same plan come out equally long.
  const std::uint64_t sectors = little.size() / 512;

  std::vector<qnx4img::PartitionPlan> slots(3);
  slots[0].image = little;
  slots[0].type = 177;
  // Neither 1001 nor 4095 is a multiple of 8 or even of 2, so a search that looks only at aligned
  // starts would miss both filesystems.
  slots[0].firstSector = 1001;
  slots[1].image = big;
  slots[1].type = 12; // a table that does not say
  slots[1].firstSector = 4095;
  // This slot has a QNX6 type and an intact first superblock, yet sector 9000 is missing from the
  // expected results: without a valid second superblock it does not count as found.
  slots[2].image = noSecond;
  slots[2].type = 178;
  slots[2].firstSector = 9000;
  const auto disk = qnx4img::buildDisk(slots);
  auto zeroed = disk;
  // Clears the whole first sector and the partition table with it, so the same two results can
  // come only from the contents of the disk.
  std::fill(zeroed.begin(), zeroed.begin() + 512, 0);

  const struct {
    const char *label;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> sectors;
  } cases[] = {
      {"disk", disk, {1001, 4095}},        {"disk, table zeroed", zeroed, {1001, 4095}},
      {"partition image", little, {0}},    {"big-endian partition image", big, {0}},
      {"superblock #2 bad", noSecond, {}}, {"superblock #1 bad", noFirst, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    writeImage(dir / "image", c.bytes);
    const CliRun run = runCli({"scan", "--deep", dir / "image"});
    std::vector<std::string> want;
    // Sizes are expected in units of 512 bytes, whatever block size the filesystem itself uses.
    // For the first slot the line begins "image@1001 first sector 1001", with the directory in
    // front.
    for (std::uint64_t sector : c.sectors)
      want.push_back(dir / "image" + "@" + std::to_string(sector) + " first sector " +
                     std::to_string(sector) + ", " + std::to_string(sectors) + " blocks (" +
                     std::to_string(sectors * 512) +
                     " bytes), QNX6, sure: superblocks #1 and #2 agree");
    EXPECT_EQ(lines(run.out), want);
    // Finding nothing is no failure: the status stays 0 and only stderr says so.
    EXPECT_EQ(run.status, 0) << run.err;
    if (want.empty()) {
      EXPECT_NE(run.err.find("no QNX4 or QNX6 filesystem found"), std::string::npos) << run.err;
    }
  }
  // The loop left its last image, the one with a bad first superblock, under this name, so the
  // disk without a table is written again before it is read.
  writeImage(dir / "image", zeroed);
  for (const char *at : {"@1001", "@4095"}) {
    // The "@sector" form that scan prints is itself a source, and it must open where no table
    // leads to the filesystem.
    const CliRun got = runCli({"cat", dir / "image" + at, "/d/f"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, std::string(5000, 'f'));
  }
}

// scan names QNX6 partitions by their type, each a SOURCE to read.
TEST(Qnx6Scan, TypesNameQnx6AndTheSlotReads) {
  TempDir dir;
  qnx6img::ImagePlan plan;
  plan.addFile("f", "on QNX6");
  std::vector<qnx4img::PartitionPlan> slots(3);
  const std::uint8_t types[] = {177, 178, 179};
  for (int i = 0; i < 3; ++i) {
    // Only the middle image is big-endian, so the byte order has to be read from the filesystem
    // and cannot follow from the partition type.
    slots[i].image = qnx6Image(plan, i == 1);
    slots[i].type = types[i];
  }
  writeImage(dir / "disk", qnx4img::buildDisk(slots));
  const std::string drive = "0=" + dir / "disk";
  const CliRun scan = runCli({"--drive", drive, "scan"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const auto found = lines(scan.out);
  ASSERT_EQ(found.size(), 3u) << scan.out;
  for (int i = 0; i < 3; ++i) {
    // Only the start of the line is compared: this test sets no first sectors, so the positions
    // are left to buildDisk.
    EXPECT_EQ(found[i].rfind(std::to_string(0) + ":" + std::to_string(i) + " type " +
                                 std::to_string(types[i]),
                             0),
              0u)
        << found[i];
    // The length is tested first because size() - 6 would wrap around on a shorter line and make
    // substr throw.
    EXPECT_TRUE(found[i].size() > 6 && found[i].substr(found[i].size() - 6) == ": QNX6")
        << found[i];
    const CliRun cat = runCli({"--drive", drive, "cat", "0:" + std::to_string(i), "/f"});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, "on QNX6");
  }
}

// info shows both superblocks, which is active and which one's trees it
// shows; a bad one is named with its fault and the other read.
TEST(Qnx6Info, BothSuperblocksTheActiveOneAndTheBadOne) {
  qnx6img::ImagePlan plan;
  plan.addFile("f", "x").mtime(1700000000);
  qnx6img::Layout layout;
  qnx6img::BuildOptions options;
  // The format time and the file's time are the same fixed second, 2023-11-14T22:13:20Z, so both
  // times in t are known in advance and do not depend on the clock.
  options.formatTime = 1700000000;
  std::vector<std::uint8_t> built;
  std::string error;
  ASSERT_TRUE(qnx6img::buildImage(plan, options, built, &layout, &error)) << error;
  char second[32];
  // The second superblock's place depends on the size of the image, so it is taken from the
  // layout; only the first stands at the fixed 0x2000. The cast makes the argument fit %llx
  // whatever type the offset has on this platform.
  std::snprintf(second, sizeof second, "0x%llx",
                static_cast<unsigned long long>(layout.superblockOffset[1]));
  const std::string t = "formatted 2023-11-14T22:13:20Z, written 2023-11-14T22:13:20Z";
  // The higher serial is active, so #2 normally wins and #1 is the previous snapshot. With either
  // one bad, the other becomes active and no previous snapshot is left, which is why the last case
  // fails. The expected lines are prefixes: "bad (" stops before the reason.
  const struct {
    const char *name;
    int broken; // -1: none
    std::string snapshot;
    std::string first, secondLine;
    int status;
  } cases[] = {
      {"as built", -1, "active", "superblock #1: at 0x2000, serial 1, " + t + ", previous snapshot",
       std::string("superblock #2: at ") + second + ", serial 2, " + t + ", active, shown", 0},
      {"previous", -1, "previous",
       "superblock #1: at 0x2000, serial 1, " + t + ", previous snapshot, shown",
       std::string("superblock #2: at ") + second + ", serial 2, " + t + ", active", 0},
      {"#1 bad", 0, "active", "superblock #1: at 0x2000, bad (",
       std::string("superblock #2: at ") + second + ", serial 2, " + t + ", active, shown", 0},
      {"#2 bad", 1, "active", "superblock #1: at 0x2000, serial 1, " + t + ", active, shown",
       std::string("superblock #2: at ") + second + ", bad (", 0},
      {"#2 bad, previous asked", 1, "previous", "", "", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto image = built;
    if (c.broken >= 0) {
      ASSERT_TRUE(qnx6img::damage::breakSuperblockChecksum(image, layout, c.broken));
    }
    TempDir dir;
    writeImage(dir / "fs", image);
    const CliRun run = runCli({"info", "--snapshot", c.snapshot, dir / "fs"});
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("no previous snapshot"), std::string::npos) << run.err;
      continue;
    }
    const auto out = lines(run.out);
    // Gives the first line that begins with head, or an empty string if there is none, so a
    // missing line fails the comparison below instead of ending the test.
    const auto starting = [&](const std::string &head) {
      for (const std::string &line : out)
        if (line.rfind(head, 0) == 0)
          return line;
      return std::string();
    };
    EXPECT_EQ(starting("format: "), "format: QNX6, little endian");
    EXPECT_EQ(starting("superblock #1: ").rfind(c.first, 0), 0u) << run.out;
    EXPECT_EQ(starting("superblock #2: ").rfind(c.secondLine, 0), 0u) << run.out;
    // The bad one is a warning too, the command's status unchanged.
    EXPECT_EQ(run.err.find("warning: ") != std::string::npos, c.broken >= 0) << run.err;
  }
}

// info --check names each planted fault; builder images with indirect
// levels and fragments are clean.
TEST(Qnx6Check, NamesEachPlantedFault) {
  qnx6img::ImagePlan plan;
  // The sizes matter: the cases below take the second block of dir/a and clear the second pointer
  // of b, so both files must span more than one block.
  plan.addDirectory("dir").addFile("dir/a", std::string(3000, 'a'));
  plan.addFile("b", std::string(2000, 'b')).addFile("dir/" + std::string(40, 'L'), "long");
  qnx6img::BuildOptions options;
  // The cases that mark a free block as used take the last two blocks of the image, so these must
  // be free in the image as built.
  options.spareBlocks = 40;
  options.fragment = true;
  // Gives dir/a indirect blocks, which the case of a block pointing at itself needs.
  options.levels["dir/a"] = 2;
  qnx6img::Layout layout;
  std::vector<std::uint8_t> built;
  std::string error;
  ASSERT_TRUE(qnx6img::buildImage(plan, options, built, &layout, &error)) << error;
  using Image = std::vector<std::uint8_t>;
  namespace damage = qnx6img::damage;
  // Block b's bit in the bitmap of superblock which.
  const auto flipBit = [&layout](Image &i, int which, std::uint32_t b) {
    // The bitmap is found through the chosen superblock, so index 1 reaches the active snapshot's
    // bitmap and 0 the previous one's. If the superblock does not decode, false is returned and
    // the ASSERT on the patch stops the test.
    const auto sb = qnx6::Superblock::decode(&i[layout.superblockOffset[which]]);
    if (!sb)
      return false;
    // Block 13 is bit 5 of byte 1. XOR serves both directions, making a used block free and a free
    // one used. Only the bitmap's first block is reached, so b must be below blockSize * 8.
    i[qnx6::blockOffset(sb->bitmap.pointers[0], layout.blockSize) + b / 8] ^=
        static_cast<std::uint8_t>(1u << (b % 8));
    return true;
  };
  const std::uint32_t aBlock = layout.entries.at("dir/a").blocks.at(1);
  const struct {
    const char *name;
    std::function<bool(Image &)> patch;
    std::string finding;
  } cases[] = {
      {"as built", [](Image &) { return true; }, ""},
      {"a file's link count",
       [&](Image &i) {
         return damage::editInode(i, layout, "b", [](qnx6::Inode &n) { n.links = 2; });
       },
       "'/b': its link count is 2, but 1 names lead to it"},
      {"a directory's link count",
       [&](Image &i) {
         // A directory is expected to have 2 links plus one for each directory in it; this one
         // holds only files, so 3 is one too many.
         return damage::editInode(i, layout, "dir", [](qnx6::Inode &n) { n.links = 3; });
       },
       "'/dir': its link count is 3, but it holds 0 directories (2 expected)"},
      {"a used block free in the bitmap", [&](Image &i) { return flipBit(i, 1, aBlock); },
       "'/dir/a' uses block " + std::to_string(aBlock) + ", free in the bitmap"},
      {"a free block in use in the bitmap",
       [&](Image &i) { return flipBit(i, 1, layout.numBlocks - 1); },
       "block " + std::to_string(layout.numBlocks - 1) +
           " in use in the bitmap, but no tree holds it"},
      {"two files on one block",
       [&](Image &i) {
         // Pointing b at a block of dir/a also leaves b's former first block without an owner, so
         // this patch can cause more than one finding; the case asks only for the shared block.
         return damage::editInode(i, layout, "b", [&](qnx6::Inode &n) { n.pointers[0] = aBlock; });
       },
       "and '/dir/a' share block " + std::to_string(aBlock)},
      {"the free-block count",
       [&](Image &i) {
         return damage::editSuperblock(i, layout, 1, [](qnx6::Superblock &s) { ++s.freeBlocks; });
       },
       "the superblock counts "},
      {"the free-inode count",
       [&](Image &i) {
         return damage::editSuperblock(i, layout, 1, [](qnx6::Superblock &s) { ++s.freeInodes; });
       },
       "free inodes, the trees use"},
      {"the previous snapshot's bitmap",
       [&](Image &i) { return flipBit(i, 0, layout.numBlocks - 2); },
       "previous snapshot: block " + std::to_string(layout.numBlocks - 2) +
           " in use in the bitmap, but no tree holds it"},
      {"a long-name checksum",
       [&](Image &i) {
         return damage::editSlot(i, layout, "dir/" + std::string(40, 'L'),
                                 [](qnx6::DirEntry &e) { e.longChecksum ^= 1; });
       },
       "long-name checksum"},
      // What the reader's own checks meet on the walk, each named there.
      {"a file's pointer past the last block",
       [&](Image &i) {
         // Blocks count from 0, so numBlocks - 1 is the last valid one and this pointer lies well
         // outside the image.
         return damage::editInode(i, layout, "b",
                                  [&](qnx6::Inode &n) { n.pointers[0] = layout.numBlocks + 5; });
       },
       "'/b': its blocks cannot be read: "},
      {"a hole inside a file's size",
       [&](Image &i) {
         // The file's size stays at 2000 bytes, so the cleared pointer still lies within it and
         // cannot pass as the unused rest of the list.
         return damage::editInode(i, layout, "b",
                                  [](qnx6::Inode &n) { n.pointers[1] = qnx6::kUnusedPointer; });
       },
       "'/b': its blocks cannot be read: "},
      {"an indirect block pointing at itself",
       [&](Image &i) {
         return damage::setIndirectPointer(i, layout, "dir/a", 0, 0,
                                           layout.entries.at("dir/a").indirectBlocks.at(0));
       },
       "'/dir/a': its blocks cannot be read: "},
      {"a slot naming its own directory",
       [&](Image &i) {
         // Turns the entry into a way back to the directory that holds it. The walk has to notice
         // this, or it would descend through the same directory without end.
         return damage::editSlot(i, layout, "dir/a", [&](qnx6::DirEntry &e) {
           e.inode = layout.entries.at("dir").inode;
         });
       },
       "'/dir/a' names the directory '/dir' again"},
      {"a slot naming an inode past the count",
       [&](Image &i) {
         // Inode numbers start at 1, so numInodes is still valid and this is the first number past
         // the end.
         return damage::editSlot(i, layout, "b",
                                 [&](qnx6::DirEntry &e) { e.inode = layout.numInodes + 1; });
       },
       "'/' cannot be listed: "},
      {"a name holding a slash",
       [&](Image &i) {
         return damage::editSlot(i, layout, "b", [](qnx6::DirEntry &e) {
           e.name = "x/y";
           e.length = 3;
         });
       },
       "skipped"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Image image = built;
    // Each patch reports whether it took hold; without this check, damage that was never planted
    // would look like a checker that misses it.
    ASSERT_TRUE(c.patch(image));
    TempDir dir;
    writeImage(dir / "fs", image);
    const CliRun run = runCli({"info", "--check", dir / "fs"});
    if (c.finding.empty()) {
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(run.out.rfind("no findings: ", 0), 0u) << run.out;
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // A substring is enough because one planted fault may bring further findings with it, and
    // their order is not part of this test.
    EXPECT_NE(run.out.find(c.finding), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" finding"), std::string::npos) << run.out;
  }
}

// The sample disk's third partition gives back the folder it was made of.
TEST(Qnx6Sample, ThirdPartitionOfTheSampleDiskIsItsFolder) {
  if (!fs::exists(SAMPLE_DISK))
    GTEST_SKIP() << "no sample disk in this build";
  const std::vector<std::string> drive{"--drive", "0=" SAMPLE_DISK};
  const CliRun scan = runCli({"--drive", "0=" SAMPLE_DISK, "scan"});
  // Slots count from 0, so 0:2 is the third partition. The space after 177 keeps a longer number
  // from matching.
  EXPECT_NE(scan.out.find("0:2 type 177 "), std::string::npos) << scan.out;
  const CliRun check = runCli({"--drive", "0=" SAMPLE_DISK, "info", "--check", "0:2"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  TempDir dir;
  fs::create_directory(fs::path(dir / "out"));
  const CliRun get = runCli({"--drive", "0=" SAMPLE_DISK, "get", "-r", "0:2", "/", dir / "out"});
#ifdef _WIN32
  // Windows makes no symbolic links: the sample's one is reported.
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.err.find("symbolic links are not made on Windows"), std::string::npos) << get.err;
  expectSameTree(fs::path(dir / "out"), SAMPLE_QNX6_TREE, {"boot.log"});
#else
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.err, "");
  expectSameTree(fs::path(dir / "out"), SAMPLE_QNX6_TREE);
#endif
}

// The filesystem here is QNX4. Asking for its previous snapshot is an error of status 1, while
// "active" is accepted because it names the state that is read anyway. A word that is neither of
// the two is a usage error with status 2.
TEST(Qnx6Snapshot, OptionRefusedWhereNoSnapshotIsKept) {
  TempDir dir;
  const std::string image = dir / "plain.qfs";
  qnx4img::ImagePlan plan;
  plan.addFile("a", "x");
  buildTo(image, plan);
  const struct {
    std::vector<std::string> args;
    int status;
    const char *err;
  } cases[] = {
      {{"ls", "--snapshot", "previous", image}, 1, "keeps no previous snapshot"},
      {{"info", "--snapshot", "previous", image}, 1, "keeps no previous snapshot"},
      {{"ls", "--snapshot", "active", image}, 0, ""},
      {{"ls", "--snapshot", "older", image}, 2, "--snapshot"},
  };
  for (const auto &c : cases) {
    const CliRun run = runCli(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[2] << ": " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

} // namespace
} // namespace clitest
