// The program ended while Copy File writes a file: the file under copy is
// removed before the program ends, in both modes, and the files copied
// before it stay whole. POSIX: a real SIGINT, SIGTERM or SIGHUP sent to a
// dialog process of its own, stopped inside the copy by the read hook.
// Windows: WM_QUERYENDSESSION and WM_ENDSESSION sent to the dialog's window
// at such a stop.
#include "tests/support/dialog_harness.h"

#include "tests/hooks/native_hooks.h"
#include "ui/ids.h"
#include "ui/prompts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#else
#include <windows.h>
#endif

namespace uitest {
namespace {

// "a" is copied whole first; "big" takes 40 reads of 20 blocks, and the
// fifth read from the arming (one for "a", three of "big" before it) stops.
constexpr long kStopAtRead = 5;

qnx4img::ImagePlan twoFiles() {
  qnx4img::ImagePlan plan;
  plan.addFile("a", qnx4img::patternBytes(3000, 3));
  plan.addFile("big", qnx4img::patternBytes(40 * 20 * 512, 4));
  return plan;
}

std::vector<std::string> entriesOf(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32

// What the hidden test does, as its parent tells it.
enum class Way { ToFolder, Individually, AfterTheCopy };

const char *const kOutVar = "TARNWICK_TEST_ENDING_OUT";
const char *const kRunVar = "TARNWICK_TEST_ENDING_RUN";
const char *const kStopVar = "TARNWICK_TEST_ENDING_STOP_FD";
const char *const kGoVar = "TARNWICK_TEST_ENDING_GO_FD";

int environmentNumber(const char *name) {
  const char *text = std::getenv(name);
  return text == nullptr ? -1 : std::atoi(text);
}

void tell(int fd) {
  const char byte = 's';
  while (write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

using EndingChild = DialogTest;

// Way by EndedDuringCopy in a process of its own, never on its own: the
// dialog copies "a" and "big" into the parent's folder and stops inside
// "big" (or, after the copy of "a" alone, waits), and the parent ends it.
TEST_F(EndingChild, DISABLED_CopiesUntilEnded) {
  const char *out = std::getenv(kOutVar);
  const int run = environmentNumber(kRunVar);
  const int stopFd = environmentNumber(kStopVar);
  const int goFd = environmentNumber(kGoVar);
  ASSERT_TRUE(out != nullptr && run >= 0 && stopFd >= 0 && goFd >= 0)
      << "started other than by its parent";
  const BuiltImage image = buildImage(twoFiles());
  mapDisk(0, oneSlot(image.bytes));
  open();
  ASSERT_TRUE(selectDir("/"));
  const fs::path folder(out);
  switch (static_cast<Way>(run)) {
  case Way::ToFolder:
  case Way::Individually:
    m_dlg->m_nCopyMode = static_cast<Way>(run) == Way::ToFolder ? 0 : 1;
    m_dlg->UpdateData(false);
    selectRows({"a", "big"});
    testhooks::readStop().onStop([stopFd] { tell(stopFd); });
    testhooks::readStop().arm(kStopAtRead);
    if (m_dlg->m_nCopyMode == 0) {
      wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(folder.string()));
    } else {
      wxTEST_DIALOG(click(IDC_COPY),
                    ExpectFileDialog("Save File As...", "a", "", (folder / "a").string()),
                    ExpectFileDialog("Save File As...", "big", "", (folder / "big").string()));
    }
    ADD_FAILURE() << "the copy was not stopped";
    break;
  case Way::AfterTheCopy: {
    m_dlg->m_nCopyMode = 0;
    m_dlg->UpdateData(false);
    selectRows({"a"});
    wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(folder.string()));
    tell(stopFd);
    char byte = 0;
    while (read(goFd, &byte, 1) < 0 && errno == EINTR) {
    }
    ADD_FAILURE() << "not ended";
    break;
  }
  }
}

struct Case {
  int signal;
  Way run;
};

std::string caseName(const Case &c) {
  const char *signal = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  const char *run = c.run == Way::ToFolder       ? "ToFolder"
                    : c.run == Way::Individually ? "Individually"
                                                 : "AfterTheCopy";
  return std::string(signal) + "_" + run;
}

// This test program run again for the hidden test, its output in log.
class DialogProcess {
public:
  DialogProcess(Way run, const fs::path &out, const fs::path &log) {
    int stop[2];
    int go[2];
    if (pipe(stop) != 0 || pipe(go) != 0)
      return;
    m_stop = stop[0];
    m_go = go[1];
    fcntl(m_stop, F_SETFD, FD_CLOEXEC);
    fcntl(m_go, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
      env.emplace_back(*e);
    env.push_back(std::string(kOutVar) + "=" + out.string());
    env.push_back(std::string(kRunVar) + "=" + std::to_string(static_cast<int>(run)));
    env.push_back(std::string(kStopVar) + "=" + std::to_string(stop[1]));
    env.push_back(std::string(kGoVar) + "=" + std::to_string(go[0]));
    std::vector<char *> envp;
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=EndingChild.DISABLED_CopiesUntilEnded";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char *argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(stop[1]);
    close(go[0]);
  }
  ~DialogProcess() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_stop >= 0)
      close(m_stop);
    if (m_go >= 0)
      close(m_go);
  }
  DialogProcess(const DialogProcess &) = delete;
  DialogProcess &operator=(const DialogProcess &) = delete;

  bool started() const { return m_pid > 0; }
  // Until its stop: false when it ended first.
  bool waitUntilStopped() {
    char byte = 0;
    ssize_t got;
    while ((got = read(m_stop, &byte, 1)) < 0 && errno == EINTR) {
    }
    return got == 1;
  }
  std::optional<int> signalAndWait(int signal) {
    if (kill(m_pid, signal) != 0)
      return std::nullopt;
    int status = 0;
    pid_t done;
    while ((done = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    if (done != m_pid)
      return std::nullopt;
    return status;
  }

private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_stop = -1;
  int m_go = -1;
};

class EndedDuringCopy : public ::testing::TestWithParam<Case> {};

TEST_P(EndedDuringCopy, LeavesNoTornFileAndEndsByTheSignal) {
  const Case c = GetParam();
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  const fs::path log = dir.path() / "dialog.log";
  const qnx4img::ImagePlan plan = twoFiles();
  const std::string a = qnx4img::patternBytes(3000, 3);
  const std::string big = qnx4img::patternBytes(40 * 20 * 512, 4);
  auto logText = [&] { return fs::exists(log) ? readWhole(log) : std::string(); };

  DialogProcess dialog(c.run, out, log);
  ASSERT_TRUE(dialog.started());
  ASSERT_TRUE(dialog.waitUntilStopped()) << "the dialog ended before its stop:\n" << logText();
  if (c.run == Way::AfterTheCopy) {
    ASSERT_EQ(entriesOf(out), std::vector<std::string>{"a"});
  } else {
    // Stopped with "big" torn under its own name.
    ASSERT_EQ(entriesOf(out), (std::vector<std::string>{"a", "big"}));
    const auto written = fs::file_size(out / "big");
    EXPECT_GT(written, 0u) << "stopped before the copy of big wrote";
    EXPECT_LT(written, big.size()) << "stopped after the copy of big";
  }

  const std::optional<int> status = dialog.signalAndWait(c.signal);
  ASSERT_TRUE(status) << "the dialog did not end";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status << "\n" << logText();
  EXPECT_EQ(WTERMSIG(*status), c.signal);
  EXPECT_EQ(entriesOf(out), std::vector<std::string>{"a"}) << "a torn file stayed";
  EXPECT_TRUE(readWhole(out / "a") == a) << "the file copied before it differs";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Signals, EndedDuringCopy, ::testing::Values(
    Case{SIGTERM, Way::ToFolder}, Case{SIGHUP, Way::ToFolder}, Case{SIGINT, Way::ToFolder},
    Case{SIGTERM, Way::Individually}, Case{SIGHUP, Way::Individually},
    Case{SIGINT, Way::Individually},
    // Once the copy is over, a signal ends the program as it always has.
    Case{SIGTERM, Way::AfterTheCopy}, Case{SIGHUP, Way::AfterTheCopy},
    Case{SIGINT, Way::AfterTheCopy}),
    [](const auto &info) { return caseName(info.param); });
// clang-format on

#else

// The session ends while the copy stops inside "big": Windows asks, then
// tells the window; the program then ends, "big" removed and "a" whole.
class SessionEndDuringCopy : public DialogTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionEndDuringCopy, RemovesTheFileUnderCopyBeforeTheEnd) {
  const int mode = GetParam();
  const BuiltImage image = buildImage(twoFiles());
  mapDisk(0, oneSlot(image.bytes));
  open();
  ASSERT_TRUE(selectDir("/"));
  const fs::path out = m_dir / "out";
  fs::create_directory(out);
  m_dlg->m_nCopyMode = mode;
  m_dlg->UpdateData(false);
  selectRows({"a", "big"});

  const HWND window = static_cast<HWND>(m_dlg->GetHWND());
  std::optional<LRESULT> mayEnd;
  std::vector<std::string> atStop;
  std::vector<std::string> atEnd;
  std::string aAtEnd;
  // The stop's action runs on the dialog's thread, inside the copy, as the
  // messages Windows sends arrive while the copy lets the window repaint.
  testhooks::ReadStop &stop = testhooks::readStop();
  stop.onStop([&] {
    atStop = entriesOf(out);
    mayEnd = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  });
  prompts::endProcess = [&](int status) {
    m_exitStatus = status;
    atEnd = entriesOf(out);
    if (fs::exists(out / "a"))
      aAtEnd = readWhole(out / "a");
  };
  stop.arm(kStopAtRead);
  std::thread releaser([&] {
    if (stop.waitUntilStopped())
      stop.disarm();
  });
  // Here the end is recorded and the process lives on: the copy then fails
  // on its output, closed at the end, and the failure is answered No.
  std::vector<std::string> boxes;
  if (mode == 0) {
    wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(out.string()),
                  ExpectMessage(&boxes, wxYES_NO | wxICON_EXCLAMATION, wxNO));
  } else {
    wxTEST_DIALOG(click(IDC_COPY),
                  ExpectFileDialog("Save File As...", "a", "", (out / "a").string()),
                  ExpectFileDialog("Save File As...", "big", "", (out / "big").string()),
                  ExpectMessage(&boxes, wxYES_NO | wxICON_EXCLAMATION, wxNO));
  }
  stop.disarm();
  releaser.join();
  testhooks::resetNativeHooks();

  EXPECT_EQ(atStop, (std::vector<std::string>{"a", "big"})) << "not stopped inside big";
  ASSERT_TRUE(mayEnd.has_value()) << "the messages were not sent";
  EXPECT_EQ(*mayEnd, TRUE) << "the session's end was refused during the copy";
  EXPECT_EQ(m_exitStatus, 0) << "the program did not end";
  EXPECT_EQ(atEnd, std::vector<std::string>{"a"}) << "a torn file stayed at the end";
  EXPECT_TRUE(aAtEnd == image.files.at("a")) << "the file copied before it differs";
  EXPECT_EQ(entriesOf(out), std::vector<std::string>{"a"});
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionEndDuringCopy, ::testing::Values(0, 1),
                         [](const auto &info) {
                           return info.param == 0 ? "ToFolder" : "Individually";
                         });

#endif

} // namespace
} // namespace uitest
