// QNX6 images built from folders and plans, read back through the volume
// layer: every name, byte, link target, mode, owner and time as put in, in
// both byte orders and at every block size; the two snapshots.
#include "tests/qnx6/qnx6_fixture.h"

#include "platform/host_files.h"
#include "qnx6/records.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using qnx6test::Seen;
using testsupport::TempDir;

struct Geometry {
  std::uint32_t blockSize;
  bool bigEndian;
};
void PrintTo(const Geometry &g, std::ostream *os) {
  *os << g.blockSize << (g.bigEndian ? " big" : " little");
}

void writeHostFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The folder the image is made from: nested folders, names up to the
// longest the format allows, empty and multi-block files, links, a FIFO,
// modes of every kind.
void makeSourceFolder(const fs::path &root) {
  fs::create_directories(root / "dir" / "sub" / "deeper");
  fs::create_directories(root / "empty_dir");
  writeHostFile(root / "hello.txt", "hello\n");
  writeHostFile(root / "empty", "");
  writeHostFile(root / "dir" / "big.bin", qnx4img::patternBytes(40 * 1024 + 7, 3));
  writeHostFile(root / "dir" / "sub" / "deeper" / "exactly-one-block", std::string(512, 'z'));
  writeHostFile(root / std::string(27, 's'), "short name filling the slot");
  writeHostFile(root / std::string(28, 'l'), "the shortest long name");
  writeHostFile(root / "dir" / (std::string(250, 'n') + ".txt"), "a long long name");
  writeHostFile(root / "dir" / "sub" / platform::hostPath("r\xc3\xa9sum\xc3\xa9 with spaces.txt"),
                "utf-8");
  writeHostFile(root / "readonly", "ro");
  fs::permissions(root / "readonly", fs::perms::owner_read | fs::perms::group_read);
  writeHostFile(root / "odd-mode", "w");
  fs::permissions(root / "odd-mode", fs::perms::owner_read | fs::perms::others_write);
#ifndef _WIN32
  fs::permissions(root / "empty_dir", fs::perms::owner_all);
  fs::create_symlink("hello.txt", root / "link");
  fs::create_symlink("../dir/big.bin", root / "dir" / "sub" / "uplink");
  std::string longTarget;
  while (longTarget.size() < 300)
    longTarget += "nowhere/";
  fs::create_symlink(longTarget, root / "dangling-long-target");
  fs::create_hard_link(root / "hello.txt", root / "dir" / "hard");
  ASSERT_EQ(0, ::mkfifo((root / "dir" / "pipe").c_str(), 0664));
#endif
  platform::setHostTimes((root / "hello.txt").string(), 1600000000, 1600000000);
  platform::setHostTimes((root / "dir").string(), 1500000000, 1500000000);
}

// The folder as the volume should show it.
std::map<std::string, Seen> hostTree(const fs::path &root) {
  std::map<std::string, Seen> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = platform::utf8Path(it->path().lexically_relative(root));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    platform::HostEntry st;
    EXPECT_FALSE(platform::statHost(platform::utf8Path(it->path()), st)) << rel;
    Seen s;
    s.perm = st.perm;
    s.uid = st.uid;
    s.gid = st.gid;
    s.mtime = static_cast<std::uint32_t>(st.modifyTime);
    s.links = static_cast<std::uint32_t>(st.links);
    const fs::file_type type = fs::symlink_status(it->path()).type();
    if (type == fs::file_type::directory) {
      s.kind = volume::Kind::Directory;
    } else if (type == fs::file_type::symlink) {
      s.kind = volume::Kind::Symlink;
      s.perm = 0777;
      s.content = fs::read_symlink(it->path()).string();
    } else if (type == fs::file_type::fifo) {
      s.kind = volume::Kind::Fifo;
    } else {
      s.kind = volume::Kind::File;
      std::ifstream in(it->path(), std::ios::binary);
      s.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out[rel] = s;
  }
  return out;
}

class Qnx6Geometry : public ::testing::TestWithParam<Geometry> {
protected:
  qnx6img::BuildOptions options() const {
    qnx6img::BuildOptions o;
    o.blockSize = GetParam().blockSize;
    o.bigEndian = GetParam().bigEndian;
    return o;
  }
};

TEST_P(Qnx6Geometry, ReadsTheFolderItWasMadeFrom) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  makeSourceFolder(src);
  qnx6img::ImagePlan plan;
  std::string error;
  ASSERT_TRUE(qnx6img::planFromDirectory(src.string(), plan, &error)) << error;
  qnx6test::Built built = qnx6test::build(plan, options());
  auto opened = qnx6test::open(dir, built.image);
  ASSERT_TRUE(opened) << opened.failure().detail;
  EXPECT_EQ(opened->volume->blockSize(), GetParam().blockSize);
  EXPECT_EQ(opened->qnx6().bigEndian(), GetParam().bigEndian);
  EXPECT_TRUE(opened->qnx6().notes().empty());

  std::map<std::string, Seen> seen = qnx6test::readTree(*opened);
  seen.erase(".boot");
  const std::map<std::string, Seen> expected = hostTree(src);
  for (const auto &[path, want] : expected) {
    SCOPED_TRACE(path);
    auto got = seen.find(path);
    ASSERT_NE(got, seen.end()) << "missing";
    EXPECT_EQ(got->second.kind, want.kind);
    EXPECT_EQ(got->second.perm, want.perm);
    EXPECT_EQ(got->second.uid, want.uid);
    EXPECT_EQ(got->second.gid, want.gid);
    EXPECT_EQ(got->second.content, want.content);
    if (want.kind != volume::Kind::Symlink) {
      EXPECT_EQ(got->second.mtime, want.mtime);
    }
    if (want.kind != volume::Kind::Directory) {
      EXPECT_EQ(got->second.links, want.links);
    }
  }
  for (const auto &entry : seen)
    EXPECT_EQ(expected.count(entry.first), 1u) << "not in the folder: " << entry.first;
#ifndef _WIN32
  EXPECT_EQ(seen["dir/hard"].inodeAddress, seen["hello.txt"].inodeAddress);
  EXPECT_EQ(seen["dir/hard"].links, 2u);
#endif
  // A directory counts its "." and each child's "..".
  EXPECT_EQ(seen["dir"].links, 3u);
  EXPECT_EQ(opened->volume->root().links, 5u) << "dir, empty_dir and .boot";
}

TEST_P(Qnx6Geometry, ByteOrderShowsInTheMagicAndNowhereElseDiffers) {
  qnx6img::ImagePlan plan;
  plan.addFile("a", "x");
  qnx6test::Built built = qnx6test::build(plan, options());
  const std::uint8_t *magic = &built.image[qnx6::kSuperblock1Offset];
  if (GetParam().bigEndian)
    EXPECT_EQ(std::vector<std::uint8_t>(magic, magic + 4),
              (std::vector<std::uint8_t>{0x68, 0x19, 0x11, 0x22}));
  else
    EXPECT_EQ(std::vector<std::uint8_t>(magic, magic + 4),
              (std::vector<std::uint8_t>{0x22, 0x11, 0x19, 0x68}));
  // The boot header is little endian in both.
  EXPECT_EQ(built.image[8], 8);
  EXPECT_EQ(qnx6::get32(&built.image[12], qnx6::ByteOrder::Little) * 1024ull,
            built.layout.superblockOffset[1]);
  EXPECT_EQ(built.image.size(), built.layout.superblockOffset[1] + qnx6::kSuperblockAreaSize);
  EXPECT_EQ(built.layout.superblockOffset[1] % 4096, 0u);
}

// Files that need every level of indirection, with their blocks apart.
TEST_P(Qnx6Geometry, ReadsEveryLevelOfIndirectBlocks) {
  const std::uint32_t bs = GetParam().blockSize;
  qnx6img::ImagePlan plan;
  struct File {
    std::string path;
    std::size_t bytes;
    std::uint8_t levels;
  } files[] = {
      {"level0", 16 * bs, 0},       {"level1", 16 * bs + 1, 0},
      {"level1-forced", 3 * bs, 1}, {"level2-forced", 17 * bs + 5, 2},
      {"level3-forced", 2 * bs, 3}, {"empty-level3", 0, 3},
  };
  qnx6img::BuildOptions o = options();
  o.fragment = true;
  for (const File &f : files) {
    plan.addFile(f.path, qnx4img::patternBytes(f.bytes, static_cast<std::uint32_t>(f.bytes)));
    if (f.levels != 0)
      o.levels[f.path] = f.levels;
  }
  plan.addDirectory("deep-dir");
  o.levels["deep-dir"] = 2;
  plan.addFile("deep-dir/inside", "found");
  qnx6test::Built built = qnx6test::build(plan, o);
  EXPECT_FALSE(built.layout.entries["level1"].indirectBlocks.empty());
  EXPECT_EQ(built.layout.entries["level3-forced"].indirectBlocks.size(), 3u);
  TempDir dir;
  auto opened = qnx6test::open(dir, built.image);
  ASSERT_TRUE(opened) << opened.failure().detail;
  auto seen = qnx6test::readTree(*opened);
  for (const File &f : files)
    EXPECT_EQ(seen[f.path].content,
              qnx4img::patternBytes(f.bytes, static_cast<std::uint32_t>(f.bytes)))
        << f.path;
  EXPECT_EQ(seen["deep-dir/inside"].content, "found");
  // Blocks apart: each run one block.
  auto root = opened->volume->list(opened->volume->root(), "/");
  ASSERT_TRUE(root);
  for (const volume::Entry &e : *root)
    if (e.displayName == "level1") {
      auto runs = opened->volume->runs(e, "/level1");
      ASSERT_TRUE(runs);
      EXPECT_EQ(runs->size(), 17u);
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndOrders, Qnx6Geometry,
                         ::testing::Values(Geometry{512, false}, Geometry{1024, false},
                                           Geometry{2048, false}, Geometry{4096, false},
                                           Geometry{512, true}, Geometry{1024, true},
                                           Geometry{2048, true}, Geometry{4096, true}),
                         testsupport::CaseName());

TEST(Qnx6Volume, OwnersTimesAndSpecialFilesFromAPlan) {
  qnx6img::ImagePlan plan;
  plan.root.perm = 0775;
  plan.addDirectory("directory_2", 0700).owner(99, 100).times(1400000000, 1400000100);
  plan.addFile("directory_2/another_owner", "x", 0444).owner(99, 0).times(1234567890, 1234567899);
  plan.addFifo("fifo", 0664).owner(0, 6);
  plan.addSymlink("to_dir", "../directory_2");
  plan.addFile("world", "w", 02);
  TempDir dir;
  auto opened = qnx6test::open(dir, qnx6test::build(plan).image);
  ASSERT_TRUE(opened) << opened.failure().detail;
  auto top = opened->volume->list(opened->volume->root(), "/");
  ASSERT_TRUE(top);
  EXPECT_EQ(qnx6test::names(*top),
            (std::vector<std::string>{".boot", "directory_2", "fifo", "to_dir", "world"}));
  const volume::Entry &boot = (*top)[0];
  EXPECT_EQ(boot.mode, 040700u);
  const volume::Entry &d2 = (*top)[1];
  EXPECT_EQ(d2.mode, 040700u);
  EXPECT_EQ(d2.uid, 99u);
  EXPECT_EQ(d2.gid, 100u);
  EXPECT_EQ(d2.times.modified, 1400000000u);
  EXPECT_EQ(d2.times.accessed, 1400000100u);
  const volume::Entry &fifo = (*top)[2];
  EXPECT_EQ(fifo.kind, volume::Kind::Fifo);
  EXPECT_EQ(fifo.mode, 010664u);
  EXPECT_EQ(fifo.size, 0u);
  EXPECT_EQ(fifo.gid, 6u);
  auto fifoRuns = opened->volume->runs(fifo, "/fifo");
  ASSERT_TRUE(fifoRuns);
  EXPECT_TRUE(fifoRuns->empty());
  EXPECT_EQ((*top)[3].mode, 0120777u);
  EXPECT_EQ(*opened->volume->linkTarget((*top)[3], "/to_dir"), "../directory_2");
  EXPECT_FALSE(opened->volume->linkTarget((*top)[4], "/world")) << "not a link";
  EXPECT_EQ((*top)[4].mode, 0100002u);
  auto inner = opened->volume->list(d2, "/directory_2");
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->size(), 1u);
  EXPECT_EQ((*inner)[0].mode, 0100444u);
  EXPECT_EQ((*inner)[0].uid, 99u);
  EXPECT_EQ((*inner)[0].times.modified, 1234567890u);
  EXPECT_EQ(opened->volume->root().mode, 040775u);
  EXPECT_FALSE(opened->volume->list((*top)[4], "/world")) << "a file is no directory";
}

// The longest names each block size holds, and the limit past it.
TEST(Qnx6Volume, LongNamesUpToTheLimit) {
  for (std::uint32_t bs : {512u, 4096u}) {
    SCOPED_TRACE(bs);
    qnx6img::ImagePlan plan;
    const std::vector<std::string> longNames = {std::string(28, 'a'), std::string(255, 'b'),
                                                std::string(510, 'c')};
    for (const std::string &n : longNames)
      plan.addFile(n, n.substr(0, 3));
    plan.addFile("short", "s");
    qnx6img::BuildOptions o;
    o.blockSize = bs;
    qnx6test::Built built = qnx6test::build(plan, o);
    EXPECT_EQ(built.layout.longNameBlocks.size(), 3u);
    TempDir dir;
    auto opened = qnx6test::open(dir, built.image);
    ASSERT_TRUE(opened) << opened.failure().detail;
    auto seen = qnx6test::readTree(*opened);
    for (const std::string &n : longNames)
      EXPECT_EQ(seen[n].content, n.substr(0, 3)) << n.size();

    qnx6img::ImagePlan tooLong;
    tooLong.addFile(std::string(511, 'd'), "");
    std::vector<std::uint8_t> image;
    std::string error;
    EXPECT_FALSE(qnx6img::buildImage(tooLong, o, image, nullptr, &error));
    EXPECT_NE(error.find("name longer"), std::string::npos) << error;
  }
}

// The older superblock holds the tree as formatted: the root with .boot only.
TEST(Qnx6Volume, PreviousSnapshotIsTheFormattedTree) {
  qnx6img::ImagePlan plan;
  plan.addDirectory("d");
  plan.addFile("d/f", "data");
  qnx6test::Built built = qnx6test::build(plan);
  TempDir dir;
  auto previous = qnx6test::open(dir, built.image, volume::Snapshot::Previous);
  ASSERT_TRUE(previous) << previous.failure().detail;
  EXPECT_FALSE(previous->qnx6().activeSnapshot());
  EXPECT_TRUE(previous->qnx6().superblocks()[0].read);
  auto listed = previous->volume->list(previous->volume->root(), "/");
  ASSERT_TRUE(listed);
  EXPECT_EQ(qnx6test::names(*listed), std::vector<std::string>{".boot"});
  auto bits = previous->volume->bitmap();
  ASSERT_TRUE(bits);
  EXPECT_TRUE(bits->inUse(built.layout.previousRootBlock));
  EXPECT_FALSE(bits->inUse(built.layout.entries["d/f"].blocks[0]));

  TempDir other; // the first image stays open, and Windows keeps it from being rewritten
  auto active = qnx6test::open(other, built.image);
  ASSERT_TRUE(active);
  const auto &sbs = active->qnx6().superblocks();
  EXPECT_EQ(sbs[0].serial, 1u);
  EXPECT_EQ(sbs[1].serial, 2u);
  EXPECT_TRUE(sbs[0].valid && sbs[1].valid && sbs[1].read);
  EXPECT_EQ(sbs[1].offset, built.layout.superblockOffset[1]);
  auto now = active->volume->bitmap();
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->inUse(built.layout.previousRootBlock));
  EXPECT_TRUE(now->inUse(built.layout.entries["d/f"].blocks[0]));
}

// Every block a tree reaches is in use, and the free count is the rest.
TEST(Qnx6Volume, BitmapMatchesTheTreesAndTheFreeCount) {
  for (bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "previous" : "active");
    qnx6img::ImagePlan plan;
    plan.addFile("big", qnx4img::patternBytes(70000));
    plan.addFile(std::string(40, 'L'), "x");
    qnx6img::BuildOptions o;
    o.spareBlocks = 100;
    o.fragment = true;
    qnx6test::Built built = qnx6test::build(plan, o);
    TempDir dir;
    auto opened = qnx6test::open(dir, built.image,
                                 previous ? volume::Snapshot::Previous : volume::Snapshot::Active);
    ASSERT_TRUE(opened);
    auto bits = opened->volume->bitmap();
    ASSERT_TRUE(bits);
    EXPECT_EQ(bits->firstBlock, 0u);
    EXPECT_EQ(bits->blocks, built.layout.numBlocks);
    std::uint64_t used = 0;
    for (std::uint64_t b = 0; b < bits->blocks; ++b)
      used += bits->inUse(b);
    const auto &sb = opened->qnx6().superblocks()[previous ? 0 : 1];
    EXPECT_EQ(sb.freeBlocks, built.layout.numBlocks - used);
    for (std::uint32_t b = 0; b < built.layout.systemBlocks; ++b)
      EXPECT_TRUE(bits->inUse(b)) << "system block " << b;
    if (!previous) {
      for (std::uint32_t b : built.layout.entries["big"].blocks)
        EXPECT_TRUE(bits->inUse(b)) << b;
    }
  }
}

TEST(Qnx6Volume, OpensAtAnOffsetInsideADisk) {
  qnx6img::ImagePlan plan;
  plan.addFile("f", "at an offset");
  TempDir dir;
  auto opened =
      qnx6test::open(dir, qnx6test::build(plan).image, volume::Snapshot::Active, 63 * 512);
  ASSERT_TRUE(opened) << opened.failure().detail;
  EXPECT_STREQ(opened->volume->format(), "QNX6");
  auto seen = qnx6test::readTree(*opened);
  EXPECT_EQ(seen["f"].content, "at an offset");
}

// Only a superblock at its place with magic and checksum right: not the
// magic the boot code holds, not another format.
TEST(Qnx6Probe, FindsSuperblocksOnlyWhereTheyBelong) {
  qnx6img::ImagePlan plan;
  plan.addFile("f", "x");
  qnx6test::Built built = qnx6test::build(plan);
  struct Case {
    const char *name;
    std::function<void(std::vector<std::uint8_t> &)> patch;
    bool found;
  } cases[] = {
      {"as built", [](std::vector<std::uint8_t> &) {}, true},
      {"first superblock's checksum bad",
       [&](std::vector<std::uint8_t> &i) {
         qnx6img::damage::breakSuperblockChecksum(i, built.layout, 0);
       },
       true},
      {"both checksums bad",
       [&](std::vector<std::uint8_t> &i) {
         qnx6img::damage::breakSuperblockChecksum(i, built.layout, 0);
         qnx6img::damage::breakSuperblockChecksum(i, built.layout, 1);
       },
       false},
      {"superblocks wiped, the boot code's magic left",
       [&](std::vector<std::uint8_t> &i) {
         std::fill_n(i.begin() + qnx6::kSuperblock1Offset, 512, 0);
         std::fill_n(i.begin() + built.layout.superblockOffset[1], 512, 0);
       },
       false},
      {"all zero", [](std::vector<std::uint8_t> &i) { std::fill(i.begin(), i.end(), 0); }, false},
      {"a QNX4 image",
       [](std::vector<std::uint8_t> &i) {
         qnx4img::ImagePlan p;
         p.addFile("f", "x");
         i = testsupport::buildImage(p);
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> image = built.image;
    c.patch(image);
    TempDir dir;
    testsupport::writeImage(dir / "image", image);
    auto source = volume::RawSource::open(dir / "image");
    ASSERT_TRUE(source);
    EXPECT_EQ(volume::probeQnx6(**source, 0), c.found);
    auto opened = volume::openQnx6(**source, 0);
    EXPECT_EQ(opened.ok(), c.found) << (opened ? "" : opened.failure().detail);
  }
}

} // namespace
