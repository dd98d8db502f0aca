// Programs started by the Windows tests, and the windows they show.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <windows.h>

namespace wintest {

// The folder of the running test program, and paths of the build next to it
// (relative to the build's top folder, with "\").
std::wstring buildPath(const std::wstring &relative);

// A started program; terminated (when still running) and closed on destruction.
class Process {
public:
  explicit Process(const std::wstring &commandLine);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  bool started() const { return m_info.hProcess != nullptr; }
  DWORD id() const { return m_info.dwProcessId; }
  // The exit code once it has ended within the time; STILL_ACTIVE otherwise.
  // This thread's messages are dispatched meanwhile.
  DWORD waitForExit(std::chrono::milliseconds timeout);

private:
  PROCESS_INFORMATION m_info{};
};

// Asks condition until it holds, again after each of this thread's messages
// (dispatched) and each WinEvent of any process's windows; false when the
// time ran out first, which only a hang reaches.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// The visible top-level window of process id (any process when 0) whose
// caption starts with prefix; null when there is none.
HWND findWindow(DWORD processId, const std::wstring &prefix);

// The same window once it is there and shown: woken by the WinEvent of its
// making, then by its program's first wait for input; null when the time ran
// out first.
HWND waitForWindow(DWORD processId, const std::wstring &prefix, std::chrono::milliseconds timeout);

// Ends the process that owns window.
void terminateOwner(HWND window);

// The default value of HKEY_CURRENT_USER\key; empty when it is not there.
std::wstring userValue(const std::wstring &key);

} // namespace wintest
