#include "tests/automation_com/win_process.h"

#include <vector>

namespace wintest {

std::wstring buildPath(const std::wstring &relative) {
  std::vector<wchar_t> path(32768);
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring self(path.data(), n);
  // <build>\tests\<folder>\<program>.exe
  for (int up = 0; up < 3; ++up)
    self.erase(self.find_last_of(L'\\'));
  return self + L"\\" + relative;
}

Process::Process(const std::wstring &commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &m_info))
    m_info = PROCESS_INFORMATION{};
}

Process::~Process() {
  if (!started())
    return;
  if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(m_info.hProcess, 1);
    WaitForSingleObject(m_info.hProcess, 10000);
  }
  CloseHandle(m_info.hThread);
  CloseHandle(m_info.hProcess);
}

namespace {

// The limit is a timer among the handles waited on: no clock is read.
class Limit {
public:
  explicit Limit(std::chrono::milliseconds timeout)
      : m_timer(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(timeout.count()) * 10000; // from now, in 100 ns
    if (m_timer != nullptr && !SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
      CloseHandle(m_timer);
      m_timer = nullptr;
    }
  }
  ~Limit() {
    if (m_timer != nullptr)
      CloseHandle(m_timer);
  }
  Limit(const Limit &) = delete;
  Limit &operator=(const Limit &) = delete;
  HANDLE handle() const { return m_timer; }

private:
  HANDLE m_timer;
};

// Out of context: called on this thread while it takes its messages.
void CALLBACK onWinEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

// While it lives, what any process does to its windows (made, shown, named,
// focused, items added) comes to this thread as WinEvents, each a wake.
class WinEvents {
public:
  WinEvents()
      : m_hook(SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, &onWinEvent, 0, 0,
                               WINEVENT_OUTOFCONTEXT)) {}
  ~WinEvents() {
    if (m_hook != nullptr)
      UnhookWinEvent(m_hook);
  }
  WinEvents(const WinEvents &) = delete;
  WinEvents &operator=(const WinEvents &) = delete;

private:
  HWINEVENTHOOK m_hook;
};

// Dispatches this thread's messages (COM's calls into this apartment among
// them, and WinEvents), asking done() after each round, until it holds;
// object, when given, also wakes the wait. False at the limit.
bool dispatchUntil(const std::function<bool()> &done, HANDLE object, const Limit &limit) {
  if (limit.handle() == nullptr)
    return done();
  const HANDLE handles[2] = {limit.handle(), object};
  const DWORD count = object != nullptr ? 2 : 1;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done())
      return true;
    const DWORD woke =
        MsgWaitForMultipleObjectsEx(count, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
      return done();
  }
}

struct Search {
  DWORD processId;
  std::wstring prefix;
  bool visible;
  HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto &search = *reinterpret_cast<Search *>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if ((search.processId != 0 && owner != search.processId) ||
      (search.visible && !IsWindowVisible(window)))
    return TRUE;
  wchar_t caption[256];
  const int n = GetWindowTextW(window, caption, 256);
  if (std::wstring(caption, static_cast<size_t>(n)).rfind(search.prefix, 0) != 0)
    return TRUE;
  search.found = window;
  return FALSE;
}

HWND findTopLevel(DWORD processId, const std::wstring &prefix, bool visible) {
  Search search{processId, prefix, visible};
  EnumWindows(&visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

} // namespace

DWORD Process::waitForExit(std::chrono::milliseconds timeout) {
  DWORD code = STILL_ACTIVE;
  const Limit limit(timeout);
  dispatchUntil([&] { return WaitForSingleObject(m_info.hProcess, 0) == WAIT_OBJECT_0; },
                m_info.hProcess, limit);
  GetExitCodeProcess(m_info.hProcess, &code);
  return code;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  const Limit limit(timeout);
  const WinEvents events;
  return dispatchUntil(condition, nullptr, limit);
}

HWND findWindow(DWORD processId, const std::wstring &prefix) {
  return findTopLevel(processId, prefix, true);
}

HWND waitForWindow(DWORD processId, const std::wstring &prefix, std::chrono::milliseconds timeout) {
  const Limit limit(timeout);
  const WinEvents events;
  HWND window = nullptr;
  // Made: its creation is a WinEvent.
  if (!dispatchUntil([&] { return (window = findTopLevel(processId, prefix, false)) != nullptr; },
                     nullptr, limit))
    return nullptr;
  // Shown before its program first waits for input, in the dialog's modal
  // loop; Wine tells no WinEvent of the showing.
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, owner)) {
    WaitForInputIdle(process, static_cast<DWORD>(timeout.count()));
    CloseHandle(process);
  }
  dispatchUntil([&] { return (window = findTopLevel(processId, prefix, true)) != nullptr; },
                nullptr, limit);
  return window;
}

void terminateOwner(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, owner);
  if (process == nullptr)
    return;
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
}

std::wstring userValue(const std::wstring &key) {
  wchar_t value[1024];
  DWORD bytes = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                   &bytes) != ERROR_SUCCESS)
    return std::wstring();
  return value;
}

} // namespace wintest
