// get: copies give back, byte for byte and with modes and times, the files
// an image was built from; cp's rules for targets; -f; failed files.
#include "support.h"

#include <gtest/gtest.h>

#include "platform/host_files.h"

#include <fstream>
#include <tuple>

namespace clitest {
namespace {

using qnx4img::ImagePlan;

// Writing the data sets the modification time, so the time is stamped last. The temporary stream
// is closed at the end of its statement, before the mode and times are touched. Times pass through
// 32 unsigned bits, so mtime must lie between 0 and 4294967295.
void writeHostFile(const fs::path &path, const std::string &data, fs::perms perms,
                   std::int64_t mtime) {
  std::ofstream(path, std::ios::binary) << data;
  fs::permissions(path, perms);
  const auto seconds = static_cast<std::uint32_t>(mtime);
  // A true result means failure. ASSERT leaves only this helper, so the calling test runs on with
  // the failure recorded.
  ASSERT_FALSE(platform::setHostTimes(path.string(), seconds, seconds));
}

void setTime(const fs::path &path, std::int64_t mtime) {
  const auto seconds = static_cast<std::uint32_t>(mtime);
  ASSERT_FALSE(platform::setHostTimes(path.string(), seconds, seconds));
}

// A folder of every kind the builder reads: sizes around block edges, modes,
// times, long names, symbolic links (also dangling), hard links, a read-only
// folder, and a nested one.
void makeSourceTree(const fs::path &root) {
  // Folders come first because the file writes below do not create parents.
  fs::create_directories(root / "docs/deep/deeper");
  fs::create_directory(root / "locked");
  fs::create_directory(root / "empty-dir");
  // With 512-byte blocks, 511, 512 and 513 fall just under, on and just over one block; 100000 is
  // 195 full blocks and 160 bytes.
  const std::pair<const char *, std::size_t> files[] = {
      {"empty", 0},           {"one", 1},
      {"block-1", 511},       {"block", 512},
      {"block+1", 513},       {"docs/big", 100000},
      {"docs/deep/x", 4096},  {"docs/deep/deeper/y", 3},
      {"locked/inside", 700},
  };
  std::uint32_t seed = 1;
  for (const auto &[path, size] : files) {
    // The seed rises before use, so the first file gets seed 2 and time 1600000002 and the ninth
    // gets seed 10 and 1600000010. Content and time thus differ per file, and a mix-up between
    // files shows.
    ++seed;
    writeHostFile(root / path, qnx4img::patternBytes(size, seed), fs::perms(0644),
                  1600000000 + seed);
  }
  writeHostFile(root / "run-me", "#!/bin/sh\n", fs::perms(0755), 1500000000);
  writeHostFile(root / "secret", "s", fs::perms(0600), 1400000000);
  // The name is 1 + 47 = 48 characters long, the longest QNX4 can hold.
  writeHostFile(root / ("n" + std::string(47, 'l')), "long name", fs::perms(0640), 1300000000);
  // Both names share one inode, so the mode and time already given to "one" hold for this name
  // too.
  fs::create_hard_link(root / "one", root / "docs/one-again");
  fs::create_symlink("../one", root / "docs/rel-link");
  fs::create_symlink("/etc/hostname", root / "abs-link");
  fs::create_symlink("nowhere", root / "dangling");
  for (const char *link : {"docs/rel-link", "abs-link", "dangling"})
    setTime(root / link, 1234567890);
  // Adding an entry changes its folder's modification time, so folders are stamped only after
  // everything inside them exists. An entry added below this point would spoil its parent's time.
  setTime(root / "docs/deep/deeper", 1000000000);
  setTime(root / "docs/deep", 1000000001);
  setTime(root / "docs", 1000000002);
  setTime(root / "empty-dir", 1000000003);
  // The folder turns read-only only now, because an ordinary user could not have created "inside"
  // in it afterwards. Changing the mode leaves the modification time alone, and the owner may
  // still set it.
  fs::permissions(root / "locked", fs::perms(0555));
  setTime(root / "locked", 1000000004);
}

struct RoundTripCase {
  const char *label;
  // Handed unchanged and in this order to layoutOptions, which shapes how the image is laid out.
  std::uint32_t maxRun, perBlock, dirRun;
  bool throughDrive; // a partition of a whole-disk image, via --drive
};

// GoogleTest finds this by argument-dependent lookup and prints the label where it would otherwise
// dump the struct's bytes.
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.label; }

class GetRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Builds an image from the tree in the parameter's layout, copies its root out with the
// command-line tool and compares the result with the source tree.
TEST_P(GetRoundTrip, RecursiveCopyGivesBackTheTreeItWasBuiltFrom) {
  POSIX_ONLY("the tree holds symbolic links and mode bits, which Windows does not keep");
  const RoundTripCase &c = GetParam();
  TempDir dir;
  const fs::path tree = dir.path() / "tree";
  makeSourceTree(tree);
  ImagePlan plan;
  std::string error;
  ASSERT_TRUE(qnx4img::planFromDirectory(tree.string(), plan, &error)) << error;
  // The image stays in memory here, since the branch below decides whether it is written alone or
  // inside a disk.
  const auto image = buildTo("", plan, layoutOptions(c.maxRun, c.perBlock, c.dirRun));

  std::vector<std::string> args;
  if (c.throughDrive) {
    // The tree's partition sits between two others.
    const auto other = buildTo("", ImagePlan().addFile("other", std::string(5000, 'o')));
    qnx4img::PartitionPlan before{77, other, 0};
    qnx4img::PartitionPlan mine{78, image, 8};
    qnx4img::PartitionPlan after{79, other, 0};
    writeImage(dir / "disk.img", qnx4img::buildDisk({before, mine, after}));
    // "1=" binds the disk image to drive 1, and "1:1" then names partition 1 of that drive.
    // Partitions count from zero, so that is the middle one; picking a neighbour would give a lone
    // file "other" and fail the comparison.
    args = {"--drive", "1=" + (dir / "disk.img"), "get", "-r", "1:1", "/", dir / "out"};
  } else {
    writeImage(dir / "tree.qfs", image);
    args = {"get", "-r", dir / "tree.qfs", "/", dir / "out"};
  }
  const CliRun run = runCli(args);
  // Fatal, because the comparisons below mean nothing without a finished copy.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  expectSameTree(dir.path() / "out", tree);
  auto got = snapshot(dir.path() / "out");
  // The filesystem's own files stay behind.
  for (const char *own : {".bitmap", ".inodes", ".boot", ".altboot"})
    EXPECT_FALSE(got.count(own)) << own;
}

// The same tree goes through each layout, so a difference in one case alone points at how that
// layout is read. The last case joins tight limits with the partition path.
INSTANTIATE_TEST_SUITE_P(Layouts, GetRoundTrip,
                         ::testing::Values(RoundTripCase{"OneRunEach", 0, 60, 0, false},
                                           RoundTripCase{"ManyExtents", 1, 60, 0, false},
                                           RoundTripCase{"ExtentBlockChains", 3, 2, 1, false},
                                           RoundTripCase{"ThroughDrive", 0, 60, 0, true},
                                           RoundTripCase{"ThroughDriveChains", 1, 2, 1, true}),
                         testsupport::CaseName());

// A symbolic link, as the file system has it (libstdc++ sees none on Windows).
bool isLink(const fs::path &path) {
#ifdef _WIN32
  // INVALID_FILE_ATTRIBUTES has all its bits set, so it must be ruled out first, or a missing path
  // would pass the mask test as a link.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  // symlink_status looks at the link itself; status would follow it and describe the target.
  return fs::is_symlink(fs::symlink_status(path));
#endif
}

// Makes a link to target at at, or says why there is none. What was made is
// looked at, not the call's answer: Wine's CreateSymbolicLinkW returns TRUE
// and makes nothing.
std::string plantLink(const fs::path &target, const fs::path &at, bool directory) {
#ifdef _WIN32
  // Windows links are typed, so a link to a folder needs its own flag. The other flag lets
  // developer mode stand in for the privilege.
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags) == 0)
    return "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError()) +
           " (symbolic links want a privilege or developer mode)";
  if (!isLink(at))
    return "CreateSymbolicLinkW returned TRUE and made no link at '" + at.string() +
           "' (Wine 8 makes no symbolic links)";
#else
  // These overloads throw on failure, so on this side a return always means the link was made.
  if (directory)
    fs::create_directory_symlink(target, at);
  else
    fs::create_symlink(target, at);
#endif
  // Empty text means success; the caller skips its test on anything else.
  return {};
}

class GetTargets : public ::testing::Test {
protected:
  // Runs before each test, so every test starts with its own folder and a fresh image holding d/a,
  // d/e/b, f and g.
  void SetUp() override {
    ImagePlan plan;
    plan.addDirectory("d").addFile("d/a", "A").addDirectory("d/e").addFile("d/e/b", "B");
    plan.addFile("f", "F").addFile("g", "G");
    buildTo(image, plan);
  }
  TempDir dir;
  // Must stay declared after dir, which its initializer uses.
  std::string image = dir / "t.qfs";
};

TEST_F(GetTargets, FollowCpRulesForTheTarget) {
  struct Case {
    std::vector<std::string> args; // options and paths; DEST relative to a fresh folder
    int status;
    std::vector<std::pair<std::string, std::string>> made; // file, contents
  };
  // An existing folder takes each source under its own name, while a new name becomes the copy
  // itself. The image's root has no name to add, so its contents land directly in the target.
  // Several sources need an existing folder, and a folder needs -r.
  const std::vector<Case> cases{
      {{"/f", "into"}, 0, {{"into/f", "F"}}},
      {{"/f", "renamed"}, 0, {{"renamed", "F"}}},
      {{"/f", "/g", "into"}, 0, {{"into/f", "F"}, {"into/g", "G"}}},
      {{"-r", "/d", "into"}, 0, {{"into/d/a", "A"}, {"into/d/e/b", "B"}}},
      {{"-r", "/d", "copy-of-d"}, 0, {{"copy-of-d/a", "A"}, {"copy-of-d/e/b", "B"}}},
      {{"-r", "/d/e", "/f", "into"}, 0, {{"into/e/b", "B"}, {"into/f", "F"}}},
      {{"-r", "/", "whole"},
       0,
       {{"whole/d/a", "A"}, {"whole/d/e/b", "B"}, {"whole/f", "F"}, {"whole/g", "G"}}},
      {{"-r", "/", "into"},
       0,
       {{"into/d/a", "A"}, {"into/d/e/b", "B"}, {"into/f", "F"}, {"into/g", "G"}}},
      {{"/f", "/g", "no-such-dir"}, 1, {}},
      {{"/d", "into"}, 1, {}},
      {{"/", "into"}, 1, {}},
      {{"/f", "missing/parent"}, 1, {}},
  };
  int n = 0;
  for (const Case &c : cases) {
    // Each case has its own base, so "into" is always there and empty, and the other targets never
    // exist beforehand.
    const fs::path base = dir.path() / ("case" + std::to_string(n++));
    fs::create_directories(base / "into");
    std::vector<std::string> args{"get", image};
    for (const std::string &arg : c.args)
      args.push_back(arg);
    // Only the last argument is a host path. For the first case the call becomes: get, the image,
    // /f, then case0/into under the temporary folder.
    args.back() = (base / args.back()).string();
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, c.status) << args.back() << ": " << run.err;
    // Messages and status must agree: silence exactly when the status is 0.
    EXPECT_EQ(run.err.empty(), c.status == 0) << run.err;
    for (const auto &[made, data] : c.made)
      EXPECT_EQ(readText((base / made).string()), data) << made;
    std::size_t files = 0;
    // The image lies outside base and so is not counted. Folders are not counted either; a failed
    // case must leave zero regular files.
    for (auto &entry : fs::recursive_directory_iterator(base))
      files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, c.made.size()) << args.back() << ": nothing else is written";
  }
}

TEST_F(GetTargets, RefusesToOverwriteWithoutForce) {
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  std::ofstream(out / "f") << "mine";
  // One refused file makes the status 1, although /g is still copied.
  CliRun run = runCli({"get", image, "/f", "/g", out.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "tarnwick-cli: '" + (out / "f").string() + "' exists; not overwritten without -f\n");
  EXPECT_EQ(readText((out / "f").string()), "mine");
  EXPECT_EQ(readText((out / "g").string()), "G") << "the rest goes on";

  run = runCli({"get", "-f", image, "/f", out.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readText((out / "f").string()), "F");

  // A folder in the way is never replaced, not even with -f.
  fs::create_directories(out / "x/f");
  run = runCli({"get", "-f", image, "/f", (out / "x").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_directory(out / "x/f"));
}

TEST_F(GetTargets, NeverWritesThroughALinkPlantedAtTheTarget) {
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  std::ofstream(dir.path() / "victim") << "victim";
  fs::create_directory(dir.path() / "victim-dir");
  // Each link sits where the copy would land and leads outside the output folder. GTEST_SKIP
  // returns from the test itself, so no check runs with a link missing.
  for (const auto &[target, at, directory] :
       {std::tuple{dir.path() / "victim", out / "f", false},
        std::tuple{dir.path() / "victim-dir", out / "d", true}})
    if (const std::string none = plantLink(target, at, directory); !none.empty())
      GTEST_SKIP() << none;

  CliRun run = runCli({"get", "-r", image, "/f", "/d", out.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readText(dir / "victim"), "victim");
  EXPECT_TRUE(fs::is_empty(dir.path() / "victim-dir"));

  // With -f the link at "f" gives way to a regular file, but the one at "d" still fails, which
  // keeps the status at 1.
  run = runCli({"get", "-r", "-f", image, "/f", "/d", out.string()});
  EXPECT_EQ(run.status, 1) << "a link to a folder is not merged into";
  EXPECT_EQ(readText(dir / "victim"), "victim");
  EXPECT_TRUE(fs::is_empty(dir.path() / "victim-dir"));
  // Reading "f" would follow a link and could not tell the two apart, so the link itself must be
  // shown to be gone.
  EXPECT_FALSE(isLink(out / "f"));
  EXPECT_EQ(readText((out / "f").string()), "F");
}

TEST(GetProgress, IsDrawnOnlyWhenStderrIsATerminal) {
  POSIX_ONLY("stderr is made a terminal with a pseudo-terminal, which Windows does not have");
  TempDir dir;
  // 16 MiB: the copy reports after each MiB written.
  const std::string data = qnx4img::patternBytes(16u << 20);
  buildTo(dir / "t.qfs", ImagePlan().addFile("big", data));
  const CliRun shown = runCli({"get", dir / "t.qfs", "/big", dir / "a"}, true);
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The first MiB is drawn at once; the line is cleared after the file.
  EXPECT_EQ(shown.err.rfind("\r/big", 0), 0u) << shown.err;
  // One MiB of 16 is 6.25 percent, shown without its fraction.
  EXPECT_NE(shown.err.find("]   6%"), std::string::npos) << shown.err;
  // Four characters: a carriage return, then the three of the escape sequence that clears to the
  // end of the line.
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K");
  // At most ten draws a second: far fewer than the 16 reports, unless this
  // copy of 16 MiB took more than a second.
  std::size_t draws = 0;
  // Each draw holds one percent sign and the file's name has none, so counting the signs counts
  // the draws.
  for (std::size_t at = shown.err.find('%'); at != std::string::npos;
       at = shown.err.find('%', at + 1))
    ++draws;
  EXPECT_GE(draws, 1u);
  EXPECT_LT(draws, 16u) << shown.err;
  // Compared inside EXPECT_TRUE so that a failure does not print 16 MiB twice.
  EXPECT_TRUE(readText(dir / "a") == data);

  const CliRun quiet = runCli({"get", dir / "t.qfs", "/big", dir / "b"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(GetDamage, FailedFileIsReportedItsPartialOutputRemovedAndTheRestCopied) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("a-first", "first");
  plan.addFile("broken", qnx4img::patternBytes(40 * 512));
  plan.addFile("z-last", "last");
  qnx4img::Layout layout;
  qnx4img::BuildOptions options = layoutOptions(0, 60, 0);
  // Runs of 4 blocks split the 40-block file into ten, so run index 3 exists and 3 * 4 * 512 =
  // 6144 bytes precede it.
  options.runBlocks["broken"] = 4;
  auto image = buildTo("", plan, options, &layout);
  // The fourth run points at a block past the end: copyFile fails after
  // writing the first three.
  ASSERT_TRUE(qnx4img::damage::setRun(image, layout, "broken", 3, layout.totalBlocks + 100, 4));
  writeImage(dir / "t.qfs", image);

  const CliRun run = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot copy '/broken': an extent in an extent block is empty, lies "
                         "outside the image or overlaps another of the file's"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("removed"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out/broken"));
  // These names sort on either side of "broken", so the copy is seen to survive the failure and go
  // on.
  EXPECT_EQ(readText(dir / "out/a-first"), "first");
  EXPECT_EQ(readText(dir / "out/z-last"), "last");
}

} // namespace
} // namespace clitest
