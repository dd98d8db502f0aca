// Images that lie: names that climb out, links planted under a name used
// twice, directory cycles, damaged directories. None may make the program
// write outside its target, loop or stop listing the rest.
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace clitest {
namespace {

using qnx4img::ImagePlan;

#ifdef _WIN32
constexpr bool kSymlinksRefused = true;
#else
constexpr bool kSymlinksRefused = false;
#endif

// Every file under root but the ones in skip, with contents.
std::map<std::string, Node> outside(const fs::path &root, const fs::path &skip) {
  std::map<std::string, Node> all;
  for (auto &[path, node] : snapshot(root))
    if (path.rfind(fs::relative(skip, root).generic_string(), 0) != 0)
      all[path] = node;
  return all;
}

struct NameCase {
  const char *label;
  std::string entry; // plan path of the entry renamed
  std::string name;  // the name written into the image
  bool reported;     // the entry is reported
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class HostileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostileNames, GetNeverWritesOutsideDest) {
  const NameCase &c = GetParam();
  TempDir dir;
  ImagePlan plan;
  plan.addFile("ffffffffffff", "EVIL FILE");
  plan.addDirectory("dddddddddddd").addFile("dddddddddddd/inner", "EVIL INNER");
  plan.addSymlink("llllllllllll", "EVIL LINK");
  plan.addFile("ok", "OK");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  patchName(image, layout, c.entry, c.name);
  writeImage(dir / "t.qfs", image);
  // DEST lies two levels down, so "../.." would still land inside the test's folder.
  const fs::path dest = dir.path() / "a/b/out";
  fs::create_directories(dest.parent_path());
  const auto before = outside(dir.path(), dest);

  const CliRun run = runCli({"get", "-r", dir / "t.qfs", "/", dest.string()});
  // Windows makes no symbolic links: the image's link is reported too.
  EXPECT_EQ(run.status, c.reported || kSymlinksRefused ? 1 : 0) << run.err;
  if (c.reported) {
    EXPECT_NE(run.err.find("cannot be copied"), std::string::npos) << run.err;
  }
  EXPECT_EQ(outside(dir.path(), dest).size(), before.size());
  for (const auto &[path, node] : outside(dir.path(), dest))
    EXPECT_TRUE(before.count(path)) << "written outside DEST: " << path;
  EXPECT_EQ(readText((dest / "ok").string()), "OK") << "the rest is copied";
  // Nor is the renamed entry's data anywhere in it.
  const std::string marker = c.entry[0] == 'f'   ? "EVIL FILE"
                             : c.entry[0] == 'd' ? "EVIL INNER"
                                                 : "EVIL LINK";
  for (const auto &[path, node] : snapshot(dest))
    EXPECT_EQ(node.data.find(marker), std::string::npos) << path;
  // ls shows no name that would read as another path.
  const CliRun ls = runCli({"ls", "-R", dir / "t.qfs"});
  for (const std::string &line : lines(ls.out))
    EXPECT_EQ(line.find("/../"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNames,
    ::testing::Values(NameCase{"FileDotDotSlash", "ffffffffffff", "../escape", true},
                      NameCase{"FileUpTwo", "ffffffffffff", "../../escape", true},
                      NameCase{"FileAbsolute", "ffffffffffff", "/tmp/escape", true},
                      NameCase{"FileSlash", "ffffffffffff", "x/y", true},
                      NameCase{"FileBackslash", "ffffffffffff", "..\\..\\escape", true},
                      NameCase{"FileDotDot", "ffffffffffff", "..", true},
                      NameCase{"FileDot", "ffffffffffff", ".", true},
                      NameCase{"DirDotDotSlash", "dddddddddddd", "../../escape-dir", true},
                      NameCase{"DirAbsolute", "dddddddddddd", "/tmp", true},
                      NameCase{"DirDotDot", "dddddddddddd", "..", true},
                      NameCase{"LinkDotDotSlash", "llllllllllll", "../escape-link", true},
                      NameCase{"LinkSlash", "llllllllllll", "a/../../x", true}),
    testsupport::CaseName());

struct TwiceCase {
  const char *label;
  bool linkFirst; // the planted link comes before the entry that reuses its name
  bool dirEntry;  // the entry reusing the name is a directory (else a file)
  bool force;
};

void PrintTo(const TwiceCase &c, std::ostream *os) { *os << c.label; }

class NameUsedTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(NameUsedTwice, ALinkFromTheImageIsNeverWrittenThrough) {
  POSIX_ONLY("tarnwick-cli makes no symbolic links on Windows, so no link from the image is "
             "there to be written through");
  const TwiceCase &c = GetParam();
  TempDir dir;
  fs::create_directory(dir.path() / "victim-dir");
  std::ofstream(dir.path() / "victim") << "victim";
  const std::string target = c.dirEntry ? dir / "victim-dir" : dir / "victim";
  ImagePlan plan;
  auto addLink = [&] { plan.addSymlink("x", target); };
  auto addEntry = [&] {
    if (c.dirEntry)
      plan.addDirectory("y").addFile("y/f", "EVIL");
    else
      plan.addFile("y", "EVIL");
  };
  if (c.linkFirst) {
    addLink();
    addEntry();
  } else {
    addEntry();
    addLink();
  }
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  patchName(image, layout, "y", "x");
  writeImage(dir / "t.qfs", image);

  std::vector<std::string> args{"get", "-r", dir / "t.qfs", "/", dir / "out"};
  if (c.force)
    args.insert(args.begin() + 1, "-f");
  const CliRun run = runCli(args);
  EXPECT_EQ(readText(dir / "victim"), "victim");
  EXPECT_TRUE(fs::is_empty(dir.path() / "victim-dir"));
  // The later of the two names gets a name of its own, so nothing is
  // written through the link nor replaced, with -f or without.
  EXPECT_EQ(run.status, 0) << run.err;
  const fs::path link = dir.path() / "out" / (c.linkFirst ? "x" : "x~2");
  const fs::path other = dir.path() / "out" / (c.linkFirst ? "x~2" : "x");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(c.dirEntry ? fs::is_directory(other) : fs::is_regular_file(other));
  EXPECT_NE(run.err.find("'/x~2' has a \"~2\" of its own"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Orders, NameUsedTwice,
                         ::testing::Values(TwiceCase{"LinkThenDir", true, true, false},
                                           TwiceCase{"LinkThenDirForced", true, true, true},
                                           TwiceCase{"DirThenLink", false, true, true},
                                           TwiceCase{"LinkThenFile", true, false, false},
                                           TwiceCase{"LinkThenFileForced", true, false, true},
                                           TwiceCase{"FileThenLinkForced", false, false, true}),
                         testsupport::CaseName());

struct LoopCase {
  const char *label;
  std::string linkTo; // the directory whose first block /a/b's link is bent to
  std::string where;  // the directory reported
  std::string message;
};

void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.label; }

class DirectoryLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DirectoryLoops, AreReportedAndNotEntered) {
  TempDir dir;
  ImagePlan plan;
  plan.addDirectory("a").addDirectory("a/b").addFile("a/b/f", "f");
  plan.addDirectory("c").addFile("c/g", "g");
  plan.addFile("z", "z");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  // The root's own inode lies in block 2; any other directory's in its first block.
  const std::string &to = GetParam().linkTo;
  const std::uint32_t block = to.empty() ? 2 : layout.entries.at(to).runs.at(0).first;
  ASSERT_TRUE(qnx4img::damage::setLinkBlock(image, layout, "a/b", block));
  writeImage(dir / "t.qfs", image);

  const CliRun ls = runCli({"ls", "-R", dir / "t.qfs"});
  EXPECT_EQ(ls.status, 1);
  EXPECT_NE(ls.err.find("'" + GetParam().where + "': " + GetParam().message), std::string::npos)
      << ls.err;
  EXPECT_NE(ls.out.find("/z\n"), std::string::npos) << "the listing goes on";
  EXPECT_LT(ls.out.size(), 1000u);

  const CliRun get = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.err.find(GetParam().message), std::string::npos) << get.err;
  EXPECT_EQ(readText(dir / "out/z"), "z");

  const CliRun info = runCli({"info", "--walk", dir / "t.qfs"});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find(GetParam().message), std::string::npos) << info.err;
}

INSTANTIATE_TEST_SUITE_P(Targets, DirectoryLoops,
                         ::testing::Values(LoopCase{"ToParent", "a", "/a/b/", "a directory cycle"},
                                           LoopCase{"ToRoot", "", "/a/b/", "a directory cycle"},
                                           LoopCase{"ToSibling", "c", "/c/",
                                                    "the same directory as one met before"}),
                         testsupport::CaseName());

TEST(DeepNesting, IsCutAtABoundedDepth) {
  TempDir dir;
  ImagePlan plan;
  std::string path = "d";
  for (int i = 0; i < 300; ++i, path += "/d")
    plan.addDirectory(path);
  buildTo(dir / "t.qfs", plan);
  const CliRun ls = runCli({"ls", "-R", dir / "t.qfs"});
  EXPECT_EQ(ls.status, 1);
  EXPECT_NE(ls.err.find("deeper than 256"), std::string::npos) << ls.err;
  EXPECT_EQ(lines(ls.out).size(), 4u + 256u);
}

TEST(DamagedDirectory, IsReportedAndTheListingGoesOn) {
  TempDir dir;
  ImagePlan plan;
  plan.addDirectory("bad");
  for (int i = 0; i < 30; ++i)
    plan.addFile("bad/f" + std::to_string(i), "x");
  plan.addDirectory("good").addFile("good/kept", "k");
  plan.addFile("zz", "z");
  qnx4img::Layout layout;
  qnx4img::BuildOptions options;
  options.runBlocks["bad"] = 1; // several runs: an extent block
  auto image = buildTo("", plan, options, &layout);
  ASSERT_TRUE(qnx4img::damage::breakExtentSignature(image, layout, "bad"));
  writeImage(dir / "t.qfs", image);

  for (const char *flags : {"-R", "-lR"}) {
    const CliRun run = runCli({"ls", flags, dir / "t.qfs"});
    EXPECT_EQ(run.status, 1);
    // The cause is the damage, not whatever an earlier call left.
    EXPECT_NE(run.err.find("cannot read directory '/bad': " +
                           testsupport::errorText(ERROR_FILE_CORRUPT) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("/bad/\n"), std::string::npos);
    EXPECT_NE(run.out.find("/good/kept\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("/zz\n"), std::string::npos);
    EXPECT_EQ(run.out.find("/bad/f"), std::string::npos);
  }
}

} // namespace
} // namespace clitest

namespace clitest {
namespace {

// Devices are listed and reported; a FIFO is made as one where the host has them.
TEST(SpecialFiles, AreListedByTypeDevicesNotCopied) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("blk", "").addFile("chr", "").addFile("fifo", "").addFile("plain", "p");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  // A block device has the directory bit too: it must not be read as one.
  ASSERT_TRUE(qnx4img::damage::setMode(image, layout, "blk", 0x61B0));
  ASSERT_TRUE(qnx4img::damage::setMode(image, layout, "chr", 0x21A4));
  ASSERT_TRUE(qnx4img::damage::setMode(image, layout, "fifo", 0x1180));
  writeImage(dir / "t.qfs", image);

  const CliRun ls = runCli({"ls", "-lR", dir / "t.qfs"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  const auto listing = parseLongListing(ls.out);
  ASSERT_TRUE(listing.count("/blk") && listing.count("/chr") && listing.count("/fifo")) << ls.out;
  EXPECT_EQ(listing.at("/blk").mode, "brw-rw----");
  EXPECT_EQ(listing.at("/chr").mode, "crw-r--r--");
  EXPECT_EQ(listing.at("/fifo").mode, "prw-------");

  const CliRun get = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.err.find("'/blk' is a special file (brw-rw----); skipped"), std::string::npos)
      << get.err;
  EXPECT_EQ(readText(dir / "out/plain"), "p");
  EXPECT_FALSE(fs::exists(dir.path() / "out/blk"));
  EXPECT_FALSE(fs::exists(dir.path() / "out/chr"));
#ifdef _WIN32
  EXPECT_NE(get.err.find("'/fifo' is a FIFO, and cannot be made"), std::string::npos) << get.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out/fifo"));
#else
  EXPECT_EQ(get.err.find("/fifo"), std::string::npos) << get.err;
  const fs::file_status fifo = fs::symlink_status(dir.path() / "out/fifo");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(fifo.permissions(), fs::perms(0600));
#endif
}

} // namespace
} // namespace clitest
