// POSIX implementation only: SIGINT, SIGTERM and SIGHUP during a copy remove
// its output from the handler (unlinkat on the folder's descriptor, which a
// handler may call) and then end the program as the signal would have. The
// handler may run on any thread, so the output changes hands through one
// atomic state, never by plain stores the handler could see half done.
#include "platform/ending_output.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

enum State : int {
  kIdle,      // no output: a signal has its usual effect
  kHeld,      // an output is being made: a signal waits
  kHeldEnded, // ... and one came (g_signal)
  kPending,   // g_folder and g_name are the output
  kEnding,    // a handler is removing it and ending the program
};

std::atomic<int> g_state{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");
volatile std::sig_atomic_t g_signal = 0;
const HostDir *g_folder = nullptr;
HANDLE *g_file = nullptr;
char g_name[256];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
bool g_installed[sizeof kSignals / sizeof kSignals[0]];

// The signal's effect before ours: the program ends by it (or its earlier
// handler runs).
void endAsBefore(int signal) {
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (kSignals[i] == signal) {
      ::sigaction(signal, &g_previous[i], nullptr);
      g_installed[i] = false;
    }
  ::raise(signal);
}

extern "C" void onEnding(int signal) {
  const int saved = errno;
  for (;;) {
    int state = g_state.load();
    if (state == kPending) {
      if (!g_state.compare_exchange_strong(state, kEnding))
        continue;
      g_folder->removeFromSignal(g_name);
      endAsBefore(signal);
      break;
    }
    if (state == kHeld) {
      g_signal = signal;
      if (!g_state.compare_exchange_strong(state, kHeldEnded))
        continue;
      break;
    }
    // Another signal already waits, or another thread is ending the program.
    if (state == kHeldEnded || state == kEnding)
      break;
    endAsBefore(signal);
    break;
  }
  errno = saved;
}

void install() {
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (g_installed[i])
      continue;
    struct sigaction previous {};
    if (::sigaction(kSignals[i], nullptr, &previous) != 0)
      continue;
    // An ignored signal (nohup) ends nothing: it stays ignored.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    struct sigaction ours {};
    ours.sa_handler = onEnding;
    sigemptyset(&ours.sa_mask);
    for (int other : kSignals)
      sigaddset(&ours.sa_mask, other);
    ours.sa_flags = SA_RESTART;
    g_previous[i] = previous;
    g_installed[i] = ::sigaction(kSignals[i], &ours, nullptr) == 0;
  }
}

// Once an ending has started on another thread, this one waits for the end.
[[noreturn]] void awaitEnd() {
  for (;;)
    ::pause();
}

} // namespace

void holdEnding() {
  install();
  int state = kIdle;
  if (!g_state.compare_exchange_strong(state, kHeld) && state == kEnding)
    awaitEnd();
}

void setEndingOutput(const HostDir &folder, const std::string &name, HANDLE *file) {
  if (name.size() >= sizeof g_name) {
    clearEndingOutput();
    return;
  }
  g_folder = &folder;
  g_file = file;
  std::memcpy(g_name, name.c_str(), name.size() + 1);
  int state = kHeld;
  if (g_state.compare_exchange_strong(state, kPending))
    return;
  if (state == kHeldEnded) {
    folder.removeFromSignal(g_name);
    endAsBefore(g_signal);
  }
  awaitEnd();
}

void clearEndingOutput() {
  int state = g_state.load();
  while (state == kPending || state == kHeld) {
    if (g_state.compare_exchange_strong(state, kIdle))
      return;
  }
  if (state == kHeldEnded) {
    g_state.store(kIdle);
    endAsBefore(g_signal);
    return;
  }
  if (state == kEnding)
    awaitEnd();
}

bool removeEndingOutput() {
  int state = kPending;
  if (!g_state.compare_exchange_strong(state, kEnding))
    return false;
  if (*g_file != INVALID_HANDLE_VALUE) {
    CloseHandle(*g_file);
    *g_file = INVALID_HANDLE_VALUE;
  }
  (void)g_folder->remove(g_name);
  g_state.store(kIdle);
  return true;
}

} // namespace platform
