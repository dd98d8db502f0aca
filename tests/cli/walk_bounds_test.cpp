// Walks over images built to make them large: directories that share
// blocks, a run that claims gigabytes, directories that lose an extent.
// Work and memory stay within the source's size, and nothing lost is
// reported as success.
#include "support.h"

#include "reader/qnx_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace clitest {
namespace {

using qnx4img::ImagePlan;

#ifndef _WIN32 // POSIX only: the limits and the peak memory come from setrlimit and wait4.
struct MeasuredRun {
  int status = -1;     // exit status, or -1 after a signal
  int signal = 0;      // the signal that ended it
  long maxRssKiB = -1; // peak resident memory
  std::string err;
};

// tarnwick-cli in a child of its own, under a limit of `resource` when one
// is given (a file size limit fails the write, it raises no signal); its
// peak resident memory from the kernel's accounting.
MeasuredRun runMeasured(const std::vector<std::string> &args, const std::string &errPath,
                        rlim_t limit = RLIM_INFINITY, int resource = RLIMIT_AS,
                        const std::string &outPath = "/dev/null") {
  std::vector<std::string> all{TARNWICK_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  MeasuredRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    if (limit != RLIM_INFINITY) {
      const rlimit both{limit, limit};
      setrlimit(resource, &both);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::freopen(outPath.c_str(), "w", stdout);
    std::freopen(errPath.c_str(), "w", stderr);
    execv(TARNWICK_CLI, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.maxRssKiB = usage.ru_maxrss;
  run.err = readText(errPath);
  return run;
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string sub(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "d/s%04d", i);
  return name;
}

// A 4 MiB image: "d" holds 7000 subdirectories, and each subdirectory's
// data is a tail of d's own run, starting one block further in for every
// eight of them. Each first block differs, so only the blocks tell them
// apart: walked by first block, every level holds most of d again.
TEST(WalkBounds, DirectoriesSharingARunWalkWithin64MiB) {
  TempDir dir;
  constexpr int kSubs = 7000;
  ImagePlan plan;
  plan.addDirectory("d");
  for (int i = 0; i < kSubs; ++i)
    plan.addDirectory(sub(i));
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  ASSERT_LE(image.size(), 4u << 20);
  ASSERT_GE(image.size(), 3u << 20);
  const auto [dFirst, dCount] = layout.entries.at("d").runs.at(0);
  for (int i = 0; i < kSubs; ++i) {
    const std::uint32_t skip = 1 + static_cast<std::uint32_t>(i) / 8;
    ASSERT_TRUE(qnx4img::damage::setRun(image, layout, sub(i), 0, dFirst + skip, dCount - skip));
  }
  const std::string img = dir / "shared.qfs";
  writeImage(img, image);
  fs::create_directory(dir.path() / "out");

  const std::vector<std::vector<std::string>> commands = {
      {"ls", "-R", img},
      {"info", "--walk", img},
      {"get", "-r", img, "/d", (dir.path() / "out").string()},
  };
  for (const auto &args : commands) {
    SCOPED_TRACE(args[0]);
    const MeasuredRun run = runMeasured(args, dir / "err");
    EXPECT_EQ(run.status, 1) << run.err.substr(0, 2000);
    EXPECT_LT(run.maxRssKiB, 64 * 1024);
    EXPECT_NE(run.err.find("cannot read directory '/d/s0000': its blocks overlap blocks already "
                           "read (damaged); not entered"),
              std::string::npos)
        << run.err.substr(0, 2000);
  }
  // Nothing below d was made: no subdirectory could be entered.
  std::size_t made = 0;
  for (auto it = fs::recursive_directory_iterator(dir.path() / "out");
       it != fs::recursive_directory_iterator(); ++it)
    ++made;
  EXPECT_EQ(made, 1u); // out/d itself
}

// A root of as many blocks as a directory may have, all of them in use: the
// run is read in pieces, so a limit of 256 MiB of address space is room
// enough and little of it is touched. A sparse image of 2 GiB and a little
// whose root claims 4,194,303 blocks is past that bound: refused as damage
// before a block of it is read.
TEST(WalkBounds, ALargeRunIsReadInPiecesAndOnePastTheBoundNotAtAll) {
  struct Case {
    const char *name;
    std::uint32_t rootBlocks; // the root's run, made by the builder or patched
    bool patched;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"at the bound", QNXReader::kMaxDirectoryBlocks, false, 0, ""},
      {"past it", 4194303, true, 1,
       "tarnwick-cli: cannot read directory '/': its extents hold more than 262144 blocks, more "
       "than any QNX4 directory (damaged); not entered\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ImagePlan plan;
    plan.addFile("a", "a");
    qnx4img::BuildOptions options;
    if (!c.patched)
      options.minDirBlocks = c.rootBlocks;
    qnx4img::Layout layout;
    auto image = buildTo("", plan, options, &layout);
    const std::string img = dir / "sparse.qfs";
    if (c.patched) {
      const std::uint32_t first = layout.entries.at("").runs.at(0).first;
      ASSERT_TRUE(qnx4img::damage::setRun(image, layout, "", 0, first, c.rootBlocks));
      writeImage(img, image);
      fs::resize_file(img, (2ull << 30) + 64 * 1024);
    } else {
      ASSERT_EQ(layout.entries.at("").runs.at(0).second, c.rootBlocks);
      writeImage(img, image);
    }
    // Not in the child's memory before it runs the program.
    std::vector<std::uint8_t>().swap(image);

    const MeasuredRun run = runMeasured({"ls", img, "/"}, dir / "err", 256u << 20);
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.err, c.message);
    }
    EXPECT_LT(run.maxRssKiB, 64 * 1024);
  }
}

// A directory of 30,000 entries listed under a limit on the address space,
// raised a MiB at a time from the least that lists the root: where its nodes
// do not fit, the directory's read fails with the system's reason, never an
// abort (the reader's allocation failures once ended in one, status 134).
TEST(WalkBounds, RunningOutOfMemoryIsAFailedReadNeverAnAbort) {
  TempDir dir;
  ImagePlan plan;
  plan.addDirectory("big");
  for (int i = 0; i < 30000; ++i)
    plan.addFile("big/f" + std::to_string(i), "");
  const std::string img = dir / "big.qfs";
  buildTo(img, plan);
  constexpr rlim_t kMiB = 1u << 20;
  rlim_t least = 4 * kMiB;
  for (; least < 512 * kMiB; least += kMiB)
    if (runMeasured({"ls", img, "/"}, dir / "err", least).status == 0)
      break;
  ASSERT_LT(least, 512 * kMiB) << "ls of the root never ran";

  bool readFailed = false;
  bool listed = false;
  for (rlim_t limit = least; limit < least + 64 * kMiB && !listed; limit += kMiB) {
    SCOPED_TRACE(testing::Message() << "limit " << limit / kMiB << " MiB");
    const MeasuredRun run = runMeasured({"ls", img, "/big"}, dir / "err", limit);
    ASSERT_EQ(run.signal, 0) << run.err;
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
    listed = run.status == 0;
    if (run.status == 1) {
      EXPECT_TRUE(run.err.find(std::strerror(ENOMEM)) != std::string::npos ||
                  run.err.find("out of memory") != std::string::npos)
          << run.err;
      readFailed =
          readFailed || run.err.find("cannot read directory '/big': " +
                                     std::string(std::strerror(ENOMEM))) != std::string::npos;
    }
  }
  EXPECT_TRUE(listed) << "64 MiB over the root's need did not list it";
  EXPECT_TRUE(readFailed) << "no limit failed the directory's own read";
}

// Four files that state 4 GiB each and list their first run again in all
// of their 20 extents. Each copy used to repeat that run up to the image's
// size or the stated one (four 1 GiB files from a 2 MiB image). Under a
// 256 KiB limit on any file's size, less than one file's repeats, the
// copies end at the damage before the limit is reached; a sound file past
// the limit shows that it bites, and that a failed write says why.
TEST(WalkBounds, FilesRepeatingTheirExtentsExtractNothingPastTheDamage) {
  TempDir dir;
  ImagePlan plan;
  const std::vector<std::string> files{"f0", "f1", "f2", "f3"};
  constexpr std::uint32_t kRunBlocks = 32;
  for (std::size_t i = 0; i < files.size(); ++i)
    plan.addFile(files[i],
                 qnx4img::patternBytes(20 * kRunBlocks * 512, static_cast<std::uint32_t>(i)));
  plan.addFile("sound", qnx4img::patternBytes(600 * 512, 9));
  qnx4img::BuildOptions options;
  options.maxRunBlocks = kRunBlocks;
  qnx4img::Layout layout;
  auto image = buildTo("", plan, options, &layout);
  for (const std::string &file : files) {
    const auto &runs = layout.entries.at(file).runs;
    ASSERT_EQ(runs.size(), 20u);
    ASSERT_TRUE(qnx4img::damage::setSize(image, layout, file, 0xFFFFFFFFu));
    for (std::size_t k = 1; k < runs.size(); ++k)
      ASSERT_TRUE(qnx4img::damage::setRun(image, layout, file, k, runs[0].first, kRunBlocks));
  }
  const std::string img = dir / "repeats.qfs";
  writeImage(img, image);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  constexpr rlim_t kFileLimit = 256u << 10;

  const MeasuredRun get =
      runMeasured({"get", "-r", img, "/", out.string()}, dir / "err", kFileLimit, RLIMIT_FSIZE);
  EXPECT_EQ(get.status, 1) << get.err;
  for (const std::string &file : files)
    EXPECT_NE(get.err.find("cannot copy '/" + file +
                           "': an extent in an extent block is empty, lies outside the image or "
                           "overlaps another of the file's; the partial copy was removed"),
              std::string::npos)
        << get.err;
  const std::string tooLarge = "file too large for the target";
  EXPECT_EQ(count(get.err, tooLarge), 1u) << get.err;
  EXPECT_NE(get.err.find("cannot copy '/sound': " + tooLarge + "; the partial copy was removed"),
            std::string::npos)
      << get.err;
  EXPECT_TRUE(snapshot(out).empty());

  // cat finds the damage before its first byte.
  const MeasuredRun cat =
      runMeasured({"cat", img, "/f2"}, dir / "err", kFileLimit, RLIMIT_FSIZE, dir / "cat.out");
  EXPECT_EQ(cat.status, 1) << cat.err;
  EXPECT_NE(cat.err.find("cannot read '/f2': an extent in an extent block"), std::string::npos)
      << cat.err;
  EXPECT_EQ(fs::file_size(dir.path() / "cat.out"), 0u);
}

#endif

// "many" holds 34 files in runs of one block; its fourth run lies past the
// end of the image, so 8 entries cannot be read.
class LostExtent : public ::testing::Test {
protected:
  void SetUp() override {
    ImagePlan plan;
    plan.addDirectory("many");
    for (int i = 0; i < 34; ++i)
      plan.addFile("many/f" + std::to_string(100 + i), "x");
    qnx4img::BuildOptions options;
    options.runBlocks["many"] = 1;
    qnx4img::Layout layout;
    auto image = buildTo("", plan, options, &layout);
    ASSERT_GE(layout.entries.at("many").runs.size(), 5u);
    ASSERT_TRUE(qnx4img::damage::setRun(image, layout, "many", 3, layout.totalBlocks + 10, 1));
    writeImage(m_img, image);
  }

  TempDir m_dir;
  std::string m_img = m_dir / "lost.qfs";
};

TEST_F(LostExtent, EveryWalkReportsTheDirectoryAndFails) {
  const std::string message = "directory '/many' is incomplete";
  const CliRun ls = runCli({"ls", m_img, "/many"});
  EXPECT_EQ(ls.status, 1);
  EXPECT_NE(ls.err.find(message), std::string::npos) << ls.err;
  EXPECT_EQ(lines(ls.out).size(), 26u) << "the entries read are still listed";

  const CliRun lsR = runCli({"ls", "-R", m_img});
  EXPECT_EQ(lsR.status, 1);
  EXPECT_NE(lsR.err.find(message), std::string::npos) << lsR.err;

  const CliRun info = runCli({"info", "--walk", m_img});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find(message), std::string::npos) << info.err;
  // The 26 read, and the root's .bitmap, .inodes, .boot and .altboot.
  EXPECT_NE(info.out.find("files: 30\n"), std::string::npos) << info.out;

  const std::string out = m_dir / "out";
  fs::create_directory(out);
  const CliRun get = runCli({"get", "-r", m_img, "/many", out});
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.err.find(message), std::string::npos) << get.err;
  EXPECT_EQ(snapshot(fs::path(out) / "many").size(), 26u);
}

TEST_F(LostExtent, ALookupMissingANameSaysTheDirectoryIsIncomplete) {
  // f126 lies in the lost run or after; either way it is not found.
  const CliRun cat = runCli({"cat", m_img, "/many/nothere"});
  EXPECT_EQ(cat.status, 1);
  EXPECT_NE(cat.err.find("no such file or directory (directory '/many' is incomplete"),
            std::string::npos)
      << cat.err;
}

} // namespace
} // namespace clitest
