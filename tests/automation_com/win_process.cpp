#include "tests/automation_com/win_process.h"

#include <thread>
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

DWORD Process::waitForExit(std::chrono::milliseconds timeout) {
  DWORD code = STILL_ACTIVE;
  waitUntil([&] { return WaitForSingleObject(m_info.hProcess, 0) == WAIT_OBJECT_0; }, timeout);
  GetExitCodeProcess(m_info.hProcess, &code);
  return code;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

struct Search {
  DWORD processId;
  std::wstring prefix;
  HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto &search = *reinterpret_cast<Search *>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if ((search.processId != 0 && owner != search.processId) || !IsWindowVisible(window))
    return TRUE;
  wchar_t caption[256];
  const int n = GetWindowTextW(window, caption, 256);
  if (std::wstring(caption, static_cast<size_t>(n)).rfind(search.prefix, 0) != 0)
    return TRUE;
  search.found = window;
  return FALSE;
}

} // namespace

HWND findWindow(DWORD processId, const std::wstring &prefix) {
  Search search{processId, prefix};
  EnumWindows(&visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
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
