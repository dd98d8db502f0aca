// Damaged QNX6 images: each fault named where it is met, the other
// superblock taken when one is bad, and nothing read past what the bytes
// bound.
#include "tests/qnx6/qnx6_fixture.h"

#include "qnx6/checks.h"
#include "qnx6/records.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qnx6img::Layout;
using testsupport::TempDir;
using Image = std::vector<std::uint8_t>;
namespace damage = qnx6img::damage;

// One small tree shared by all the tests here. "dir" holds three short names and one of 40
// characters, too long for a directory slot and so kept in the long-name file. The root lists five
// entries of the plan plus ".boot", six in all; a test below counts on that number, so adding to
// the root means changing it there.
qnx6img::ImagePlan plan() {
  qnx6img::ImagePlan p;
  p.addDirectory("dir");
  p.addFile("dir/a", "first");
  p.addFile("dir/moved", "second");
  p.addFile("dir/c", "third");
  p.addFile("dir/" + std::string(40, 'L'), "long");
  p.addFile("big", qnx4img::patternBytes(40000));
  p.addFile("deep", qnx4img::patternBytes(5000));
  p.addFile("mid", qnx4img::patternBytes(5000, 2));
  p.addSymlink("link", "dir/a");
  return p;
}

qnx6test::Built built() {
  qnx6img::BuildOptions o;
  // 5000 bytes do not need two levels of indirection. They are forced so that the cases on "deep"
  // have indirect blocks to damage, while "mid", of the same size, keeps the builder's default.
  o.levels["deep"] = 2;
  return qnx6test::build(plan(), o);
}

// Where a fault is to show: opening the volume or one call on one entry.
enum class At { Open, List, Runs, Link };

// One fault: patch damages a freshly built image and returns false if it found nothing to change.
// Paths here start with a slash, as the volume's calls take them, while the patches name the same
// entries the way the plan does, without one.
struct Case {
  const char *name;
  std::function<bool(Image &, const Layout &)> patch;
  At at;
  std::string path; // the entry the call is made on
  volume::FailureKind kind;
  qnx6::Fault fault;
};
// Found by googletest through the argument's type. Failures then show the case by name and not as
// a dump of the object's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The entry at path ("/" for the root), found by listing its parents.
volume::Result<volume::Entry> find(volume::Volume &v, const std::string &path) {
  // For "/dir/a" the first round takes "dir" out of the root's list and the second takes "a" out
  // of the list of "/dir". "/" and an empty path skip the loop and give the root.
  volume::Entry e = v.root();
  std::string walked;
  std::size_t from = 1;
  while (from < path.size()) {
    const std::size_t slash = path.find('/', from);
    // On the last component slash is npos, and the very large count that results is cut by substr
    // to the end of the string.
    const std::string name = path.substr(from, slash - from);
    // A parent that cannot be listed ends the walk with its own failure, which the caller can then
    // compare with the expected fault.
    auto entries = v.list(e, walked.empty() ? "/" : walked);
    if (!entries)
      return entries.failure();
    bool found = false;
    for (const volume::Entry &c : *entries)
      if (c.storedName == name) {
        // Copied out, since the list that c refers to is gone by the next round.
        e = c;
        found = true;
      }
    // The detail has no fault text in it, so a mistyped path in a case fails the test and is not
    // taken for the damage looked for.
    if (!found)
      return volume::Failure{volume::FailureKind::Unsupported, path, {}, "no such entry"};
    walked += "/" + name;
    // Setting from to the path's size ends the loop after the last component.
    from = slash == std::string::npos ? path.size() : slash + 1;
  }
  return e;
}

class Qnx6Damage : public ::testing::TestWithParam<Case> {};

TEST_P(Qnx6Damage, IsNamedWhereItIsMet) {
  const Case &c = GetParam();
  qnx6test::Built b = built();
  // Without this a patch that missed its target would leave a sound image, and the case would fail
  // later for a misleading reason.
  ASSERT_TRUE(c.patch(b.image, b.layout)) << "the patch found nothing to change";
  TempDir dir;
  auto opened = qnx6test::open(dir, b.image);
  std::optional<volume::Failure> failure;
  // The failure is taken from the first step that gives one: opening, walking to the entry, then
  // the one call named by the case. A step that succeeds where the fault was due stops the test
  // with a message saying which.
  if (!opened) {
    failure = opened.failure();
  } else {
    ASSERT_NE(c.at, At::Open) << "opened";
    std::string parent = c.path.substr(0, c.path.rfind('/'));
    auto entry = find(*opened->volume, c.at == At::List ? c.path : c.path);
    if (!entry) {
      // The walk lists the parents, so damage met in one of them surfaces here before the case's
      // own call is made.
      failure = entry.failure();
    } else if (c.at == At::List) {
      auto r = opened->volume->list(*entry, c.path);
      ASSERT_FALSE(r) << "listed";
      failure = r.failure();
    } else if (c.at == At::Runs) {
      auto r = opened->volume->runs(*entry, c.path);
      ASSERT_FALSE(r) << "runs given";
      failure = r.failure();
    } else {
      auto r = opened->volume->linkTarget(*entry, c.path);
      ASSERT_FALSE(r) << "target read";
      failure = r.failure();
    }
  }
  ASSERT_TRUE(failure);
  // Most cases share the kind Damage, so the kind alone would prove little; the fault's own text
  // must appear in the detail too.
  EXPECT_EQ(failure->kind, c.kind) << failure->detail;
  EXPECT_NE(failure->detail.find(qnx6::faultText(c.fault)), std::string::npos) << failure->detail;
}

// which is 0 or 1, while the notes call the same superblocks #1 and #2. The cases built on this
// edit expect faults other than BadChecksum, so an edited superblock has to keep a matching
// checksum.
bool sb(Image &i, const Layout &l, int which, std::function<void(qnx6::Superblock &)> edit) {
  return damage::editSuperblock(i, l, which, edit);
}
// Makes the same edit in both, so that the reader has no undamaged superblock to turn to and the
// two do not disagree. If the first edit fails, the second is not tried.
bool both(Image &i, const Layout &l, std::function<void(qnx6::Superblock &)> edit) {
  return sb(i, l, 0, edit) && sb(i, l, 1, edit);
}
// path and edit are captured by value because the returned function is stored in a Case and runs
// long after this call has ended. An empty path means the root's inode.
auto inode(const std::string &path, std::function<void(qnx6::Inode &)> edit) {
  return [path, edit](Image &i, const Layout &l) { return damage::editInode(i, l, path, edit); };
}
// Changes the entry in the parent directory, not the inode it points to; inode() above is for the
// latter. The captures are copies for the same reason as there.
auto slot(const std::string &path, std::function<void(qnx6::DirEntry &)> edit) {
  return [path, edit](Image &i, const Layout &l) { return damage::editSlot(i, l, path, edit); };
}

using qnx6::Fault;
using volume::FailureKind;

INSTANTIATE_TEST_SUITE_P(Faults, Qnx6Damage,
                         ::testing::
                             Values(Case{"both checksums bad",
                                         [](Image &i, const Layout &l) {
                                           // One bad checksum is survivable, as the superblock
                                           // tests below show; opening fails only when neither
                                           // copy can be used.
                                           return damage::breakSuperblockChecksum(i, l, 0) &&
                                                  damage::breakSuperblockChecksum(i, l, 1);
                                         },
                                         At::Open, "", FailureKind::Damage, Fault::BadChecksum},
                                    Case{"block size 8192",
                                         [](Image &i, const Layout &l) {
                                           return both(i, l, [](qnx6::Superblock &s) {
                                             // 8192 is a power of two and so a plausible size,
                                             // just larger than what is read. That makes it
                                             // Unsupported, where the 3000 of the next case is
                                             // Damage.
                                             s.blockSize = 8192;
                                           });
                                         },
                                         At::Open, "", FailureKind::Unsupported,
                                         Fault::BlockSizeTooLarge},
                                    Case{"block size 3000",
                                         [](Image &i, const Layout &l) {
                                           return both(i, l, [](qnx6::Superblock &s) {
                                             // Not a power of two, so no volume can have it.
                                             s.blockSize = 3000;
                                           });
                                         },
                                         At::Open, "", FailureKind::Damage, Fault::BadBlockSize},
                                    Case{"more blocks than the partition",
                                         [](Image &i, const Layout &l) {
                                           return both(i, l, [](qnx6::Superblock &s) {
                                             // 4294967040 blocks, close to the top of the 32-bit
                                             // field. Multiplied by the block size it passes 32
                                             // bits, so a check done in 32-bit arithmetic could
                                             // wrap and let it through.
                                             s.numBlocks = 0xFFFFFF00u;
                                           });
                                         },
                                         At::Open, "", FailureKind::Damage, Fault::BeyondPartition},
                                    Case{"image cut short",
                                         [](Image &i, const Layout &) {
                                           // The first superblock is untouched and still counts
                                           // all the blocks, but half of them are no longer there.
                                           // The fault is the same as for an inflated count,
                                           // reached from the other side.
                                           i.resize(i.size() / 2);
                                           return true;
                                         },
                                         At::Open, "", FailureKind::Damage, Fault::BeyondPartition},
                                    Case{"superblocks of different counts",
                                         [](Image &i, const Layout &l) {
                                           // Only the second is edited. Each superblock is
                                           // plausible by itself, and the fault lies in the two
                                           // counting inodes differently.
                                           return sb(i, l, 1,
                                                     [](qnx6::Superblock &s) { s.numInodes -= 8; });
                                         },
                                         At::Open, "", FailureKind::Damage,
                                         Fault::SuperblocksDisagree},
                                    Case{"inode file's root at 9 levels",
                                         [](Image &i, const Layout &l) {
                                           return both(i, l, [](qnx6::Superblock &s) {
                                             // Far over the limit. The case of a file at 4 levels
                                             // marks its edge: 4 is refused, while 3 passes this
                                             // check and fails on size.
                                             s.inodes.levels = 9;
                                           });
                                         },
                                         At::Open, "", FailureKind::Damage, Fault::TooManyLevels},
                                    Case{"inode file smaller than its count",
                                         [](Image &i, const Layout &l) {
                                           return both(i, l, [](qnx6::Superblock &s) {
                                             // An inode record takes 128 bytes, so this inode file
                                             // has room for a single one while the superblock
                                             // still counts many.
                                             s.inodes.size = 128;
                                           });
                                         },
                                         At::Open, "", FailureKind::Damage,
                                         Fault::InodeFileTooSmall},
                                    Case{"inode file not whole records",
                                         [](Image &i, const Layout &l) {
                                           return both(i, l, [](qnx6::Superblock &s) {
                                             // Larger than before, so the count still fits, but 64
                                             // is half a record and the file no longer ends on a
                                             // record boundary. The same fault covers both.
                                             s.inodes.size += 64;
                                           });
                                         },
                                         At::Open, "", FailureKind::Damage,
                                         Fault::InodeFileTooSmall},
                                    Case{"inode file's pointer past the last block",
                                         [](Image &i, const Layout &l) {
                                           // Editing the second is enough, because it is the
                                           // active one in the image as built. The inode file has
                                           // to be read to reach the root, so the fault shows on
                                           // opening.
                                           return sb(i, l, 1, [](qnx6::Superblock &s) {
                                             // Blocks are numbered from 0, so the count itself is
                                             // the first number out of range. This tests the exact
                                             // edge: a check with "greater than" would let it
                                             // through.
                                             s.inodes.pointers[0] = s.numBlocks;
                                           });
                                         },
                                         At::Open, "", FailureKind::Damage,
                                         Fault::PointerOutOfRange},
                                    Case{"file pointer past the last block",
                                         inode("mid",
                                               [](qnx6::Inode &n) { n.pointers[3] = 0x7FFFFFFF; }),
                                         At::Runs,
                                         "/mid", FailureKind::Damage, Fault::PointerOutOfRange},
                                    Case{"hole inside the size",
                                         inode("mid", [](qnx6::Inode &n) { n.pointers[2] = ~0u; }),
                                         At::Runs,
                                         "/mid", FailureKind::Damage, Fault::UnusedPointer},
                                    Case{"indirect pointer back at its own block",
                                         [](Image &i, const Layout &l) {
                                           // The top indirect block of "deep" names itself as its
                                           // child. Without loop detection the walk would read the
                                           // same block again as the next level down.
                                           return damage::setIndirectPointer(
                                               i, l, "deep", 0, 0,
                                               l.entries.at("deep").indirectBlocks[0]);
                                         },
                                         At::Runs, "/deep", FailureKind::Damage,
                                         Fault::PointerLoop},
                                    Case{"indirect pointer past the last block",
                                         [](Image &i, const Layout &l) {
                                           // Damages a lower indirect block and not the top one,
                                           // so pointers must be checked on each level and not
                                           // just in the inode.
                                           return damage::setIndirectPointer(i, l, "deep", 1, 1,
                                                                             l.numBlocks + 5);
                                         },
                                         At::Runs, "/deep", FailureKind::Damage,
                                         Fault::PointerOutOfRange},
                                    Case{"file of 2^60 bytes",
                                         inode("big", [](qnx6::Inode &n) { n.size = 1ull << 60; }),
                                         At::Runs, "/big", FailureKind::Damage,
                                         Fault::SizeBeyondTree},
                                    Case{"file of 2^36 bytes at 3 levels",
                                         inode("big",
                                               [](qnx6::Inode &n) {
                                                 // The size has to pass the limit of the tree to
                                                 // reach the limit of the volume. At 1024-byte
                                                 // blocks, 16 root pointers with 256 pointers in each
                                                 // indirect block reach 16 * 256^3 * 1024 = 2^38
                                                 // bytes at 3 levels, so 2^36 fits the tree and only
                                                 // the volume is too small for it.
                                                 n.size = 1ull << 36;
                                                 // Raised along with the size; with fewer levels the
                                                 // tree would be too small first, as in the case of
                                                 // 2^60 bytes.
                                                 n.levels = 3;
                                               }),
                                         At::Runs, "/big", FailureKind::Damage,
                                         Fault::SizeBeyondVolume},
                                    Case{"file at 4 levels",
                                         inode("big", [](qnx6::Inode &n) { n.levels = 4; }),
                                         At::Runs, "/big", FailureKind::Damage,
                                         Fault::TooManyLevels},
                                    Case{"directory of 2^62 bytes",
                                         inode("dir", [](qnx6::Inode &n) { n.size = 1ull << 62; }),
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::SizeBeyondTree},
                                    Case{"directory size not whole slots",
                                         inode("dir", [](qnx6::Inode &n) { n.size -= 5; }),
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::DirectorySize},
                                    Case{"B-tree directory",
                                         inode("dir",
                                               [](qnx6::Inode &n) {
                                                 // A B-tree directory is a valid form that is not
                                                 // read here, hence Unsupported and not Damage.
                                                 n.emode = qnx6::kEmodeBtreeDirectory;
                                               }),
                                         At::List, "/dir", FailureKind::Unsupported,
                                         Fault::BtreeDirectory},
                                    Case{"long-name checksum wrong",
                                         slot("dir/" + std::string(40, 'L'),
                                              [](qnx6::DirEntry &e) { e.longChecksum ^= 1; }),
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::LongNameChecksum},
                                    Case{"long-name index past the file",
                                         slot("dir/" + std::string(40, 'L'),
                                              [](qnx6::DirEntry &e) { e.longIndex = 7; }),
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::LongNameIndex},
                                    Case{"long-name record of 600 bytes",
                                         [](Image &i, const Layout &l) {
                                           // A long-name record starts with its length in 16 bits,
                                           // written here in the image's own byte order. 600 is
                                           // over the 510 bytes a name may have, and must be
                                           // refused before that many bytes are taken from the
                                           // block.
                                           qnx6::put16(&i[qnx6::blockOffset(l.longNameBlocks[0],
                                                                            l.blockSize)],
                                                       600, l.order);
                                           return true;
                                         },
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::LongNameLength},
                                    Case{"entry's inode past the count",
                                         slot("dir/c", [](qnx6::DirEntry &e) { e.inode = 100000; }),
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::InodeOutOfRange},
                                    Case{"entry names an unused inode",
                                         slot("dir/c", [](qnx6::DirEntry &e) { e.inode = 60; }),
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::InodeNotInUse},
                                    Case{"inode without its used bit",
                                         inode("dir/c", [](qnx6::Inode &n) { n.status = 0; }),
                                         At::List, "/dir", FailureKind::Damage,
                                         Fault::InodeNotInUse},
                                    Case{"name holding a slash",
                                         slot("dir/c",
                                              [](qnx6::DirEntry &e) {
                                                // The length is changed along with the name so that
                                                // the two agree, which leaves the slash as the only
                                                // thing wrong. Accepted, it would make one entry
                                                // look like a path of two.
                                                e.name = "x/y";
                                                e.length = 3;
                                              }),
                                         At::List, "/dir", FailureKind::Damage, Fault::BadName},
                                    Case{"link target of 600 bytes",
                                         inode("link", [](qnx6::Inode &n) { n.size = 600; }),
                                         At::Link, "/link", FailureKind::Damage,
                                         Fault::LinkTooLong},
                                    Case{"link read from a file's inode",
                                         inode("link",
                                               [](qnx6::Inode &n) {
                                                 // The directory entry is untouched, so the walk
                                                 // still finds "link". The refusal comes from
                                                 // linkTarget, which goes by the inode's type.
                                                 n.mode = qnx6::kTypeRegular | 0644;
                                               }),
                                         At::Link, "/link", FailureKind::Unsupported,
                                         Fault::NotASymlink},
                                    Case{"root inode not a directory",
                                         inode("",
                                               [](qnx6::Inode &n) {
                                                 // The root's inode is checked when the volume is
                                                 // opened, so the fault appears there and not at the
                                                 // first listing.
                                                 n.mode = qnx6::kTypeRegular | 0644;
                                               }),
                                         At::Open, "", FailureKind::Damage, Fault::NotADirectory}),
                         testsupport::CaseName());

// Which superblock's tree is read, by the serials and checksums; the
// formatted tree (root with .boot alone) tells the older one.
TEST(Qnx6Superblocks, ActiveByHigherSerialTheBadOneReported) {
  // formattedTree picks the superblock expected to be read: true for #1, whose root holds a single
  // entry, false for #2, whose root has the whole plan. notes is the number of remarks expected
  // about the superblock that was passed over.
  struct Choice {
    const char *name;
    std::function<bool(Image &, const Layout &)> patch;
    bool formattedTree; // the tree read is superblock #1's
    std::size_t notes;
  } cases[] = {
      {"as built", [](Image &, const Layout &) { return true; }, false, 0},
      {"#1 has the higher serial",
       [](Image &i, const Layout &l) {
         // As built, #1 has serial 1 and #2 has serial 2, so 3 makes the older tree the active
         // one. Both superblocks are good, hence no note.
         return sb(i, l, 0, [](qnx6::Superblock &s) { s.serial = 3; });
       },
       true, 0},
      {"equal serials: #1",
       [](Image &i, const Layout &l) {
         // Brings #2 down to the serial of #1. On a tie the first superblock wins.
         return sb(i, l, 1, [](qnx6::Superblock &s) { s.serial = 1; });
       },
       true, 0},
      {"#2's checksum bad",
       [](Image &i, const Layout &l) { return damage::breakSuperblockChecksum(i, l, 1); }, true, 1},
      {"#1's checksum bad: #2 found at the partition's end",
       [](Image &i, const Layout &l) { return damage::breakSuperblockChecksum(i, l, 0); }, false,
       1},
      {"#1 wiped, boot header wiped",
       [](Image &i, const Layout &) {
         // Clears everything in front of the first block, the first superblock included. The
         // second has to be found with no help from that area.
         std::fill_n(i.begin(), qnx6::kFirstBlockOffset, 0);
         return true;
       },
       false, 1},
      {"#2's magic gone",
       [](Image &i, const Layout &l) {
         // One flipped byte is enough to make the magic unrecognizable. The reader falls back on
         // #1 as it does for a bad checksum.
         i[l.superblockOffset[1]] ^= 0xFF;
         return true;
       },
       true, 1},
  };
  for (const Choice &c : cases) {
    SCOPED_TRACE(c.name);
    qnx6test::Built b = built();
    ASSERT_TRUE(c.patch(b.image, b.layout));
    TempDir dir;
    auto opened = qnx6test::open(dir, b.image);
    ASSERT_TRUE(opened) << opened.failure().detail;
    auto root = opened->volume->list(opened->volume->root(), "/");
    ASSERT_TRUE(root) << root.failure().detail;
    // Compares two truths: a root of exactly one entry must mean the formatted tree. The full tree
    // has six, so the two cannot be confused.
    EXPECT_EQ(root->size() == 1, c.formattedTree) << root->size() << " entries";
    // Index 0 is superblock #1. This checks the reader's own report of which one it used,
    // independently of the tree it listed.
    EXPECT_EQ(opened->qnx6().superblocks()[c.formattedTree ? 0 : 1].read, true);
    EXPECT_EQ(opened->qnx6().notes().size(), c.notes);
    if (c.notes != 0) {
      // The note must name the superblock that was rejected, so the number is the opposite of the
      // one read: if #1's tree is in use, the note is about #2.
      EXPECT_NE(opened->qnx6().notes()[0].find(c.formattedTree ? "superblock #2" : "superblock #1"),
                std::string::npos)
          << opened->qnx6().notes()[0];
    }
  }
}

TEST(Qnx6Superblocks, NoPreviousSnapshotWhenTheOtherIsBad) {
  qnx6test::Built b = built();
  // Breaks the older superblock, the one the previous snapshot would come from. The current one is
  // sound, and opening it without asking for the previous snapshot works, as the test above shows.
  ASSERT_TRUE(damage::breakSuperblockChecksum(b.image, b.layout, 0));
  TempDir dir;
  auto opened = qnx6test::open(dir, b.image, volume::Snapshot::Previous);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.failure().kind, volume::FailureKind::Damage);
  // The detail has to give both the outcome and its cause; the outcome alone would not tell a
  // damaged superblock from one that was never there.
  EXPECT_NE(opened.failure().detail.find("no previous snapshot"), std::string::npos);
  EXPECT_NE(opened.failure().detail.find(qnx6::faultText(qnx6::Fault::BadChecksum)),
            std::string::npos)
      << opened.failure().detail;
}

// A free slot mid-directory may keep its name: skipped, the slots after it
// read; a slot with a length no name has is skipped and noted.
TEST(Qnx6Directories, FreeAndOddSlotsAreSkippedAndTheRestRead) {
  qnx6test::Built b = built();
  ASSERT_TRUE(damage::editSlot(b.image, b.layout, "dir/moved", [](qnx6::DirEntry &e) {
    // An inode number of 0 is what marks a slot as free. The name left behind must not bring the
    // entry back.
    e.inode = 0; // its name and length stay
  }));
  ASSERT_TRUE(
      damage::editSlot(b.image, b.layout, "dir/a", [](qnx6::DirEntry &e) { e.length = 100; }));
  TempDir dir;
  auto opened = qnx6test::open(dir, b.image);
  ASSERT_TRUE(opened);
  auto d = find(*opened->volume, "/dir");
  ASSERT_TRUE(d);
  auto listed = opened->volume->list(*d, "/dir");
  ASSERT_TRUE(listed) << listed.failure().detail;
  // Both the "c" and the long name are still listed, so neither skipped slot ends the reading of
  // the directory.
  EXPECT_EQ(qnx6test::names(*listed), (std::vector<std::string>{"c", std::string(40, 'L')}));
  // A single note, the one for the odd length: a free slot is ordinary and goes unmentioned.
  ASSERT_EQ(opened->qnx6().notes().size(), 1u);
  EXPECT_NE(opened->qnx6().notes()[0].find("name length 100"), std::string::npos);
}

// A subdirectory pointed back at the root lists as the root does; the
// caller's walk bounds it, and each list call reads only its own blocks.
TEST(Qnx6Directories, ASubdirectoryAtAnAncestorListsWithoutRecursion) {
  qnx6test::Built b = built();
  // Inode 1 is the root's, so "dir" becomes a second name for the root and the tree contains a
  // cycle.
  ASSERT_TRUE(damage::editSlot(b.image, b.layout, "dir", [](qnx6::DirEntry &e) { e.inode = 1; }));
  TempDir dir;
  auto opened = qnx6test::open(dir, b.image);
  ASSERT_TRUE(opened);
  auto d = find(*opened->volume, "/dir");
  ASSERT_TRUE(d);
  // Both entries lead to the same inode on disk. A caller walking the tree can compare these
  // addresses to notice that it is back at an ancestor.
  EXPECT_EQ(d->inodeAddress, opened->volume->root().inodeAddress);
  auto listed = opened->volume->list(*d, "/dir");
  ASSERT_TRUE(listed);
  // "dir", "big", "deep", "mid", "link" and ".boot". "dir" is among them again, and list() goes no
  // deeper into it.
  EXPECT_EQ(listed->size(), 6u) << "the root's entries";
}

} // namespace
