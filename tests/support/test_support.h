// What the test folders share: a folder of its own per test, recorders that
// stand in for the debug pane and a progress sink, built images on disk and
// the cache of those several tests use.
#pragma once

#include "reader/debug_pane.h"
#include "reader/progress_sink.h"
#include "tests/support/case_names.h"
#include "tests/support/image_cache.h"
#include "tools/qnx4img/image_builder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Skips the rest of a test on Windows, where what it checks does not exist;
// the reason is one line and shows in the test's output.
#ifdef _WIN32
#define POSIX_ONLY(reason) GTEST_SKIP() << "POSIX only: " << (reason)
#else
#define POSIX_ONLY(reason) static_cast<void>(0)
#endif

namespace testsupport {

// A folder of its own under the system's temp folder, removed with
// everything in it at the end (read-only folders included).
class TempDir {
public:
  explicit TempDir(const std::string &prefix = "tarnwick-test-");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return m_path; }
  std::string file(const std::string &name) const { return (m_path / name).string(); }
  std::string operator/(const std::string &name) const { return file(name); }

private:
  std::filesystem::path m_path;
};

// Stands in for the main dialog's debug pane while it lives; the pane that
// was there before comes back afterwards.
class DebugRecorder : public DebugPane {
public:
  DebugRecorder() : m_previous(g_pMainDlg) { g_pMainDlg = this; }
  ~DebugRecorder() { g_pMainDlg = m_previous; }
  DebugRecorder(const DebugRecorder &) = delete;
  DebugRecorder &operator=(const DebugRecorder &) = delete;

  void appendDebug(const char *text) override { m_text += text; }
  void pushDebug() override { ++m_pushes; }
  const std::string &text() const { return m_text; }
  int pushes() const { return m_pushes; }

private:
  DebugPane *m_previous;
  std::string m_text;
  int m_pushes = 0;
};

// Keeps every percent it is given and never asks to stop.
class ProgressRecorder : public ProgressSink {
public:
  bool setProgress(int percent) override {
    m_percents.push_back(percent);
    return true;
  }
  const std::vector<int> &percents() const { return m_percents; }

private:
  std::vector<int> m_percents;
};

// Builds plan into an image; fails the test when the builder refuses.
std::vector<std::uint8_t> buildImage(const qnx4img::ImagePlan &plan,
                                     const qnx4img::BuildOptions &options = {},
                                     qnx4img::Layout *layout = nullptr);
// The system's text for an error code as the front ends show it: the
// reader's lastErrorText without its line end.
std::string errorText(unsigned long code);

// Writes bytes to path; fails the test when it cannot.
void writeImage(const std::string &path, const std::vector<std::uint8_t> &bytes);

} // namespace testsupport
