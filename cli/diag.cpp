#include "cli/diag.h"

#include "reader/debug_pane.h"
#include "reader/qnx_reader.h"

#include <cstdio>

namespace cli {

namespace {
// The pane's lines start with their line break, so the last one stays open.
bool g_bLineOpen = false;

void endOpenLine() {
  if (g_bLineOpen)
    std::fputc('\n', stderr);
  g_bLineOpen = false;
}
} // namespace

namespace {
std::function<void(const std::string &)> g_listener;
} // namespace

void listenToReports(std::function<void(const std::string &)> listener) {
  g_listener = std::move(listener);
}

void report(const std::string &message) {
  if (g_listener)
    g_listener(message);
  std::fflush(stdout);
  endOpenLine();
  std::fprintf(stderr, "tarnwick-cli: %s\n", message.c_str());
}

std::string systemText() {
  if (GetLastError() == ERROR_SUCCESS)
    return "";
  std::string text = QNXReader::lastErrorText();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "" : ": " + text;
}

namespace {

// The pane's lines come with Windows line breaks; a terminal wants plain ones.
class StderrPane final : public DebugPane {
public:
  void appendDebug(const char *text) override {
    for (const char *p = text; *p != '\0'; ++p) {
      // Each line comes with a break before it: no empty lines on stderr.
      if (*p == '\r' || (*p == '\n' && !g_bLineOpen))
        continue;
      std::fputc(*p, stderr);
      g_bLineOpen = *p != '\n';
    }
    m_bPending = true;
  }
  void pushDebug() override {
    if (m_bPending)
      std::fflush(stderr);
    m_bPending = false;
  }

private:
  bool m_bPending = false;
};

StderrPane g_stderrPane;

} // namespace

void enableVerbose() { g_pMainDlg = &g_stderrPane; }

void finishVerbose() {
  endOpenLine();
  std::fflush(stderr);
}

} // namespace cli
