// Loading directories of real images: the root entry, slots, links, names
// and extents as they lie on disk.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using qnx4::DirNode;
using readertest::child;
using readertest::liveNodes;
using readertest::names;
using readertest::slotOffset;
using testsupport::DebugRecorder;
using testsupport::TempDir;

namespace {

const std::string kLong48(48, 'L');
const std::string kName16 = "exactly16chars__";

// A root with every kind of slot, and "many": twenty files in three
// one-block runs, each run past the first in an extent block of its own.
qnx4img::ImagePlan standardPlan() {
  qnx4img::ImagePlan plan;
  plan.addFile("readme.txt", "hello");
  // 'x' x 120: the size field after the name reads 0x78 0 0 0.
  plan.addFile(kName16, std::string(120, 'x'));
  plan.addFile(kLong48, "long");
  plan.addFile("ab\x7F"
               "cd",
               "del");
  plan.addFile("ab\x80"
               "cd",
               "high");
  plan.addFile("\x01"
               "lead",
               "ctl");
  plan.addFile("gone.txt", "g");
  plan.addDirectory("docs");
  plan.addFile("docs/inner.txt", "inner");
  plan.addDirectory("docs/deep");
  plan.addHardLink("docs/again", "readme.txt");
  plan.addDirectory("many");
  for (int i = 0; i < 20; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    plan.addFile(std::string("many/") + name, name);
  }
  return plan;
}

qnx4img::BuildOptions standardOptions() {
  qnx4img::BuildOptions options;
  options.runBlocks["many"] = 1;
  options.extentsPerBlock = 1;
  return options;
}

std::vector<std::string> manyNames(int from, int to) {
  std::vector<std::string> result;
  for (int i = from; i <= to; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    result.emplace_back(name);
  }
  return result;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Directories : public ::testing::Test {
protected:
  void SetUp() override {
    m_image = testsupport::cachedImage(standardPlan(), standardOptions(), &m_layout);
    ASSERT_EQ(m_layout.entries.at("many").runs.size(), 3u);
    ASSERT_EQ(m_layout.entries.at("many").extentBlocks.size(), 2u);
  }

  // Writes the image (as patched so far) and opens it; Windows lets no one
  // rewrite a file the reader holds, so an open one is closed first.
  void open() {
    m_reader.close();
    testsupport::writeImage(m_path, m_image);
    ASSERT_EQ(m_reader.openImage(m_path.c_str()), 0);
  }
  // Writes the image again for an open reader: closed, rewritten, reopened,
  // with the nodes loaded so far kept.
  void rewrite(QNXReader &reader) {
    reader.close();
    testsupport::writeImage(m_path, m_image);
    ASSERT_EQ(reader.openImage(m_path.c_str()), 0);
  }

  // Opens, reads the root entry and loads the root's children.
  void openRoot() {
    open();
    ASSERT_EQ(m_reader.readRoot(&m_root), 0);
    ASSERT_NE(readertest::load(m_reader, &m_root), nullptr);
  }

  struct Mounted {
    QNXReader reader;
    DirNode root;
  };
  // Writes the image as patched so far into a reader of its own and loads
  // the root's children; for the tables that rebuild the image per case.
  std::unique_ptr<Mounted> mount() {
    testsupport::writeImage(m_path, m_image);
    auto m = std::make_unique<Mounted>();
    EXPECT_EQ(m->reader.openImage(m_path.c_str()), 0);
    EXPECT_EQ(m->reader.readRoot(&m->root), 0);
    EXPECT_NE(readertest::load(m->reader, &m->root), nullptr);
    return m;
  }

  std::size_t entryOffset(const std::string &path) {
    const auto &p = m_layout.entries.at(path);
    return slotOffset(p.entryBlock, p.entrySlot);
  }

  TempDir m_dir;
  std::string m_path = m_dir.file("fs.img");
  DebugRecorder m_debug;
  qnx4img::Layout m_layout;
  std::vector<std::uint8_t> m_image;
  QNXReader m_reader;
  DirNode m_root;
};

TEST_F(Directories, RootHoldsItsSystemEntriesThenTheUsersInSlotOrder) {
  open();
  ASSERT_EQ(m_reader.readRoot(&m_root), 0);
  EXPECT_STREQ(m_root.name, "/");
  EXPECT_TRUE(m_root.isDirectory());
  EXPECT_EQ(m_root.entry.firstExtent.firstBlock, m_layout.entries.at("").runs[0].first);
  EXPECT_EQ(m_root.entry.firstExtent.blockCount, m_layout.entries.at("").runs[0].second);
  EXPECT_EQ(m_root.firstChild, nullptr); // readRoot never touches the links

  DirNode *chain = m_reader.readDirectory(&m_root);
  ASSERT_NE(chain, nullptr);
  std::size_t length = readertest::chainLength(chain);

  // The user entries in the order their slots lie on disk.
  std::vector<std::pair<std::uint64_t, std::string>> placed;
  for (const auto &[path, p] : m_layout.entries) {
    if (path.empty() || path.find('/') != std::string::npos || path[0] == '.')
      continue;
    std::uint64_t at =
        p.viaLink ? slotOffset(p.linkBlock, p.linkSlot) : slotOffset(p.entryBlock, p.entrySlot);
    placed.emplace_back(at, path.substr(0, path.find_first_of("\x01\x80")));
  }
  std::sort(placed.begin(), placed.end());
  std::vector<std::string> expected = {".", "..", ".bitmap", ".inodes", ".boot", ".altboot"};
  for (const auto &[at, name] : placed)
    expected.push_back(name);
  EXPECT_EQ(names(chain), expected);
  EXPECT_EQ(length, expected.size());

  // "." and ".." of the root are links to the root's own entry.
  EXPECT_TRUE(chain->isDirectory());
  EXPECT_EQ(chain->entry.firstExtent.firstBlock, m_root.entry.firstExtent.firstBlock);
  EXPECT_TRUE(chain->next->isDirectory());
  qnx4::appendChildren(&m_root, chain);
}

TEST_F(Directories, ALinkNodeCarriesItsTargetsEntryAndItsOwnName) {
  openRoot();
  DirNode *docs = child(&m_root, "docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->isDirectory());
  EXPECT_STREQ(docs->entry.fileName, "."); // the target's own name stays in the entry
  EXPECT_EQ(docs->entry.firstExtent.firstBlock, m_layout.entries.at("docs").runs[0].first);

  ASSERT_NE(readertest::load(m_reader, docs), nullptr);
  EXPECT_EQ(names(docs->firstChild),
            (std::vector<std::string>{".", "..", "inner.txt", "deep", "again"}));
  // ".." is the root's entry; "again" is readme.txt's entry under its own name.
  EXPECT_EQ(child(docs, "..")->entry.firstExtent.firstBlock, m_root.entry.firstExtent.firstBlock);
  const DirNode *readme = child(&m_root, "readme.txt");
  const DirNode *again = child(docs, "again");
  ASSERT_NE(readme, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(0, std::memcmp(&readme->entry, &again->entry, sizeof again->entry));
  EXPECT_EQ(again->entry.size, 5u);
  EXPECT_EQ(again->parent, docs);

  const DirNode *deep = child(docs, "deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_TRUE(deep->isDirectory());
  EXPECT_EQ(deep->firstChild, nullptr); // loaded only on demand
}

TEST_F(Directories, NamesFollowTheNameRule) {
  openRoot();
  struct {
    std::string path;
    std::string name;
    std::uint32_t size;
  } cases[] = {
      {kName16, kName16, 120}, // 16 bytes and no NUL: nothing of the size field joins
      {kLong48, kLong48, 4},   // 48-byte link name, entry from /.inodes
      {"ab\x7F"
       "cd",
       "ab\x7F"
       "cd",
       3}, // 0x7F stays
      {"ab\x80"
       "cd",
       "ab", 4}, // cut before 0x80
      {"\x01"
       "lead",
       "", 3}, // cut to nothing, the node is made all the same
  };
  for (const auto &c : cases) {
    const DirNode *node = nullptr;
    for (DirNode *n = m_root.firstChild; n != nullptr; n = n->next)
      if (n->name == c.name && n->entry.size == c.size)
        node = n;
    ASSERT_NE(node, nullptr) << c.path;
    EXPECT_EQ(std::strlen(node->name), c.name.size()) << c.path;
  }
  // The entry keeps the raw bytes of its name.
  const DirNode *cut = child(&m_root, "ab");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(0, std::memcmp(cut->entry.fileName,
                           "ab\x80"
                           "cd",
                           6));
}

// An entry of no links is a removed file, and makes no node. A link entry
// whose inode is such an entry (or no inode entry at all) is damage: kept,
// marked, so that the front ends name it rather than lose it.
TEST_F(Directories, LinkCountZeroMakesNoNodeAndALinkToItIsKeptMarked) {
  for (const std::string &path : {std::string("gone.txt"), kLong48}) {
    SetUp();
    // gone.txt lies in the directory; the long name's entry is in /.inodes.
    ASSERT_TRUE(qnx4img::damage::setLinkCount(m_image, m_layout, path, 0)) << path;
    auto m = mount();
    const DirNode *node = child(&m->root, path);
    if (path == "gone.txt") {
      EXPECT_EQ(node, nullptr) << path;
    } else {
      ASSERT_NE(node, nullptr) << path;
      EXPECT_TRUE(node->danglingLink);
      EXPECT_EQ(node->entry.mode, 0u);
      EXPECT_EQ(node->entry.linkCount, 0u);
    }
    EXPECT_NE(child(&m->root, "readme.txt"), nullptr) << path;
    EXPECT_FALSE(child(&m->root, "readme.txt")->danglingLink);
  }
}

TEST_F(Directories, ExtentsAreReadInFileOrder) {
  openRoot();
  DirNode *many = child(&m_root, "many");
  ASSERT_NE(many, nullptr);
  DirNode *chain = readertest::load(m_reader, many);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(names(many->firstChild), join({".", ".."}, manyNames(0, 19)));
  EXPECT_EQ(many->lastChild->next, nullptr);
  EXPECT_STREQ(many->lastChild->name, "f19");
  EXPECT_EQ(m_debug.text(), "");
}

TEST_F(Directories, ExtentBlockZeroReadsTheFirstExtentAlone) {
  ASSERT_TRUE(qnx4img::damage::put32(m_image, entryOffset("many") + 28, 0));
  openRoot();
  DirNode *many = child(&m_root, "many");
  ASSERT_NE(many, nullptr);
  ASSERT_NE(readertest::load(m_reader, many), nullptr);
  EXPECT_EQ(names(many->firstChild), join({".", ".."}, manyNames(0, 5)));
}

// Later extents that give nothing are no failure: the chain goes on.
TEST_F(Directories, ALaterExtentThatGivesNothingIsSkipped) {
  const std::uint32_t second = m_layout.entries.at("many").runs[1].first;
  struct {
    const char *what;
    bool zeroCount; // the extent block's count byte set to 0, else the run rewritten
    std::uint32_t first;
    std::uint32_t count;
  } cases[] = {
      {"extent block with count 0", true, 0, 0},
      {"run of 0 blocks", false, second, 0},
      {"run from block 0", false, 0, 1},
      {"run over the source's end", false, m_layout.totalBlocks, 2},
      {"run of 2^32 bytes", false, 1, 0x800000},
      {"run at block 2^32 - 1", false, 0xFFFFFFFF, 1},
  };
  for (const auto &c : cases) {
    SetUp();
    if (c.zeroCount)
      ASSERT_TRUE(qnx4img::damage::setExtentBlockCount(m_image, m_layout, "many", 0, 0));
    else
      ASSERT_TRUE(qnx4img::damage::setRun(m_image, m_layout, "many", 1, c.first, c.count));
    auto m = mount();
    DirNode *many = child(&m->root, "many");
    ASSERT_NE(many, nullptr);
    readertest::resetLargestAllocation();
    ASSERT_NE(readertest::load(m->reader, many), nullptr) << c.what;
    EXPECT_LT(readertest::largestAllocation(), 64u * 1024) << c.what;
    EXPECT_EQ(names(many->firstChild), join(join({".", ".."}, manyNames(0, 5)), manyNames(14, 19)))
        << c.what;
  }
}

TEST_F(Directories, ALaterRunWithAnUnresolvableLinkIsSkipped) {
  // Put a link to a block past the source into the last run's first free slot.
  const auto &runs = m_layout.entries.at("many").runs;
  std::size_t slot = slotOffset(runs[2].first, 6);
  ASSERT_EQ(m_image[slot], 0);
  std::memcpy(&m_image[slot], "badlink", 7);
  ASSERT_TRUE(qnx4img::damage::put32(m_image, slot + 48, m_layout.totalBlocks + 100));
  m_image[slot + 63] = qnx4::kStatusLink;
  openRoot();
  DirNode *many = child(&m_root, "many");
  ASSERT_NE(readertest::load(m_reader, many), nullptr);
  EXPECT_EQ(names(many->firstChild), join({".", ".."}, manyNames(0, 13)));
}

TEST_F(Directories, AFirstExtentWithoutAUsedSlotGivesNull) {
  struct {
    const char *what;
    bool linkCountZero; // slot 0 kept but with link count 0, else emptied too
  } cases[] = {{"only empty slots", false}, {"empty slots and link count 0", true}};
  for (const auto &c : cases) {
    SetUp();
    auto m = mount();
    DirNode *many = child(&m->root, "many");
    ASSERT_NE(many, nullptr);
    // Patched under the open reader: the parent's link has been resolved already.
    std::uint32_t first = m_layout.entries.at("many").runs[0].first;
    for (std::uint32_t s = 0; s < 8; ++s)
      m_image[slotOffset(first, s)] = 0;
    if (c.linkCountZero) {
      m_image[slotOffset(first, 0)] = '.';
      m_image[slotOffset(first, 0) + 56] = 0;
      m_image[slotOffset(first, 0) + 57] = 0;
    }
    rewrite(m->reader);
    // The later extents still hold f06..f19.
    const std::int64_t before = liveNodes();
    EXPECT_EQ(m->reader.readDirectory(many), nullptr) << c.what;
    EXPECT_EQ(liveNodes(), before) << c.what;
    EXPECT_EQ(many->firstChild, nullptr);
  }
}

TEST_F(Directories, UnresolvableLinkMakesTheWholeRunNull) {
  struct {
    const char *what;
    std::uint32_t block;
  } cases[] = {{"past the source", m_layout.totalBlocks + 1},
               {"block 0", 0},
               {"far past", 0x7FFFFFFF},
               {"beyond 31 bits", 0xFFFFFFFF}};
  for (const auto &c : cases) {
    SetUp();
    ASSERT_TRUE(qnx4img::damage::setLinkBlock(m_image, m_layout, "docs", c.block));
    testsupport::writeImage(m_path, m_image);
    QNXReader reader;
    ASSERT_EQ(reader.openImage(m_path.c_str()), 0);
    DirNode root;
    ASSERT_EQ(reader.readRoot(&root), 0);
    const std::int64_t before = liveNodes();
    EXPECT_EQ(reader.readDirectory(&root), nullptr) << c.what;
    EXPECT_EQ(liveNodes(), before) << c.what;
  }
}

TEST_F(Directories, ALinkWhoseBlockCannotBeReadGivesNullAndTheShortReadLine) {
  // Cut the image inside docs' first block: the link "docs" reads it short.
  std::uint32_t docs = m_layout.entries.at("docs").runs[0].first;
  ASSERT_TRUE(docs > m_layout.entries.at("").runs[0].first);
  m_image.resize((docs - 1) * 512 + 100);
  open();
  DirNode root;
  ASSERT_EQ(m_reader.readRoot(&root), 0);
  const std::int64_t before = liveNodes();
  EXPECT_EQ(m_reader.readDirectory(&root), nullptr);
  EXPECT_EQ(liveNodes(), before);
  EXPECT_EQ(m_debug.text(), "\r\nreadBlock: Short read (100) against (512)\r\n");
}

TEST_F(Directories, NullAndNonDirectoryNodesGiveNull) {
  openRoot();
  EXPECT_EQ(m_reader.readDirectory(nullptr), nullptr);
  DirNode *file = child(&m_root, "readme.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(m_reader.readDirectory(file), nullptr);
  DirNode empty;
  EXPECT_EQ(m_reader.readDirectory(&empty), nullptr);
}

// readRoot takes the first used slot named "/" from block 2.
TEST_F(Directories, ReadRootTakesTheFirstUsedSlashSlot) {
  struct {
    const char *what;
    void (*patch)(std::vector<std::uint8_t> &);
    bool taken;
    std::uint32_t fromSlot;
  } cases[] = {
      {"as built", [](std::vector<std::uint8_t> &) {}, true, 0},
      {"renamed", [](std::vector<std::uint8_t> &b) { b[512] = 'x'; }, false, 0},
      {"\"/x\" is not \"/\"", [](std::vector<std::uint8_t> &b) { b[513] = 'x'; }, false, 0},
      {"link count 0", [](std::vector<std::uint8_t> &b) { b[512 + 56] = b[512 + 57] = 0; }, false,
       0},
      {"link count 0 but link status",
       [](std::vector<std::uint8_t> &b) {
         b[512 + 56] = b[512 + 57] = 0;
         b[512 + 63] |= qnx4::kStatusLink;
       },
       true, 0},
      {"renamed, \"/\" again in slot 5",
       [](std::vector<std::uint8_t> &b) {
         std::copy(b.begin() + 512, b.begin() + 576, b.begin() + 512 + 5 * 64);
         b[512 + 5 * 64 + 20] ^= 0x40; // told apart by its first extent
         b[512] = 'x';
       },
       true, 5},
  };
  for (const auto &c : cases) {
    SetUp();
    std::vector<std::uint8_t> original = m_image;
    c.patch(m_image);
    QNXReader reader;
    testsupport::writeImage(m_path, m_image);
    ASSERT_EQ(reader.openImage(m_path.c_str()), 0);
    DirNode node;
    std::strcpy(node.name, "keep");
    node.entry.mode = 0x1234;
    DirNode sibling;
    node.next = &sibling;
    EXPECT_EQ(reader.readRoot(&node), 0) << c.what;
    EXPECT_EQ(node.next, &sibling);
    node.next = nullptr;
    if (!c.taken) {
      EXPECT_STREQ(node.name, "keep") << c.what;
      EXPECT_EQ(node.entry.mode, 0x1234u) << c.what;
      // A root created empty stays empty, and reading it as a directory fails.
      // Both calls leave the cause for the message that follows.
      DirNode root;
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(reader.readRoot(&root), 0);
      EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT) << c.what;
      SetLastError(ERROR_FILE_EXISTS);
      EXPECT_EQ(reader.readDirectory(&root), nullptr) << c.what;
      EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT) << c.what;
      continue;
    }
    EXPECT_STREQ(node.name, "/") << c.what;
    qnx4::InodeEntry expected = qnx4::decodeInodeEntry(m_image.data() + 512 + c.fromSlot * 64);
    EXPECT_EQ(0, std::memcmp(&node.entry, &expected, sizeof expected)) << c.what;
  }
}

TEST_F(Directories, ReadRootFailsWhenBlockTwoCannotBeRead) {
  m_image.resize(512 + 100);
  open();
  DirNode node;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(m_reader.readRoot(&node), -1);
  EXPECT_EQ(m_debug.text(), "\r\nreadBlock: Short read (100) against (512)\r\n");
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);

  // Past the source's end the read is refused as damage.
  m_image.resize(512);
  open();
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(m_reader.readRoot(&node), -1);
  EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT);
}

} // namespace
