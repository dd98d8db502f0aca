// Outputs appear under their final names only when complete: interrupted
// and failed copies leave nothing half-written, -f keeps the old file until
// the new one is whole, and replaces nothing but regular files and links.
#include "support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#ifndef _WIN32
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/waits/waits.h"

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
// The test build of the program, stopped at its stopAt-th native read: it
// tells so by a byte on a pipe and waits there until it is signalled. Killed
// and reaped at the end, should the test end before it does.
class StoppedCopy {
public:
  StoppedCopy(const std::vector<std::string> &args, long stopAt)
      : StoppedCopy(args, "TARNWICK_TEST_STOP_AT_READ=" + std::to_string(stopAt)) {}
  // Stopped as stop (an environment entry of the hooks') says instead.
  StoppedCopy(const std::vector<std::string> &args, const std::string &stop) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
      return;
    m_stopped = pipeFds[0];
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
      if (std::string(*entry).rfind("TARNWICK_TEST_", 0) != 0)
        env.emplace_back(*entry);
    env.push_back(stop);
    env.push_back("TARNWICK_TEST_STOP_FD=3");
    std::vector<std::string> all{TARNWICK_CLI_TEST};
    all.insert(all.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    std::vector<char *> argv = pointers(all);
    std::vector<char *> envp = pointers(env);
    if (posix_spawn(&m_pid, TARNWICK_CLI_TEST, &actions, nullptr, argv.data(), envp.data()) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Only the program holds the writing end: its end is the pipe's.
    close(pipeFds[1]);
  }
  ~StoppedCopy() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_stopped >= 0)
      close(m_stopped);
  }
  StoppedCopy(const StoppedCopy &) = delete;
  StoppedCopy &operator=(const StoppedCopy &) = delete;

  bool started() const { return m_pid > 0; }
  // True once the program waits at its stop; false when it ended first.
  bool waitUntilStopped() {
    char byte = 0;
    return testwaits::waitReadable(m_stopped) && read(m_stopped, &byte, 1) == 1;
  }
  // Signals it; its status as waitpid gives it once it has ended.
  std::optional<int> signalAndWait(int signal) {
    kill(m_pid, signal);
    const std::optional<int> status = testwaits::waitForExit(m_pid);
    if (status)
      m_pid = -1;
    return status;
  }

private:
  static std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    for (std::string &text : texts)
      out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  pid_t m_pid = -1;
  int m_stopped = -1;
};

class InterruptedCopy : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedCopy, LeavesNoFileBehindAndARerunCopiesIt) {
  const int signal = GetParam();
  TempDir dir;
  ImagePlan plan;
  // Eight of the copy's 1 MiB reads; the ones before them open the image
  // and find the file, and check the root against the bitmap.
  constexpr std::uintmax_t kWindow = 1u << 20;
  const std::string data = qnx4img::patternBytes(8 * kWindow, 5);
  plan.addFile("big", data);
  const std::string img = dir / "big.qfs";
  buildTo(img, plan);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);

  // Stopped in the middle of the copy (its fourth read of the file here),
  // with part of the file written under the output's temporary name.
  StoppedCopy copy({"get", img, "/big", out.string()}, 15);
  ASSERT_TRUE(copy.started());
  ASSERT_TRUE(copy.waitUntilStopped()) << "the program ended before its stop";
  const std::vector<std::string> pending = entriesOf(out);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].rfind(".tw", 0), 0u) << pending[0];
  EXPECT_LE(pending[0].size(), 16u) << "a temporary name as long as a name may be" << pending[0];
  EXPECT_EQ(fs::path(pending[0]).extension(), ".part") << pending[0];
  const std::uintmax_t written = fs::file_size(out / pending[0]);
  EXPECT_GT(written, 0u) << "stopped before the copy wrote";
  EXPECT_LT(written, data.size()) << "stopped after the copy's last read";

  const std::optional<int> status = copy.signalAndWait(signal);
  ASSERT_TRUE(status) << "the program did not end";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), signal);
  EXPECT_EQ(entriesOf(out), std::vector<std::string>{}) << "a partial output stayed";

  const CliRun rerun = runCli({"get", img, "/big", out.string()});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(fs::file_size(out / "big"), data.size());
  EXPECT_TRUE(readText(out / "big") == data) << "the rerun's copy differs";
  EXPECT_EQ(entriesOf(out), std::vector<std::string>{"big"});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedCopy, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &info) {
                           return info.param == SIGINT    ? "SIGINT"
                                  : info.param == SIGTERM ? "SIGTERM"
                                                          : "SIGHUP";
                         });

// The forensic exports, stopped while their output is half written: the
// signal removes it, and nothing of it stays under any name.
struct ExportStop {
  const char *name;
  // After the program's name, given the image and the target folder.
  std::vector<std::string> (*args)(const std::string &img, const fs::path &out);
  // Where it stops, given the target folder.
  std::string (*stop)(const fs::path &out);
  const char *pending; // the final name the temporary stands for
};

const ExportStop kExportStops[] = {
    {"Deleted",
     [](const std::string &img, const fs::path &out) {
       return std::vector<std::string>{"get", "--deleted", img, "/big", out.string()};
     },
     [](const fs::path &) { return std::string("TARNWICK_TEST_STOP_AT_READ=20"); }, "big"},
    {"Unallocated",
     [](const std::string &img, const fs::path &out) {
       return std::vector<std::string>{"get", "--unallocated", img, (out / "free").string()};
     },
     [](const fs::path &) { return std::string("TARNWICK_TEST_STOP_AT_READ=20"); }, "free"},
    {"Manifest",
     [](const std::string &img, const fs::path &out) {
       return std::vector<std::string>{"get", "--manifest", (out / "m").string(),
                                       img,   "/kept.txt",  (out / "copy").string()};
     },
     [](const fs::path &out) {
       return "TARNWICK_TEST_STOP_AT_POINT=hashing " + (out / "copy").string();
     },
     "m"},
};

class InterruptedExport : public ::testing::TestWithParam<std::tuple<ExportStop, int>> {};

TEST_P(InterruptedExport, LeavesNoFileBehind) {
  const auto &[c, signal] = GetParam();
  TempDir dir;
  ImagePlan plan;
  plan.addFile("kept.txt", "kept");
  plan.addFile("big", qnx4img::patternBytes(8u << 20, 6));
  qnx4img::Layout layout;
  std::vector<std::uint8_t> image = buildTo("", plan, {}, &layout);
  std::string error;
  ASSERT_TRUE(qnx4img::removal::removeFile(image, layout, "big", &error)) << error;
  const std::string img = dir / "removed.qfs";
  writeImage(img, image);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);

  StoppedCopy copy(c.args(img, out), c.stop(out));
  ASSERT_TRUE(copy.started());
  ASSERT_TRUE(copy.waitUntilStopped()) << "the program ended before its stop";
  std::vector<std::string> pending;
  for (const std::string &name : entriesOf(out))
    if (name.rfind(".tw", 0) == 0)
      pending.push_back(name);
  ASSERT_EQ(pending.size(), 1u) << "stopped with no output pending";
  EXPECT_FALSE(fs::exists(out / c.pending)) << "under its name before it is whole";

  const std::optional<int> status = copy.signalAndWait(signal);
  ASSERT_TRUE(status) << "the program did not end";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), signal);
  for (const std::string &name : entriesOf(out)) {
    EXPECT_NE(name.rfind(".tw", 0), 0u) << name << " stayed";
    EXPECT_NE(name, c.pending) << "a partial output stayed";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedExport,
                         ::testing::Combine(::testing::ValuesIn(kExportStops),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto &info) {
                           const int signal = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (signal == SIGINT    ? "SIGINT"
                                   : signal == SIGTERM ? "SIGTERM"
                                                       : "SIGHUP");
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
