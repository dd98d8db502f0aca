// Where a built image puts its entries, checked slot by slot.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using buildertest::Image;
using buildertest::nameOf;
using buildertest::Slot;
using testsupport::buildImage;

// These tests build images and check where everything lands, by reading blocks and directory slots
// back through Image and comparing them with the expected places or with the Layout the builder
// reports. samplePlan() supplies a shared tree with names at the length limits, a hard link, a
// symbolic link and an empty file. The first tests go through the fixed blocks, the root's
// entries, subdirectories and the two ways long names are stored. The later ones cover attributes,
// the bitmap, placements and spare room in directories. Blocks are numbered from 1 throughout.
const std::string kName16 = "sixteen_chars_ok";                                 // 16
const std::string kName17 = "seventeen_chars_x";                                // 17
// An inode entry in a directory holds names up to 16 bytes. From 17 the name moves to a link
// entry, which holds up to 48. The three names sit on those limits.
const std::string kName48 = "forty_eight_characters_long_name_for_the_slot_48"; // 48

// The tests count on details of this tree: the order in the root, two directories in it, the
// subdirectory of etc and the exact attributes. A new entry here can change link counts, slot
// numbers and the number of free blocks expected below.
qnx4img::ImagePlan samplePlan() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("etc").mtime(1000);
  plan.addDirectory("etc/config");
  plan.addFile("etc/config/sysinit.1", "export TZ=utc\n").owner(7, 8).mtime(123456789);
  plan.addFile("etc/" + kName16, "16");
  plan.addFile("etc/" + kName17, "17");
  plan.addFile("etc/" + kName48, "48");
  plan.addFile("etc/empty", "");
  plan.addSymlink("etc/rc", "config/sysinit.1");
  plan.addDirectory("home");
  plan.addFile("home/calib.dat", std::string(700, 'c'), 0600);
  // The file has a short name, so this second name is the only reason its inode entry moves to
  // .inodes.
  plan.addHardLink("etc/calib", "home/calib.dat");
  plan.root.perm = 0775;
  plan.root.uid = 3;
  plan.root.mtime = 42;
  return plan;
}

TEST(Layout, BootBlockIsZeroAndRootBlockHoldsTheSystemEntries) {
  qnx4img::Layout layout;
  auto bytes = buildImage(samplePlan(), {}, &layout);
  Image img(bytes);
  // Block 1 is the boot block and block 2 holds the system's own inode entries.
  EXPECT_TRUE(std::all_of(img.block(1), img.block(1) + 512, [](auto b) { return b == 0; }));
  const char *names[] = {"/", ".inodes", ".boot", ".altboot"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    qnx4::InodeEntry e = img.inodeAt(2, i);
    EXPECT_EQ(nameOf(e.fileName, 16), names[i]);
    // The four are inode entries themselves, not links to entries elsewhere.
    EXPECT_EQ(e.status & qnx4::kStatusLink, 0);
    EXPECT_NE(e.linkCount, 0);
    EXPECT_EQ(e.mode & 0xF000, i == 0 ? qnx4::kModeDirectory : qnx4::kModeRegular);
  }
  // .boot and .altboot have an entry but no data: size 0, no extents and first block 0.
  for (std::uint32_t i = 2; i < 4; ++i) {
    EXPECT_EQ(img.inodeAt(2, i).size, 0u);
    EXPECT_EQ(img.inodeAt(2, i).firstExtent.firstBlock, 0u);
    EXPECT_EQ(img.inodeAt(2, i).extentCount, 0);
  }
  // Four entries of 64 bytes fill the first 256 bytes; the rest of the block stays zero.
  EXPECT_TRUE(std::all_of(img.block(2) + 256, img.block(2) + 512, [](auto b) { return b == 0; }));
  // The root's data starts past the bitmap.
  EXPECT_EQ(img.root().firstExtent.firstBlock, 3 + layout.bitmapBlocks);
  // The last block number is also the number of blocks, as counting starts at 1.
  EXPECT_EQ(bytes.size(), std::size_t{layout.totalBlocks} * 512);
}

TEST(Layout, RootDirectoryStartsWithItsFixedEntries) {
  auto bytes = buildImage(samplePlan());
  Image img(bytes);
  std::vector<Slot> slots = img.list(img.root());
  // Six fixed entries come first, then etc and home; the checks below index up to slot 7.
  ASSERT_GE(slots.size(), 8u);
  struct Want {
    const char *name;
    bool link;
    // For a link these are the block and slot of the inode entry it leads to, here the four in
    // block 2. The zeros for .bitmap are not compared, since its inode entry stands in the
    // directory itself.
    std::uint32_t block, index;
  } want[] = {{".", true, 2, 0},       {"..", true, 2, 0},    {".bitmap", false, 0, 0},
              {".inodes", true, 2, 1}, {".boot", true, 2, 2}, {".altboot", true, 2, 3}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(slots[i].name, want[i].name);
    EXPECT_EQ(slots[i].link, want[i].link);
    if (want[i].link) {
      EXPECT_EQ(slots[i].asLink.inodeBlock, want[i].block);
      EXPECT_EQ(slots[i].asLink.inodeIndex, want[i].index);
    }
  }
  // The bitmap starts right after the boot block and the root block.
  EXPECT_EQ(slots[2].inode.firstExtent.firstBlock, 3u);
  EXPECT_EQ(slots[6].name, "etc");
  EXPECT_EQ(slots[7].name, "home");
  // The root's own entry "/" is found in block 2 only. In the listing the root appears as "." and
  // "..".
  for (const Slot &s : slots)
    EXPECT_NE(s.name, "/");
}

TEST(Layout, SubdirectoriesAreLinksToTheirOwnDotEntry) {
  auto bytes = buildImage(samplePlan());
  Image img(bytes);
  qnx4::InodeEntry root = img.root();
  // A directory counts two links of its own and one more for the ".." of each subdirectory.
  EXPECT_EQ(root.linkCount, 2 + 2); // etc, home
  struct Case {
    std::string path;
    // The block of the parent's own inode entry: block 2 for entries of the root, and for
    // etc/config the block where etc keeps its "." entry.
    std::uint32_t parentBlock;
    std::uint16_t links;
  } cases[] = {{"etc", 2, 3}, {"etc/config", img.find("etc").asLink.inodeBlock, 2}, {"home", 2, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Slot named = img.find(c.path);
    ASSERT_TRUE(named.link);
    // The name in the parent leads to slot 0 of the directory's first block, where "." is.
    EXPECT_EQ(named.asLink.inodeIndex, 0);
    std::vector<Slot> own = img.list(named.inode);
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own[0].name, ".");
    // Here "." is the real inode entry of the directory, not a link. In the root it is a link,
    // because the root's entry is in block 2.
    EXPECT_FALSE(own[0].link);
    EXPECT_EQ(own[0].block, named.asLink.inodeBlock);
    EXPECT_EQ(own[0].index, 0u);
    EXPECT_EQ(own[0].inode.mode & 0xF000, qnx4::kModeDirectory);
    EXPECT_EQ(own[0].inode.linkCount, c.links);
    // A directory's size counts whole blocks, with unused slots included.
    EXPECT_EQ(own[0].inode.size, own[0].inode.firstExtent.blockCount * 512);
    EXPECT_EQ(own[1].name, "..");
    ASSERT_TRUE(own[1].link);
    EXPECT_EQ(own[1].asLink.inodeBlock, c.parentBlock);
    EXPECT_EQ(own[1].asLink.inodeIndex, 0);
  }
}

TEST(Layout, LongNamesAndHardLinksGoThroughTheInodesFile) {
  auto bytes = buildImage(samplePlan());
  Image img(bytes);
  qnx4::InodeEntry inodes = img.inodeAt(2, 1);
  std::uint32_t first = inodes.firstExtent.firstBlock;
  // The first slot of .inodes carries this mark where an entry has its name. Its link count is 0,
  // so it stands for no file.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(img.block(first)), 16), "IamTHE.inodeFILE");
  EXPECT_EQ(img.inodeAt(first, 0).linkCount, 0);
  // Only the first extent is looked at, which is enough while .inodes is one run; the upper end is
  // exclusive.
  auto inInodes = [&](const Slot &s) {
    return s.link && s.asLink.inodeBlock >= first &&
           s.asLink.inodeBlock < first + inodes.firstExtent.blockCount;
  };
  struct Case {
    std::string path;
    // True for a name over 16 bytes and for a file with more than one name. home/calib.dat is
    // short but goes there because of its hard link.
    bool viaInodes;
    std::string data;
  } cases[] = {{"etc/" + kName16, false, "16"},
               {"etc/" + kName17, true, "17"},
               {"etc/" + kName48, true, "48"},
               {"etc/config/sysinit.1", false, "export TZ=utc\n"},
               {"home/calib.dat", true, std::string(700, 'c')},
               {"etc/calib", true, std::string(700, 'c')}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Slot s = img.find(c.path);
    // find() gives the name stored in the directory slot, which for a link is the full name and
    // not what the inode entry holds.
    EXPECT_EQ(s.name, c.path.substr(c.path.rfind('/') + 1));
    EXPECT_EQ(inInodes(s), c.viaInodes);
    EXPECT_EQ(s.inode.status & 0x01, 1);
    EXPECT_EQ(img.data(s.inode), c.data);
  }
  Slot a = img.find("home/calib.dat"), b = img.find("etc/calib");
  // Both names lead to the same slot of .inodes, so data and attributes exist once and the link
  // count is 2.
  EXPECT_EQ(a.asLink.inodeBlock, b.asLink.inodeBlock);
  EXPECT_EQ(a.asLink.inodeIndex, b.asLink.inodeIndex);
  EXPECT_EQ(a.inode.linkCount, 2);
  EXPECT_EQ(a.inode.mode, qnx4::kModeRegular | 0600);
  // A long name needs a link entry too, but it is still one name, so the count stays 1.
  EXPECT_EQ(img.find("etc/" + kName17).inode.linkCount, 1);
}

// As a real QNX 4 system writes them: /.longfilenames, an inode entry of the
// root after .altboot, one record a block; the link holds the name's first 34
// bytes, "~", the record's block in 8 hex digits and the extension, and the
// record's block in its bytes 53..56.
TEST(Layout, NamesPast48BytesGoThroughTheLongFileNamesFile) {
  const std::string longFile = std::string(40, 'f') + "_calibration.txt"; // 56 bytes
  const std::string longDir = std::string(300, 'd');
  // The longest name that can be stored; 506 bytes are refused.
  const std::string longest = std::string(500, 'x') + ".data"; // 505 bytes
  qnx4img::ImagePlan plan;
  plan.addFile(longFile, "file");
  plan.addDirectory(longDir);
  plan.addFile(longDir + "/" + longest, "deep");
  // Seven bytes, short enough for an inode entry in the directory, so it shows that high bytes
  // alone do not call for a record.
  plan.addFile("M\xC3\xA4rz_\xE9", "high bytes as they come");
  qnx4img::Layout layout;
  auto bytes = buildImage(plan, {}, &layout);
  Image img(bytes);
  std::vector<Slot> slots = img.list(img.root());
  ASSERT_GE(slots.size(), 7u);
  // It takes the slot right after the six fixed entries, ahead of the plan's own.
  EXPECT_EQ(slots[6].name, ".longfilenames");
  EXPECT_FALSE(slots[6].link);
  EXPECT_EQ(slots[6].inode.mode, qnx4::kModeRegular | 0444);
  // Three names are past 48 bytes, and each record takes a whole block.
  EXPECT_EQ(slots[6].inode.size, 3u * 512);
  const std::vector<qnx4::Extent> runs = img.runs(slots[6].inode);
  // With a single run the range check in the loop below needs to look at runs[0] only.
  ASSERT_EQ(runs.size(), 1u);

  struct Case {
    std::string path, name;
    const char *extension;
  } cases[] = {{longFile, longFile, ".txt"},
               {longDir, longDir, ""},
               {longDir + "/" + longest, longest, ".data"}};
  std::vector<std::uint32_t> records;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    const Slot s = img.find(c.path);
    const std::uint32_t record = layout.entries.at(c.path).longNameBlock;
    ASSERT_GE(record, runs[0].firstBlock);
    ASSERT_LT(record, runs[0].firstBlock + runs[0].blockCount);
    EXPECT_TRUE(img.blockUsed(record));
    records.push_back(record);
    char digits[16];
    // The tilde, eight digits and the closing NUL take 10 of the 16 bytes.
    std::snprintf(digits, sizeof digits, "~%08x", record);
    // The stored name is 34 + 1 + 8 bytes plus the extension. With ".data" that makes 48, exactly
    // what a link entry can hold; for the directory, which has no extension, it is 43.
    EXPECT_EQ(s.name, c.name.substr(0, 34) + digits + c.extension);
    EXPECT_TRUE(s.link);
    // The record's block stands in the link twice, as digits in the name and as a number in its
    // own field, and both must agree.
    EXPECT_EQ(qnx4::longNameBlockOf(s.asLink), record);
    const std::uint8_t *r = img.block(record);
    EXPECT_EQ(r[0] | r[1] << 8 | r[2] << 16 | r[3] << 24, 5);
    EXPECT_EQ(r[4], 4);
    EXPECT_EQ(r[5], 1);
    // The name starts at byte 6 and is read up to its NUL. For the longest name that is 6 + 505 +
    // 1 = 512, so it fills the block exactly.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 6)), c.name);
  }
  std::sort(records.begin(), records.end());
  // After sorting, equal numbers would be neighbours, so finding none shows that each name has a
  // record to itself.
  EXPECT_EQ(std::adjacent_find(records.begin(), records.end()), records.end());
  // Short names carry no record; high bytes are written as they come.
  const Slot high = img.find("M\xC3\xA4rz_\xE9");
  EXPECT_EQ(high.name, "M\xC3\xA4rz_\xE9");
  EXPECT_FALSE(high.link);
  const Slot dirEntry = img.find(longDir);
  // The link with the shortened name still leads to the directory's own inode entry.
  EXPECT_TRUE(dirEntry.inode.mode & qnx4::kModeDirectory);
}

// Without a name past 48 bytes there is no /.longfilenames.
TEST(Layout, NoLongFileNamesFileWithoutLongNames) {
  // The longest name in the sample has exactly 48 bytes and still fits a link entry.
  auto bytes = buildImage(samplePlan());
  Image img(bytes);
  for (const Slot &s : img.list(img.root()))
    EXPECT_NE(s.name, ".longfilenames");
}

TEST(Layout, FileAttributesSymlinksAndEmptyFiles) {
  auto bytes = buildImage(samplePlan());
  Image img(bytes);
  qnx4::InodeEntry f = img.find("etc/config/sysinit.1").inode;
  EXPECT_EQ(f.size, 14u);
  EXPECT_EQ(f.mode, qnx4::kModeRegular | 0644);
  EXPECT_EQ(f.uid, 7);
  EXPECT_EQ(f.gid, 8);
  // The plan has a single time for an entry, and it is written to all four time fields.
  for (std::uint32_t t : {f.fileTime, f.modifyTime, f.accessTime, f.statusTime})
    EXPECT_EQ(t, 123456789u);
  EXPECT_EQ(f.extentCount, 1);
  // One extent fits the inode entry, so there is no chain and its start is 0.
  EXPECT_EQ(f.extentBlock, 0u);
  EXPECT_EQ(img.find("etc").inode.modifyTime, 1000u);
  EXPECT_EQ(img.root().mode, qnx4::kModeDirectory | 0775);
  EXPECT_EQ(img.root().uid, 3);
  EXPECT_EQ(img.root().statusTime, 42u);

  qnx4::InodeEntry link = img.find("etc/rc").inode;
  // A symbolic link is stored like a file whose data is the target path.
  EXPECT_EQ(link.mode, 0xA000 | 0777);
  EXPECT_EQ(img.data(link), "config/sysinit.1");

  qnx4::InodeEntry empty = img.find("etc/empty").inode;
  EXPECT_EQ(empty.size, 0u);
  // An empty file owns no block at all. Its extent is zero in both fields, yet the entry is in use
  // and counts its one name.
  EXPECT_EQ(empty.firstExtent.firstBlock, 0u);
  EXPECT_EQ(empty.firstExtent.blockCount, 0u);
  EXPECT_EQ(empty.extentCount, 0);
  EXPECT_EQ(empty.linkCount, 1);
}

TEST(Layout, BitmapMarksExactlyTheUsedBlocks) {
  qnx4img::ImagePlan plan = samplePlan();
  // 5121 bytes take 11 blocks, in runs of 2 that is five full runs and one of a single block. Five
  // extents are left after the first, so there are three extent blocks of 2.
  plan.addFile("home/frag", std::string(10 * 512 + 1, 'f'));
  qnx4img::BuildOptions options;
  options.runBlocks["home/frag"] = 2;
  options.extentsPerBlock = 2;
  options.spareBlocks = 5;
  qnx4img::Layout layout;
  auto bytes = buildImage(plan, options, &layout);
  Image img(bytes);
  // Index 0 stays unused, so that the index is the block number.
  std::vector<bool> used(layout.totalBlocks + 1, false);
  // Boot block, root block and bitmap, set by hand; the rest is taken from the layout's entries.
  for (std::uint32_t n = 1; n <= 2 + layout.bitmapBlocks; ++n)
    used[n] = true;
  // Both names of a hard link may list the same blocks, and marking them twice changes nothing. A
  // block number past the image makes at() throw and the test fail.
  for (const auto &[path, p] : layout.entries) {
    for (auto [first, count] : p.runs)
      for (std::uint32_t n = first; n < first + count; ++n)
        used.at(n) = true;
    for (std::uint32_t b : p.extentBlocks)
      used.at(b) = true;
  }
  std::uint32_t freeBlocks = 0;
  for (std::uint32_t n = 1; n <= layout.totalBlocks; ++n) {
    EXPECT_EQ(img.blockUsed(n), used[n]) << "block " << n;
    freeBlocks += !used[n];
  }
  // Blocks that round the total up to a multiple of eight would be free too, so another entry in
  // the sample can change this number.
  EXPECT_EQ(freeBlocks, 5u + 5u); // spare, and one between each pair of the six runs
  qnx4::InodeEntry bitmap = img.find(".bitmap").inode;
  EXPECT_EQ(bitmap.size, (layout.totalBlocks + 7) / 8);
  EXPECT_EQ(bitmap.firstExtent.blockCount, layout.bitmapBlocks);
  for (std::uint32_t n = layout.totalBlocks + 1; n <= bitmap.size * 8; ++n)
    EXPECT_FALSE(img.blockUsed(n));
}

TEST(Layout, BitmapGrowsPastOneBlock) {
  qnx4img::ImagePlan plan;
  // One bitmap block has 512 * 8 = 4096 bits, too few for a file of 5000 blocks.
  plan.addFile("big", std::string(5000 * 512, 'b'));
  qnx4img::Layout layout;
  auto bytes = buildImage(plan, {}, &layout);
  Image img(bytes);
  EXPECT_EQ(layout.bitmapBlocks, 2u);
  // The second bitmap block moves the root's data from block 4 to 3 + 2 = 5.
  EXPECT_EQ(img.root().firstExtent.firstBlock, 5u);
  // The file's last block is counted in the second bitmap block; the few
  // after it that round the image to whole bitmap bytes are free.
  const auto [first, count] = layout.entries.at("big").runs.at(0);
  const std::uint32_t last = first + count - 1;
  EXPECT_GT(last, 512u * 8);
  EXPECT_TRUE(img.blockUsed(last));
  // Rounding up to whole bytes adds seven blocks at most.
  EXPECT_LT(layout.totalBlocks - last, 8u);
  for (std::uint32_t n = last + 1; n <= layout.totalBlocks; ++n)
    EXPECT_FALSE(img.blockUsed(n)) << "block " << n;
  EXPECT_EQ(img.data(img.find("big").inode), std::string(5000 * 512, 'b'));
}

// Readers take the bitmap's bits as the filesystem's blocks: the image holds
// every one of them, whatever the entries leave over.
TEST(Layout, ImageHoldsEveryBlockTheBitmapCounts) {
  qnx4img::BuildOptions spare;
  spare.spareBlocks = 5;
  const struct {
    const char *label;
    qnx4img::ImagePlan plan;
    qnx4img::BuildOptions options;
  } cases[] = {
      {"empty", qnx4img::ImagePlan(), {}},
      {"one file", qnx4img::ImagePlan().addFile("f", "f\n"), {}},
      {"the sample's shapes", samplePlan(), {}},
      {"spare blocks", samplePlan(), spare},
      {"two bitmap blocks", qnx4img::ImagePlan().addFile("big", std::string(5000 * 512, 'b')), {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    qnx4img::Layout layout;
    auto bytes = buildImage(c.plan, c.options, &layout);
    Image img(bytes);
    const qnx4::InodeEntry bitmap = img.find(".bitmap").inode;
    // Every bit of the bitmap has to stand for a block of the image, so the total is a multiple of
    // eight. The product is taken in 64 bits.
    EXPECT_EQ(std::uint64_t{bitmap.size} * 8, layout.totalBlocks);
    EXPECT_EQ(bytes.size(), std::size_t{layout.totalBlocks} * 512);
  }
}

TEST(Layout, PlacementsPointAtTheSlots) {
  qnx4img::Layout layout;
  auto bytes = buildImage(samplePlan(), {}, &layout);
  Image img(bytes);
  for (const std::string &path :
       std::vector<std::string>{"etc", "etc/config/sysinit.1", "etc/" + kName48, "etc/calib"}) {
    SCOPED_TRACE(path);
    const qnx4img::Placement &p = layout.entries.at(path);
    Slot s = img.find(path);
    // For a linked entry the directory slot and the inode entry are in different places and the
    // layout reports both. Otherwise the slot is the inode entry. The sample has both kinds:
    // sysinit.1 is in place, the other three are links.
    if (p.viaLink) {
      EXPECT_EQ(s.block, p.linkBlock);
      EXPECT_EQ(s.index, p.linkSlot);
      EXPECT_EQ(s.asLink.inodeBlock, p.entryBlock);
      EXPECT_EQ(s.asLink.inodeIndex, p.entrySlot);
    } else {
      EXPECT_EQ(s.block, p.entryBlock);
      EXPECT_EQ(s.index, p.entrySlot);
    }
    // runs[0] is read next, so the list must not be empty; the four paths were picked to have
    // data.
    ASSERT_FALSE(p.runs.empty());
    EXPECT_EQ(s.inode.firstExtent.firstBlock, p.runs[0].first);
  }
  // The layout lists the root under the empty path and .inodes by its name, both in block 2.
  EXPECT_EQ(layout.entries.at("").entryBlock, 2u);
  EXPECT_EQ(layout.entries.at(".inodes").entrySlot, 1u);
}

TEST(Layout, MinDirBlocksLeavesRoomInEveryDirectory) {
  qnx4img::ImagePlan plan;
  plan.addDirectory("d").addFile("d/f", "x");
  qnx4img::BuildOptions options;
  // One block would be enough for either directory here. The minimum holds for the root as well as
  // for d, and the size grows with it.
  options.minDirBlocks = 3;
  auto bytes = buildImage(plan, options);
  Image img(bytes);
  EXPECT_EQ(img.root().firstExtent.blockCount, 3u);
  EXPECT_EQ(img.root().size, 3u * 512);
  EXPECT_EQ(img.find("d").inode.size, 3u * 512);
  // The unused slots in the added blocks must not get in the way of looking up a path.
  EXPECT_EQ(img.data(img.find("d/f").inode), "x");
}

} // namespace
