// Outputs appear under their final names only when complete: interrupted
// and failed copies leave nothing half-written, -f keeps the old file until
// the new one is whole, and replaces nothing but regular files and links.
#include "support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#ifndef _WIN32
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;
#endif

namespace clitest {
namespace {

using qnx4img::ImagePlan;

std::vector<std::string> entriesOf(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

#ifndef _WIN32 // POSIX only: the copy is interrupted by POSIX signals sent with kill.
class InterruptedCopy : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedCopy, LeavesNoFileBehindAndARerunCopiesIt) {
  const int signal = GetParam();
  TempDir dir;
  ImagePlan plan;
  const std::string data = qnx4img::patternBytes(96u << 20, 5);
  plan.addFile("big", data);
  const std::string img = dir / "big.qfs";
  buildTo(img, plan);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);

  std::vector<std::string> args{TARNWICK_CLI, "get", img, "/big", out.string()};
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TARNWICK_CLI, nullptr, nullptr, argv.data(), environ), 0);
  // The moment an output shows up, the copy is under way.
  while (fs::is_empty(out)) {
  }
  kill(pid, signal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (!WIFSIGNALED(status)) {
    // On a loaded machine the copy may be over before the signal comes:
    // then it must be whole, and there is nothing more to see.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(fs::file_size(out / "big"), data.size());
    GTEST_SKIP() << "the copy ended before the signal";
  }
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_EQ(entriesOf(out), std::vector<std::string>{}) << "a partial output stayed";

  const CliRun rerun = runCli({"get", img, "/big", out.string()});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(fs::file_size(out / "big"), data.size());
  EXPECT_EQ(entriesOf(out), std::vector<std::string>{"big"});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedCopy, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &info) {
                           return info.param == SIGINT    ? "SIGINT"
                                  : info.param == SIGTERM ? "SIGTERM"
                                                          : "SIGHUP";
                         });
#endif

// "broken" fails after three of its runs were copied.
std::string brokenImage(TempDir &dir) {
  ImagePlan plan;
  plan.addFile("broken", qnx4img::patternBytes(40 * 512));
  plan.addFile("good", "new content");
  qnx4img::Layout layout;
  qnx4img::BuildOptions options;
  options.runBlocks["broken"] = 4;
  auto image = buildTo("", plan, options, &layout);
  EXPECT_TRUE(qnx4img::damage::setRun(image, layout, "broken", 3, layout.totalBlocks + 100, 4));
  const std::string img = dir / "t.qfs";
  writeImage(img, image);
  return img;
}

TEST(Replace, AFailedCopyWithForceKeepsTheOldFile) {
  TempDir dir;
  const std::string img = brokenImage(dir);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  { std::ofstream(out / "broken") << "old content"; }

  const CliRun run = runCli({"get", "-f", img, "/broken", out.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("left as it was"), std::string::npos) << run.err;
  EXPECT_EQ(readText((out / "broken").string()), "old content");
  EXPECT_EQ(entriesOf(out), std::vector<std::string>{"broken"});
}

#ifndef _WIN32 // POSIX only: fifos and symbolic links at the target.
TEST(Replace, ForceReplacesRegularFilesAndLinksOnly) {
  TempDir dir;
  const std::string img = brokenImage(dir);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  fs::create_directory(out / "link");
  // A fifo, and a link whose target lies outside: the link is replaced, the
  // file it points at is not touched.
  ASSERT_EQ(mkfifo((out / "link" / "good").c_str(), 0600), 0);
  fs::create_directory(out / "plain");
  { std::ofstream(dir.path() / "outside") << "outside"; }
  fs::create_symlink(dir.path() / "outside", out / "plain" / "good");

  const CliRun fifo = runCli({"get", "-f", img, "/good", (out / "link").string()});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_NE(fifo.err.find("is not a regular file or a symbolic link; not replaced"),
            std::string::npos)
      << fifo.err;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out / "link" / "good")));

  const CliRun link = runCli({"get", "-f", img, "/good", (out / "plain").string()});
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "plain" / "good")));
  EXPECT_EQ(readText((out / "plain" / "good").string()), "new content");
  EXPECT_EQ(readText((dir.path() / "outside").string()), "outside");

  // A fifo named as DEST itself. (Never a real device here: a build
  // without this check, run as root, would delete it.)
  const fs::path lone = out / "lone-fifo";
  ASSERT_EQ(mkfifo(lone.c_str(), 0600), 0);
  const CliRun named = runCli({"get", "-f", img, "/good", lone.string()});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("'" + lone.string() +
                           "' is not a regular file or a symbolic link; not replaced"),
            std::string::npos)
      << named.err;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(lone)));
}
#endif

} // namespace
} // namespace clitest
