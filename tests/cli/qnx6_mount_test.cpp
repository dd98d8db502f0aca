// QNX6 through the mount: mkqnx6img images of a folder made here, mounted
// by FUSE and compared with that folder by diff and by what diff does not
// look at (modes, times, kinds), in both byte orders at every block size.
#include "qnx6_tree.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace clitest {
namespace {

const char *const kFusermount = "/usr/bin/fusermount3";

bool isMounted(const fs::path &point) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = fs::absolute(point).lexically_normal().string();
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, at;
    fields >> id >> parent >> device >> root >> at;
    if (at == want)
      return true;
  }
  return false;
}

// diff -r --no-dereference of two folders: what it finds, apart from the
// FIFOs it cannot compare ("File a is a fifo while file b is a fifo"),
// which it reports for any two.
std::string treeDiff(const fs::path &got, const fs::path &want) {
  const CliRun run = runProgram(
      "/usr/bin/diff", {"-r", "--no-dereference", "-x", ".boot", want.string(), got.string()});
  std::string rest;
  for (const std::string &line : lines(run.out + run.err))
    if (line.find(" is a fifo while file ") == std::string::npos)
      rest += line + "\n";
  if (rest.empty() && run.status > 1)
    rest = "diff failed with status " + std::to_string(run.status);
  return rest;
}

struct Layout {
  const char *label;
  std::uint32_t blockSize;
  bool bigEndian;
};

void PrintTo(const Layout &c, std::ostream *os) { *os << c.label; }

class Qnx6Mount : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "no usable /dev/fuse here";
    makeQnx6SourceTree(m_src);
    // Every file's blocks apart, so trees hold many runs; the big file
    // needs indirect levels at every block size.
    std::vector<std::string> args{"--fragment", "--block-size",
                                  std::to_string(GetParam().blockSize)};
    if (GetParam().bigEndian)
      args.push_back("--big-endian");
    args.push_back(m_src.string());
    args.push_back(m_image);
    const CliRun made = runProgram(MKQNX6IMG, args);
    ASSERT_EQ(made.status, 0) << made.err;
    fs::create_directory(m_point);
  }
  void TearDown() override {
    if (isMounted(m_point))
      runProgram(kFusermount, {"-u", "-z", m_point.string()});
  }

  TempDir m_dir{"tarnwick-qnx6-mount-"};
  fs::path m_src = m_dir.path() / "src";
  std::string m_image = m_dir / "fs.qnx6";
  fs::path m_point = m_dir.path() / "mnt";
};

TEST_P(Qnx6Mount, ReadsAsTheSourceFolder) {
  const CliRun mounted = runCli({"mount", m_image, m_point.string()});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  ASSERT_TRUE(isMounted(m_point));
  EXPECT_EQ(treeDiff(m_point, m_src), "");
  // Modes and times too, which diff does not look at; .boot is the
  // filesystem's own.
  auto got = snapshot(m_point);
  EXPECT_EQ(got.erase(".boot"), 1u);
  const auto want = snapshot(m_src);
  ASSERT_EQ(got.size(), want.size());
  for (const auto &[path, node] : want) {
    auto it = got.find(path);
    ASSERT_NE(it, got.end()) << path;
    EXPECT_EQ(it->second.type, node.type) << path;
    EXPECT_EQ(it->second.perm, node.perm) << path;
    EXPECT_EQ(it->second.mtime, node.mtime) << path;
    EXPECT_TRUE(it->second.data == node.data) << path;
  }
  // What neither comparison tells apart: the FIFO as a FIFO, the hard
  // link as one inode, owners, the big file's size.
  struct stat pipe {
  }, one{}, again{}, big{};
  ASSERT_EQ(lstat((m_point / "pipe").c_str(), &pipe), 0);
  EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
  EXPECT_EQ(pipe.st_mode & 07777, 0640u);
  ASSERT_EQ(lstat((m_point / "one").c_str(), &one), 0);
  ASSERT_EQ(lstat((m_point / "sub/one-again").c_str(), &again), 0);
  EXPECT_EQ(one.st_ino, again.st_ino);
  EXPECT_EQ(one.st_nlink, 2u);
  ASSERT_EQ(lstat((m_point / "sub/big").c_str(), &big), 0);
  EXPECT_EQ(big.st_size, 300000);
  EXPECT_EQ(runProgram(kFusermount, {"-u", m_point.string()}).status, 0);
  EXPECT_FALSE(isMounted(m_point));
}

TEST_P(Qnx6Mount, RecursiveCopyDiffsCleanToo) {
  const fs::path out = m_dir.path() / "out";
  fs::create_directory(out);
  const CliRun copied = runCli({"get", "-r", m_image, "/", out.string()});
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(treeDiff(out, m_src), "");
}

// The fragmented images of the table check clean as the others do.
TEST_P(Qnx6Mount, CheckIsCleanOnTheFragmentedImage) {
  const CliRun run = runCli({"info", "--check", m_image});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("no findings: ", 0), 0u) << run.out;
}

// Removed files whose blocks are free, under /.deleted with their bytes;
// the rest of the mount is the live tree.
TEST(Qnx6MountDeleted, RemovedFilesShowUnderDeleted) {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no usable /dev/fuse here";
  TempDir dir{"tarnwick-qnx6-mount-"};
  const Qnx6Removals data;
  buildQnx6Removals(dir / "fs", 2048, true, data);
  const fs::path point = dir.path() / "mnt";
  fs::create_directory(point);
  const CliRun mounted = runCli({"mount", "--deleted", dir / "fs", point.string()});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_TRUE(readText(point / ".deleted/gone.bin") == data.gone);
  EXPECT_EQ(readText(point / ".deleted/d" / kLong28), data.longOne);
  // Only (deleted) ones: not the reused name, not the name alone.
  EXPECT_FALSE(fs::exists(point / ".deleted/again"));
  EXPECT_FALSE(fs::exists(point / ".deleted/early.txt"));
  EXPECT_FALSE(fs::exists(point / "gone.bin"));
  EXPECT_EQ(readText(point / "keep.txt"), data.keep);
  EXPECT_EQ(runProgram(kFusermount, {"-u", point.string()}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ByteOrdersAndBlockSizes, Qnx6Mount,
    ::testing::Values(Layout{"le512", 512, false}, Layout{"le1024", 1024, false},
                      Layout{"le2048", 2048, false}, Layout{"le4096", 4096, false},
                      Layout{"be512", 512, true}, Layout{"be1024", 1024, true},
                      Layout{"be2048", 2048, true}, Layout{"be4096", 4096, true}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace clitest
