// Windows only, linked into every test program: GoogleTest watches each
// thread that reports a result (a skip, a failure) with a thread of its own,
// made at that thread's first report. A process that ends while one of its
// threads is still starting dies under Wine 8 (docs/windows.md), and a test
// that skips ends a few milliseconds after its report. So the main thread's
// watcher is made before the first test, and the tests start once it runs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <set>

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_threadStarted = CONDITION_VARIABLE_INIT;

// Threads that have run their start-up; never freed, as threads may still
// start while the statics go at exit.
std::set<DWORD> &startedThreads() {
  static auto *ids = new std::set<DWORD>;
  return *ids;
}

// The loader calls this in every new thread once it is set up, before the
// thread's own function.
void NTAPI onThreadStart(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH)
    return;
  AcquireSRWLockExclusive(&g_lock);
  startedThreads().insert(GetCurrentThreadId());
  ReleaseSRWLockExclusive(&g_lock);
  WakeAllConditionVariable(&g_threadStarted);
}

std::set<DWORD> threadsOfThisProcess() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId())
      ids.insert(entry.th32ThreadID);
  CloseHandle(snapshot);
  return ids;
}

class WatcherRunning : public ::testing::Environment {
public:
  void SetUp() override {
    const std::set<DWORD> before = threadsOfThisProcess();
    {
      // Taking this thread's reporter makes GoogleTest watch the thread.
      ::testing::TestPartResultArray results;
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    }
    AcquireSRWLockExclusive(&g_lock);
    for (DWORD id : threadsOfThisProcess())
      while (before.count(id) == 0 && startedThreads().count(id) == 0)
        SleepConditionVariableSRW(&g_threadStarted, &g_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&g_lock);
  }
};

::testing::Environment *const g_watcherRunning =
    ::testing::AddGlobalTestEnvironment(new WatcherRunning);

} // namespace

// The CRT hands the loader every callback between its .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLT"), used))
const PIMAGE_TLS_CALLBACK tarnwickThreadStartCallback = onThreadStart;
