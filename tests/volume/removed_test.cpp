// Removed entries through the volume layer, on images whose files the
// builder removed the filesystem's way: listed beside the live ones, each
// weighed against the blocks still in use.
#include "qnx4/removed.h"
#include "volume/bodyfile.h"
#include "volume/entry_walk.h"
#include "volume/qnx4_volume.h"

#include "qnx4/records.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

namespace {

using testsupport::TempDir;
using volume::Recovery;

// The case table below repeats this name as a literal path, so the two must be changed together.
const std::string kLongName = "a_name_past_sixteen_bytes.txt"; // a link entry into /.inodes

// Each file has a part to play: later.txt takes over the blocks of gone.txt, twice-again shares
// its inode with twice, and the text and mtime of gone.txt are checked after its removal.
qnx4img::ImagePlan plan() {
  qnx4img::ImagePlan p;
  p.addFile("keep.txt", "kept");
  p.addFile("gone.txt", "removed, but its blocks are free").mtime(1600000000);
  p.addFile("fragmented.bin", qnx4img::patternBytes(40 * 512, 3));
  p.addFile(kLongName, qnx4img::patternBytes(700, 5));
  p.addFile("later.txt", "a later file");
  p.addFile("twice", "two names");
  p.addHardLink("twice-again", "twice");
  p.addDirectory("sub");
  p.addFile("sub/inner.txt", "inner");
  return p;
}

// The first run is kept in the inode entry, which leaves 39 for the extent blocks; at 4 each that
// makes a chain of 10.
qnx4img::BuildOptions options() {
  qnx4img::BuildOptions o;
  // 40 runs of one block, 4 extents a block: a chain of extent blocks.
  o.runBlocks["fragmented.bin"] = 1;
  o.extentsPerBlock = 4;
  o.minDirBlocks = 2;
  return o;
}

// Members are destroyed in reverse order: the volume, then the source it was opened on, then the
// folder with the image file.
struct Fixture {
  TempDir dir;
  std::unique_ptr<volume::RawSource> source;
  std::unique_ptr<volume::Volume> volume;
};

// Builds the plan, lets change patch it, and opens the result.
std::unique_ptr<Fixture>
open(const std::function<void(std::vector<std::uint8_t> &, qnx4img::Layout &)> &change) {
  auto f = std::make_unique<Fixture>();
  qnx4img::Layout layout;
  auto image = testsupport::buildImage(plan(), options(), &layout);
  // The change works on the bytes before they are written, so the volume is opened on an image
  // already altered. It may also update the layout.
  change(image, layout);
  testsupport::writeImage(f->dir / "image", image);
  auto source = volume::RawSource::open(f->dir / "image");
  // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded here
  // and null returned, which the callers stop on with ASSERT_TRUE(f).
  EXPECT_TRUE(source);
  if (!source)
    return nullptr;
  f->source = std::move(*source);
  auto opened = volume::openQnx4(*f->source, 0);
  EXPECT_TRUE(opened) << opened.failure().detail;
  if (!opened)
    return nullptr;
  f->volume = std::move(*opened);
  return f;
}

// Takes the path as the plan writes it, with no leading slash. A failure ends this helper but not
// the lambda that called it.
void remove(std::vector<std::uint8_t> &image, qnx4img::Layout &layout, const std::string &path) {
  std::string error;
  ASSERT_TRUE(qnx4img::removal::removeFile(image, layout, path, &error)) << error;
}

// The walk with removed entries, by path; removed ones under their path too.
std::multimap<std::string, volume::Entry> walk(volume::Volume &v) {
  volume::WalkOptions o;
  o.removed = true;
  auto walked = volume::walkEntries(v, o);
  EXPECT_TRUE(walked) << walked.failure().detail;
  // A multimap, because a removed entry can share its path with a live one or with another removed
  // one. A failed walk is recorded above and gives an empty map.
  std::multimap<std::string, volume::Entry> out;
  if (walked)
    for (auto &w : walked->entries)
      out.emplace(w.path, w.entry);
  return out;
}

// The pointer leads into all, so callers keep the walk's result in a variable for as long as they
// use the entry. Of several removed entries at the path the first is returned, and null when there
// is none.
const volume::Entry *removedAt(const std::multimap<std::string, volume::Entry> &all,
                               const std::string &path) {
  auto [first, last] = all.equal_range(path);
  for (auto it = first; it != last; ++it)
    if (it->second.removed)
      return &it->second;
  return nullptr;
}

// The counterpart of the tests below: with a change that does nothing, no entry may come out as
// removed.
TEST(RemovedEntries, AnImageWithNoneRemovedShowsNone) {
  auto f = open([](auto &, auto &) {});
  ASSERT_TRUE(f);
  for (const auto &[path, e] : walk(*f->volume))
    EXPECT_FALSE(e.removed) << path;
}

// Inside change files are named as in the plan, "sub/inner.txt", while path is what the walk
// reports, "/sub/inner.txt".
struct Case {
  const char *name;
  std::function<void(std::vector<std::uint8_t> &, qnx4img::Layout &)> change;
  const char *path; // the removed entry as listed
  Recovery recovery;
};

TEST(RemovedEntries, EachIsListedWithWhatItsBlocksStillHold) {
  // Free means that no block of the file is in use again, Reallocated that at least one is,
  // Unrecoverable that its runs cannot be followed. Removing one name of two counts as
  // Reallocated, because the inode lives on under the other name and its blocks are still in use.
  const Case cases[] = {
      {"file", [](auto &i, auto &l) { remove(i, l, "gone.txt"); }, "/gone.txt", Recovery::Free},
      {"file with extent blocks", [](auto &i, auto &l) { remove(i, l, "fragmented.bin"); },
       "/fragmented.bin", Recovery::Free},
      {"link entry into /.inodes", [](auto &i, auto &l) { remove(i, l, kLongName); },
       "/a_name_past_sixteen_bytes.txt", Recovery::Free},
      {"file in a subdirectory", [](auto &i, auto &l) { remove(i, l, "sub/inner.txt"); },
       "/sub/inner.txt", Recovery::Free},
      {"blocks reused by a later file",
       [](auto &i, auto &l) {
         // The removal comes first, since only then are the blocks free for later.txt to take.
         remove(i, l, "gone.txt");
         std::string error;
         ASSERT_TRUE(qnx4img::removal::reuseBlocks(i, l, "gone.txt", "later.txt", &error)) << error;
       },
       "/gone.txt", Recovery::Reallocated},
      {"a block marked in use again",
       [](auto &i, auto &l) {
         // One block of the 40 is enough to change the verdict. The layout still lists the runs
         // after the removal, which is how the block is found.
         remove(i, l, "fragmented.bin");
         ASSERT_TRUE(
             qnx4img::damage::setBitmapBit(i, l, l.entries["fragmented.bin"].runs[7].first, true));
       },
       "/fragmented.bin", Recovery::Reallocated},
      {"an extent block marked in use again",
       [](auto &i, auto &l) {
         // All 40 data blocks stay free here; only the last extent block is marked, so the blocks
         // that hold the run list must be weighed too.
         remove(i, l, "fragmented.bin");
         ASSERT_TRUE(qnx4img::damage::setBitmapBit(
             i, l, l.entries["fragmented.bin"].extentBlocks.back(), true));
       },
       "/fragmented.bin", Recovery::Reallocated},
      {"one name of two", [](auto &i, auto &l) { remove(i, l, "twice-again"); }, "/twice-again",
       Recovery::Reallocated},
      {"extent block signature gone",
       [](auto &i, auto &l) {
         // Index 1 is the second extent block of the chain, so the runs from there on can no
         // longer be learned.
         remove(i, l, "fragmented.bin");
         ASSERT_TRUE(qnx4img::damage::breakExtentSignature(i, l, "fragmented.bin", 1));
       },
       "/fragmented.bin", Recovery::Unrecoverable},
      {"first extent out of range",
       [](auto &i, auto &l) {
         // The removal leaves the bitmap alone as the only other evidence, so the run is patched
         // afterwards to start at block 2147483392, far beyond this image.
         remove(i, l, "gone.txt");
         ASSERT_TRUE(qnx4img::damage::setRun(i, l, "gone.txt", 0, 0x7FFFFF00, 1));
       },
       "/gone.txt", Recovery::Unrecoverable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto f = open(c.change);
    ASSERT_TRUE(f);
    auto all = walk(*f->volume);
    // The entry must be found under its old path and marked removed; the loop further down then
    // checks that nothing live is left at that path.
    const volume::Entry *e = removedAt(all, c.path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->recovery, c.recovery);
    EXPECT_EQ(e->kind, volume::Kind::File);
    EXPECT_FALSE(e->id.empty());
    // The live listing does not show it.
    for (auto [it, end] = all.equal_range(c.path); it != end; ++it)
      EXPECT_TRUE(it->second.removed);
  }
}

TEST(RemovedEntries, KeepNameSizeTimesAndData) {
  auto f = open([](auto &i, auto &l) {
    remove(i, l, "gone.txt");
    remove(i, l, "fragmented.bin");
  });
  ASSERT_TRUE(f);
  auto all = walk(*f->volume);
  const volume::Entry *gone = removedAt(all, "/gone.txt");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->storedName, "gone.txt");
  EXPECT_EQ(gone->size, std::string("removed, but its blocks are free").size());
  EXPECT_EQ(gone->times.modified, 1600000000u);
  // Its only name is gone, so the count has fallen to 0, while the size and the time are still
  // those of the plan.
  EXPECT_EQ(gone->links, 0u);
  const volume::Entry *frag = removedAt(all, "/fragmented.bin");
  ASSERT_NE(frag, nullptr);
  // A removed entry goes through the same runs() call as a live one, and here it must follow the
  // whole chain of extent blocks to find all 40 runs.
  auto runs = f->volume->runs(*frag, "/fragmented.bin");
  ASSERT_TRUE(runs) << runs.failure().detail;
  std::string data;
  std::vector<std::uint8_t> block(512);
  for (const volume::Run &r : *runs)
    for (std::uint64_t b = 0; b < r.count; ++b) {
      ASSERT_TRUE(f->volume->readBlocks(r.first + b, 1, block.data()));
      data.append(block.begin(), block.end());
    }
  // Whole blocks were appended, so the data is cut to the file's size. Here 40 * 512 is a full
  // number of blocks and nothing is lost; too few runs would leave zeros at the end and fail the
  // comparison.
  data.resize(frag->size);
  EXPECT_EQ(data, qnx4img::patternBytes(40 * 512, 3));
}

TEST(RemovedEntries, InodesNoNameReachesAreOrphans) {
  auto f = open([](auto &i, auto &l) {
    // After the removal the old link entry still leads to the inode. Forgetting it as well leaves
    // an inode that no name reaches, so it can only be listed as an orphan.
    remove(i, l, kLongName);
    ASSERT_TRUE(qnx4img::removal::forgetLink(i, l, kLongName));
  });
  ASSERT_TRUE(f);
  auto all = walk(*f->volume);
  EXPECT_EQ(removedAt(all, "/" + kLongName), nullptr);
  // rfind with position 0 compares only the start of the path, so this picks the entries below the
  // orphan folder.
  std::vector<volume::Entry> orphans;
  for (const auto &[path, e] : all)
    if (path.rfind(std::string(volume::kOrphanFolder) + "/", 0) == 0)
      orphans.push_back(e);
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_TRUE(orphans[0].removed);
  EXPECT_EQ(orphans[0].size, 700u);
  EXPECT_EQ(orphans[0].recovery, Recovery::Free);
}

TEST(RemovedEntries, ALiveInodeNoNameReachesIsAnOrphanStillInUse) {
  // Only the link is forgotten and the file is not removed, so its inode is still live: it belongs
  // in the orphan folder but must not be marked removed.
  auto f =
      open([](auto &i, auto &l) { ASSERT_TRUE(qnx4img::removal::forgetLink(i, l, kLongName)); });
  ASSERT_TRUE(f);
  int orphans = 0;
  for (const auto &[path, e] : walk(*f->volume))
    if (path.rfind(std::string(volume::kOrphanFolder) + "/", 0) == 0) {
      ++orphans;
      EXPECT_FALSE(e.removed);
    }
  EXPECT_EQ(orphans, 1);
}

// The slot real systems reserve: "lost+found", status 0x04 alone, no extents.
TEST(RemovedEntries, TheReservedLostAndFoundSlotIsNoRemovedFile) {
  auto f = open([](auto &image, auto &layout) {
    // The root directory is filed under the empty path in the layout.
    const auto &root = layout.entries.at("");
    bool placed = false;
    for (const auto &[first, count] : root.runs)
      for (std::uint32_t b = first; b < first + count && !placed; ++b)
        for (std::size_t s = 0; s < qnx4::kSlotsPerBlock && !placed; ++s) {
          std::uint8_t *slot = qnx4::slotAt(image.data() + qnx4::blockOffset(b), s);
          if (!qnx4::isEmptySlot(slot))
            continue;
          // Copies the ten letters without a terminator and sets the status; the other bytes of
          // the slot stay as they were.
          std::memcpy(slot, "lost+found", 10);
          slot[qnx4::inode_at::kStatus] = 0x04;
          placed = true;
        }
    // Without a free slot the image would be unchanged and the check below would prove nothing.
    ASSERT_TRUE(placed);
  });
  ASSERT_TRUE(f);
  for (const auto &[path, e] : walk(*f->volume))
    EXPECT_FALSE(e.removed) << path;
}

TEST(RemovedEntries, AddressesParseAsTheListingsAndTheBodyFileWriteThem) {
  struct Case {
    const char *text;
    bool ok;
    std::uint32_t block, slot;
  };
  // The "@" is optional, and ":" and "-" both separate. Blocks start at 1 and slots run from 0 to
  // 7, so "@0:1" and "@1:8" fail; 4294967296 is one more than 32 bits can hold.
  const Case cases[] = {
      {"@37:4", true, 37, 4}, {"37:4", true, 37, 4},    {"37-4", true, 37, 4},
      {"@1:7", true, 1, 7},   {"@1:8", false, 0, 0},    {"@0:1", false, 0, 0},
      {"@:1", false, 0, 0},   {"@37:", false, 0, 0},    {"@37", false, 0, 0},
      {"@3x:1", false, 0, 0}, {"@37:4:1", false, 0, 0}, {"@4294967296:1", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t block = 0, slot = 0;
    EXPECT_EQ(qnx4::parseSlotAddress(c.text, block, slot), c.ok);
    if (c.ok) {
      EXPECT_EQ(block, c.block);
      EXPECT_EQ(slot, c.slot);
      // Round trip: the address written from the parsed numbers must match the text again,
      // whichever form that had.
      EXPECT_TRUE(volume::isAddressOf(c.text, qnx4::slotAddress(block, slot)));
    }
  }
  // "37:41" begins with "37:4", so comparing only the start would wrongly match. An empty id
  // matches no address.
  EXPECT_FALSE(volume::isAddressOf("@37:4", "37:41"));
  EXPECT_FALSE(volume::isAddressOf("@37:4", ""));
}

TEST(RemovedEntries, BodyLinesKeepTheirColumnsWhateverTheName) {
  struct Case {
    const char *name;
    volume::Kind kind;
    std::uint32_t mode;
    const char *line;
  };
  // A "|" or a newline in a name would break the columns, so they come out as \x7c and \x0a. In
  // the modes, 04000 with execute shows as "s", 01000 as "t", and 02000 without group execute as a
  // capital "S".
  const Case cases[] = {
      {"a|b", volume::Kind::File, 0100644, "0|/p/a\\x7cb|4-7|r/rrw-r--r--|1|2|3|4|5|6|0"},
      {"line\nend", volume::Kind::File, 0104755,
       "0|/p/line\\x0aend|4-7|r/rrwsr-xr-x|1|2|3|4|5|6|0"},
      {"d", volume::Kind::Directory, 041777, "0|/p/d|4-7|d/drwxrwxrwt|1|2|3|4|5|6|0"},
      {"f", volume::Kind::Fifo, 012640, "0|/p/f|4-7|p/prw-r-S---|1|2|3|4|5|6|0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    volume::WalkedEntry w;
    w.path = std::string("/") + c.name;
    w.entry.kind = c.kind;
    w.entry.mode = c.mode;
    w.entry.uid = 1;
    w.entry.gid = 2;
    w.entry.size = 3;
    // The modified time comes first in this struct but second in the line: {5, 4, 6, 0} is printed
    // as 4|5|6|0.
    w.entry.times = {5, 4, 6, 0};
    w.entry.id = "4:7";
    volume::BodyOptions options;
    // The prefix ends in a slash and the path begins with one, yet the line has just one between
    // them: "/p/" and "/d" give "/p/d".
    options.prefix = "/p/";
    EXPECT_EQ(volume::bodyLine(w, options, "", ""), c.line);
  }
}

} // namespace
