// Stored names of every length a QNX 4 disk holds, through /.longfilenames
// for those past 48 bytes, and long-name records damaged in each way.
#include "support.h"

#include "qnx4/names.h"
#include "tests/hooks/native_hooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

using qnx4::DirNode;
using testsupport::DebugRecorder;
using testsupport::TempDir;

namespace {

// A name of n bytes that shows where it was cut: "n0123456789..." repeating.
std::string nameOf(std::size_t n, char lead = 'n') {
  std::string s(1, lead);
  while (s.size() < n)
    s += static_cast<char>('0' + s.size() % 10);
  return s;
}

// The link's 48-byte form of a long name whose record lies in block.
std::string shortFormOf(const std::string &name, std::uint32_t block) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "~%08x", static_cast<unsigned>(block));
  std::string out = name.substr(0, 34) + digits;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0)
    out += name.substr(dot, 48 - out.size());
  return out;
}

DirNode *byStored(const DirNode *parent, const std::string &stored) {
  for (DirNode *n = parent->firstChild; n != nullptr; n = n->next)
    if (n->storedName == stored)
      return n;
  return nullptr;
}

struct Mounted {
  TempDir dir;
  std::string path = dir.file("fs.img");
  QNXReader reader;
  DirNode root;
  bool open(const std::vector<std::uint8_t> &image) {
    testsupport::writeImage(path, image);
    return reader.openImage(path.c_str()) == 0 && reader.readRoot(&root) == 0 &&
           readertest::load(reader, &root) != nullptr;
  }
};

TEST(StoredNames, EveryLengthFromOneTo505BytesComesBackWhole) {
  const std::size_t lengths[] = {1, 16, 17, 48, 49, 255, 505};
  qnx4img::ImagePlan plan;
  plan.addDirectory("sub");
  for (std::size_t n : lengths) {
    plan.addFile(nameOf(n, 'r'), "root " + std::to_string(n));
    plan.addFile("sub/" + nameOf(n, 's'), "sub " + std::to_string(n));
  }
  // Long names with an extension, as the short form keeps it.
  plan.addFile(nameOf(60) + ".txt", "ext");
  plan.addDirectory(nameOf(70, 'd'));
  qnx4img::Layout layout;
  Mounted m;
  ASSERT_TRUE(m.open(testsupport::buildImage(plan, {}, &layout)));
  DirNode *sub = byStored(&m.root, "sub");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(readertest::load(m.reader, sub), nullptr);
  for (std::size_t n : lengths) {
    for (auto [dir, path] :
         {std::pair{&m.root, nameOf(n, 'r')}, std::pair{sub, "sub/" + nameOf(n, 's')}}) {
      const std::string stored = path.substr(path.rfind('/') + 1);
      const DirNode *node = byStored(dir, stored);
      ASSERT_NE(node, nullptr) << path;
      EXPECT_EQ(node->displayName, stored) << path;
      EXPECT_EQ(node->nameSuffix, 0u) << path;
      const std::uint32_t record = layout.entries.at(path).longNameBlock;
      if (n <= 48) {
        EXPECT_EQ(record, 0u) << path;
        EXPECT_TRUE(node->shortName.empty()) << path;
        EXPECT_EQ(std::string(node->name), stored) << path;
      } else {
        ASSERT_NE(record, 0u) << path;
        EXPECT_EQ(node->shortName, shortFormOf(stored, record)) << path;
        EXPECT_EQ(std::string(node->name), node->shortName) << path; // the Part's cut name
      }
    }
  }
  const DirNode *ext = byStored(&m.root, nameOf(60) + ".txt");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->shortName.size(), 47u);
  EXPECT_EQ(ext->shortName.substr(ext->shortName.size() - 4), ".txt");
  const DirNode *dir = byStored(&m.root, nameOf(70, 'd'));
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->isDirectory());
  // The filesystem's own file: read-only, one block a record.
  const DirNode *file = byStored(&m.root, ".longfilenames");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->entry.mode, 0x8000 | 0444);
  EXPECT_EQ(file->entry.size, 512u * 8); // 49, 255, 505 twice, the .txt and the folder
}

TEST(StoredNames, BytesOfHighValueAreKeptAndDecoded) {
  qnx4img::ImagePlan plan;
  plan.addFile("Messdaten_M\xC3\xA4rz.dat", "utf-8");
  plan.addFile("caf\xE9", "latin-1");
  plan.addFile("\xE9t\xE9", "leading");
  plan.addFile(std::string(60, 'L') + "\xC3\xA9", "long utf-8");
  Mounted m;
  ASSERT_TRUE(m.open(testsupport::buildImage(plan)));
  struct Case {
    std::string stored, shown, cut;
  };
  for (const Case &c :
       std::vector<Case>{{"Messdaten_M\xC3\xA4rz.dat", "Messdaten_M\xC3\xA4rz.dat", "Messdaten_M"},
                         {"caf\xE9", "caf\xC3\xA9", "caf"},
                         {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9", ""},
                         {std::string(60, 'L') + "\xC3\xA9", std::string(60, 'L') + "\xC3\xA9",
                          std::string(34, 'L')}}) {
    const DirNode *node = byStored(&m.root, c.stored);
    ASSERT_NE(node, nullptr) << c.shown;
    EXPECT_EQ(node->displayName, c.shown);
    EXPECT_EQ(std::string(node->name).substr(0, c.cut.size()), c.cut);
  }
}

TEST(StoredNames, NamesThatDecodeAlikeGetNamesOfTheirOwn) {
  qnx4img::ImagePlan plan;
  plan.addFile("caf\xE9", "latin-1");
  plan.addFile("caf\xC3\xA9", "utf-8");
  plan.addFile("caf", "plain");
  Mounted m;
  ASSERT_TRUE(m.open(testsupport::buildImage(plan)));
  EXPECT_EQ(byStored(&m.root, "caf\xE9")->displayName, "caf\xC3\xA9");
  EXPECT_EQ(byStored(&m.root, "caf\xC3\xA9")->displayName, "caf\xC3\xA9~2");
  EXPECT_EQ(byStored(&m.root, "caf")->displayName, "caf");
}

// At most one read of the record per long name, on top of the link's own
// read: records that lie close together in /.longfilenames come in one.
TEST(StoredNames, EachLongNameCostsOneRecordReadAtMost) {
  qnx4img::ImagePlan plan;
  plan.addFile(nameOf(60), "the root's own long name");
  plan.addDirectory("long");
  plan.addDirectory("short");
  plan.addDirectory("apart");
  for (int i = 0; i < 5; ++i) {
    plan.addFile("long/" + nameOf(100 + i), "x");
    plan.addFile("short/" + nameOf(40 + i), "x");
  }
  // Two records with 70 others between them: too far apart for one read.
  plan.addFile("apart/" + nameOf(200), "x");
  plan.addDirectory("between");
  for (int i = 0; i < 70; ++i)
    plan.addFile("between/" + nameOf(300 + i), "x");
  plan.addFile("apart/" + nameOf(201), "x");
  Mounted m;
  ASSERT_TRUE(m.open(testsupport::buildImage(plan)));
  struct Case {
    const char *dir;
    long reads; // the run, "..", the links, and the records' reads
  };
  const Case cases[] = {
      {"short", 1 + 1 + 5},
      {"long", 1 + 1 + 5 + 1},
      {"apart", 1 + 1 + 2 + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    DirNode *dir = byStored(&m.root, c.dir);
    ASSERT_NE(dir, nullptr);
    const long before = testhooks::nativeReadCount();
    EXPECT_NE(readertest::load(m.reader, dir), nullptr);
    EXPECT_EQ(testhooks::nativeReadCount() - before, c.reads);
    for (DirNode *n = dir->firstChild; n != nullptr; n = n->next) {
      if (n->storedName != "." && n->storedName != "..") {
        EXPECT_EQ(n->shortName.empty(), std::string(c.dir) == "short") << n->storedName;
      }
    }
  }
}

// One record named by many link entries (damage: a record is one entry's)
// is read once and gives its name once, to the first; the others keep
// their short forms, so their names cost no more than the image holds.
TEST(StoredNames, ARecordNamedByManyEntriesGivesItsNameOnce) {
  qnx4img::ImagePlan plan;
  plan.addDirectory("shared");
  constexpr int kEntries = 6;
  for (int i = 0; i < kEntries; ++i)
    plan.addFile("shared/" + nameOf(400 + i), "x");
  qnx4img::Layout layout;
  const std::vector<std::uint8_t> clean = testsupport::buildImage(plan, {}, &layout);
  std::vector<std::uint8_t> image = clean;
  const std::uint32_t record = layout.entries.at("shared/" + nameOf(400)).longNameBlock;
  for (int i = 1; i < kEntries; ++i)
    ASSERT_TRUE(
        qnx4img::damage::setLongNameBlock(image, layout, "shared/" + nameOf(400 + i), record));
  // The reads of the directory, each record its own or all on one.
  auto readsOf = [](Mounted &mounted) {
    DirNode *dir = byStored(&mounted.root, "shared");
    const long before = testhooks::nativeReadCount();
    EXPECT_NE(dir == nullptr ? nullptr : readertest::load(mounted.reader, dir), nullptr);
    return std::pair{testhooks::nativeReadCount() - before, dir};
  };
  Mounted sound;
  ASSERT_TRUE(sound.open(clean));
  const long soundReads = readsOf(sound).first;
  DebugRecorder debug;
  Mounted m;
  ASSERT_TRUE(m.open(image));
  const auto [reads, dir] = readsOf(m);
  ASSERT_NE(dir, nullptr);
  // The records lie together: one read either way, and never one per entry.
  EXPECT_EQ(reads, soundReads);
  int named = 0;
  for (DirNode *n = dir->firstChild; n != nullptr; n = n->next) {
    if (n->storedName == "." || n->storedName == "..")
      continue;
    EXPECT_EQ(n->longNameBlock, record);
    if (!n->shortName.empty()) {
      ++named;
      EXPECT_EQ(n->storedName, nameOf(400)) << "the first entry gets the name";
    } else {
      EXPECT_LE(n->storedName.size(), 48u) << n->storedName;
      EXPECT_EQ(n->storedName.rfind(nameOf(400).substr(0, 34), 0), 0u) << n->storedName;
    }
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(debug.text(), "\r\nreadDirectory: the long-name record " + std::to_string(record) +
                              " is named by more than one entry; the first, \"" + nameOf(400) +
                              "\", reads it, the others keep their short names\r\n");
}

// The records' read fails: each record is read again alone, and only those
// that still fail keep their short form.
TEST(StoredNames, ARecordReadThatFailsIsTriedRecordByRecord) {
  qnx4img::ImagePlan plan;
  // The root's long name has the reader find /.longfilenames before.
  plan.addFile(nameOf(60), "the root's own long name");
  plan.addDirectory("long");
  for (int i = 0; i < 4; ++i)
    plan.addFile("long/" + nameOf(100 + i), "x");
  struct Case {
    const char *label;
    int failing;      // reads that fail once the links are read, three per attempt
    std::size_t kept; // names left in their short form
  };
  const Case cases[] = {
      {"the shared read fails", 3, 0},
      {"so does the first record's own", 6, 1},
      {"every read fails", 1000, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Mounted m;
    ASSERT_TRUE(m.open(testsupport::buildImage(plan)));
    DebugRecorder debug;
    DirNode *dir = byStored(&m.root, "long");
    ASSERT_NE(dir, nullptr);
    // The run, "..", and four links go through first.
    testhooks::failNativeReadsAfter(1 + 1 + 4, c.failing);
    const DirNode *chain = readertest::load(m.reader, dir);
    testhooks::resetNativeHooks();
    ASSERT_NE(chain, nullptr);
    std::size_t kept = 0;
    for (DirNode *n = dir->firstChild; n != nullptr; n = n->next) {
      if (n->storedName == "." || n->storedName == "..")
        continue;
      if (n->shortName.empty()) {
        ++kept;
        EXPECT_LE(n->storedName.size(), 48u);
      } else {
        EXPECT_GE(n->storedName.size(), 100u);
      }
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_NE(debug.text().find("readBlocks: Short read (0)"), std::string::npos);
    const std::string text = debug.text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("(it cannot be read)"); at != std::string::npos;
         at = text.find("(it cannot be read)", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.kept);
  }
}

// A record that cannot be trusted leaves the link's 48-byte form, one line
// on the debug pane, and every other entry as it was.
TEST(LongNameRecords, DamagedRecordsKeepTheShortForm) {
  const std::string victim = nameOf(80, 'v');
  qnx4img::ImagePlan plan;
  plan.addFile(victim, "victim");
  plan.addFile(nameOf(90, 'w'), "witness");
  // A block outside /.longfilenames that reads like a record.
  std::string decoy(512, '\0');
  std::memcpy(&decoy[6], "decoy", 5);
  plan.addFile("decoy.bin", decoy);
  plan.addDirectory("sub");
  plan.addFile("sub/" + victim, "victim in a folder read first");
  struct Case {
    const char *label;
    const char *why;
    bool othersHurt; // the whole file is damaged, not one record
    // Patches the record of path, in the image as laid out.
    void (*patch)(std::vector<std::uint8_t> &, const qnx4img::Layout &, const std::string &);
  };
  const std::vector<Case> cases = {
      {"outside the source", "it lies outside the source", false,
       [](auto &image, const auto &layout, const std::string &path) {
         ASSERT_TRUE(qnx4img::damage::setLongNameBlock(image, layout, path, 0x7FFFFF00));
       }},
      {"no NUL in the block", "it holds no name ended by a NUL", false,
       [](auto &image, const auto &layout, const std::string &path) {
         const std::uint32_t b = layout.entries.at(path).longNameBlock;
         std::memset(&image[(b - 1) * 512 + 6], 'x', 506);
       }},
      {"empty name", "it holds no name ended by a NUL", false,
       [](auto &image, const auto &layout, const std::string &path) {
         image[(layout.entries.at(path).longNameBlock - 1) * 512 + 6] = 0;
       }},
      {"not a block of the file", "it is not a block of /.longfilenames", false,
       [](auto &image, const auto &layout, const std::string &path) {
         const std::uint32_t decoyBlock = layout.entries.at("decoy.bin").runs[0].first;
         ASSERT_TRUE(qnx4img::damage::setLongNameBlock(image, layout, path, decoyBlock));
       }},
      {"the file's blocks lie outside the source", "it lies outside the source", true,
       [](auto &image, const auto &layout, const std::string &path) {
         ASSERT_TRUE(qnx4img::damage::setRun(image, layout, ".longfilenames", 0, 0x7FFFFF00, 4));
         ASSERT_TRUE(qnx4img::damage::setLongNameBlock(image, layout, path, 0x7FFFFF01));
       }},
  };
  for (const Case &c : cases) {
    for (const std::string &path : {victim, "sub/" + victim}) {
      SCOPED_TRACE(std::string(c.label) + ", " + path);
      qnx4img::Layout layout;
      std::vector<std::uint8_t> image = testsupport::buildImage(plan, {}, &layout);
      c.patch(image, layout, path);
      const bool inSub = path != victim;
      DebugRecorder debug;
      Mounted m;
      testsupport::writeImage(m.path, image);
      ASSERT_EQ(m.reader.openImage(m.path.c_str()), 0);
      ASSERT_EQ(m.reader.readRoot(&m.root), 0);
      DirNode *dir = &m.root;
      std::unique_ptr<DirNode> sub;
      if (inSub) {
        // The folder is read before the root, so the reader finds the file
        // by a scan of its own.
        sub = std::make_unique<DirNode>();
        const auto &p = layout.entries.at("sub");
        std::vector<std::uint8_t> raw(image.begin() + (p.entryBlock - 1) * 512,
                                      image.begin() + p.entryBlock * 512);
        sub->entry = qnx4::decodeInodeEntry(raw.data());
        dir = sub.get();
      }
      ASSERT_NE(readertest::load(m.reader, dir), nullptr);
      const DirNode *hit = nullptr;
      for (DirNode *n = dir->firstChild; n != nullptr; n = n->next)
        if (n->storedName.rfind(victim.substr(0, 34) + "~", 0) == 0)
          hit = n;
      ASSERT_NE(hit, nullptr);
      EXPECT_LE(hit->storedName.size(), 48u);
      EXPECT_EQ(hit->storedName.substr(0, 35), victim.substr(0, 34) + "~");
      EXPECT_TRUE(hit->shortName.empty());
      EXPECT_EQ(hit->displayName, hit->storedName);
      EXPECT_NE(debug.text().find("is damaged (" + std::string(c.why) + ")"), std::string::npos)
          << debug.text();
      EXPECT_NE(debug.text().find(hit->storedName), std::string::npos);
      if (!inSub && !c.othersHurt) {
        EXPECT_NE(byStored(&m.root, nameOf(90, 'w')), nullptr); // the others keep their names
      }
    }
  }
}

} // namespace
