// Small faults of the command line: a cut-short image, drives past 3, empty
// partition slots, a trailing "/" on a file, a folder that cannot be made,
// a scratch folder that is not there.
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#ifndef _WIN32
#include <climits>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace clitest {
namespace {

using qnx4img::ImagePlan;
using qnx4img::PartitionPlan;

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(ShortImage, EveryCommandWarnsOnceAndACopyPastTheEndSaysWhy) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("head", "in the image");
  plan.addFile("tail", qnx4img::patternBytes(20 * 512));
  qnx4img::Layout layout;
  auto image = buildTo(dir / "whole.qfs", plan, {}, &layout);
  const auto tail = layout.entries.at("tail").runs.at(0);
  qnx4img::damage::truncateBlocks(image, tail.first + 5);
  const std::string img = dir / "cut.qfs";
  writeImage(img, image);
  const std::string warning =
      "warning: '" + img + "' holds " + std::to_string(tail.first + 5) + " blocks, fewer than the ";

  const CliRun ls = runCli({"ls", "-R", img});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(count(ls.err, warning), 1u) << ls.err;
  const CliRun info = runCli({"info", "--walk", img});
  EXPECT_EQ(count(info.err, warning), 1u) << info.err;

  fs::create_directory(dir.path() / "out");
  const CliRun get = runCli({"get", "-r", img, "/", (dir.path() / "out").string()});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(count(get.err, warning), 1u) << get.err;
  EXPECT_NE(get.err.find("cannot copy '/tail': its first extent"), std::string::npos) << get.err;
  EXPECT_EQ(get.err.find("(code"), std::string::npos) << get.err;
  EXPECT_EQ(readText((dir.path() / "out/head").string()), "in the image");

  // A whole image says nothing of the kind.
  const CliRun whole = runCli({"ls", dir / "whole.qfs"});
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.err, "");
}

class Partitions : public ::testing::Test {
protected:
  void SetUp() override {
    image = buildTo("", ImagePlan().addFile("f", "in the partition"));
    // Slot 0 holds the filesystem, slot 1 a QNX entry of no sectors, slot 2
    // nothing at all.
    PartitionPlan empty;
    empty.type = 77;
    empty.entryOnly = true;
    empty.firstSector = 2048;
    empty.sectorCount = 0;
    writeImage(dir / "disk.img", qnx4img::buildDisk({PartitionPlan{77, image, 0}, empty}));
  }
  TempDir dir;
  std::vector<std::uint8_t> image;
};

TEST_F(Partitions, ScanTakesEveryDriveThatDriveNames) {
  const CliRun run = runCli({"--drive", "99=" + (dir / "disk.img"), "scan"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("99:0 type 77 first sector 63, ", 0), 0u) << run.out;
}

TEST_F(Partitions, AnEmptySlotSaysItIsEmpty) {
  struct Case {
    const char *source;
    const char *message;
  };
  const Case cases[] = {
      {"0:1", "cannot open '0:1': the partition is empty (0 sectors)"},
      {"0:2", "cannot open '0:2': slot 2 of drive 0 holds no partition"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    const CliRun run = runCli({"--drive", "0=" + (dir / "disk.img"), "ls", c.source});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarnwick-cli: " + std::string(c.message) + "\n");
  }
  const CliRun good = runCli({"--drive", "0=" + (dir / "disk.img"), "cat", "0:0", "/f"});
  EXPECT_EQ(good.out, "in the partition");
}

TEST(Paths, ATrailingSlashNamesADirectoryOnly) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("a.txt", "text");
  plan.addDirectory("d");
  plan.addFile("d/inner", "inner");
  plan.addSymlink("to-d", "d");
  const std::string img = dir / "t.qfs";
  buildTo(img, plan);

  const CliRun file = runCli({"cat", img, "/a.txt/"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.out, "");
  EXPECT_NE(file.err.find("'/a.txt/': not a directory"), std::string::npos) << file.err;
  const CliRun dirWithSlash = runCli({"ls", img, "/d/"});
  EXPECT_EQ(dirWithSlash.status, 0) << dirWithSlash.err;
  EXPECT_EQ(lines(dirWithSlash.out), std::vector<std::string>{"/d/inner"});
  // A link to a directory is followed when "/" follows it.
  const CliRun link = runCli({"ls", img, "/to-d/"});
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(lines(link.out), std::vector<std::string>{"/d/inner"});
}

#ifndef _WIN32 // POSIX only: PATH_MAX and TMPDIR are POSIX's.
// Directories nested past the host's longest path: each is made and filled
// through its parent's handle, so the whole tree is copied, the deepest
// file too, whose own path no call could take, nor its temporary name's.
TEST(Paths, NestedPastTheLongestPathAreCopiedWhole) {
  TempDir dir;
  ImagePlan plan;
  const std::string level(48, 'n');
  std::string path;
  constexpr int kDepth = 100;
  for (int depth = 0; depth < kDepth; ++depth) {
    path += (path.empty() ? "" : "/") + level;
    plan.addDirectory(path);
  }
  plan.addFile(level + "/fits", "near the top");
  plan.addFile(path + "/" + std::string(48, 'f'), "at the bottom");
  const std::string img = dir / "deep.qfs";
  buildTo(img, plan);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  ASSERT_GT(out.string().size() + kDepth * (level.size() + 1), std::size_t{PATH_MAX});

  const CliRun get = runCli({"get", "-r", img, "/", out.string()});
  EXPECT_EQ(get.status, 0) << get.err.substr(0, 600);
  EXPECT_EQ(get.err, "");
  EXPECT_EQ(readText(out / level / "fits"), "near the top");
  // Read back the way it was written: one folder at a time.
  int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < kDepth && fd >= 0; ++depth) {
    const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0) << "level missing";
  const int file = openat(fd, std::string(48, 'f').c_str(), O_RDONLY);
  close(fd);
  ASSERT_GE(file, 0);
  char text[32] = {};
  const ssize_t got = read(file, text, sizeof text);
  close(file);
  EXPECT_EQ(std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0), "at the bottom");
}

// tarnwick-cli with TMPDIR set for it alone (the test's own folders need
// the real one); stdout and stderr into files of dir.
CliRun runWithTmpdir(const std::vector<std::string> &args, const std::string &tmpdir,
                     const TempDir &dir) {
  const std::string outPath = dir / "cat.out";
  const std::string errPath = dir / "cat.err";
  std::vector<std::string> all{TARNWICK_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    std::freopen(outPath.c_str(), "w", stdout);
    std::freopen(errPath.c_str(), "w", stderr);
    execv(TARNWICK_CLI, argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  CliRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readText(outPath);
  run.err = readText(errPath);
  return run;
}

// cat streams the file: it needs no scratch file, so a TMPDIR that is not
// there, or is no folder, changes nothing.
TEST(Cat, NeedsNoScratchFolder) {
  TempDir dir;
  ImagePlan plan;
  const std::string bytes = qnx4img::patternBytes(70 * 512 + 11);
  plan.addFile("big", bytes);
  const std::string img = dir / "t.qfs";
  qnx4img::BuildOptions options;
  options.maxRunBlocks = 3;
  buildTo(img, plan, options);
  writeImage(dir / "not-a-folder", {1, 2, 3});

  for (const std::string &scratch : {dir / "missing/below", dir / "not-a-folder"}) {
    SCOPED_TRACE(scratch);
    const CliRun cat = runWithTmpdir({"cat", img, "/big"}, scratch, dir);
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.err, "");
    EXPECT_TRUE(cat.out == bytes) << cat.out.size() << " bytes";
  }
}
#endif

} // namespace
} // namespace clitest
