// Test hooks of the native layer, the same on both platforms.
#include "platform/native_hooks.h"
#include "platform/native_hook_state.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_layerMissing{false};
std::atomic<int> g_failingReads{0};
std::atomic<int> g_readsBeforeFailing{0};
std::atomic<long> g_nativeReads{0};
std::atomic<int> g_readDelay{0};
std::mutex g_namesLock;
// Built at first use, so it exists whenever a hook is called. Callers hold g_namesLock while they
// use the reference.
std::set<std::string> &missingNames() {
  static std::set<std::string> names;
  return names;
}

} // namespace

namespace platform {

void setNativeLayerMissing(bool missing) { g_layerMissing = missing; }

void setEntryPointMissing(const char *name, bool missing) {
  std::lock_guard guard(g_namesLock);
  if (missing)
    missingNames().insert(name);
  else
    missingNames().erase(name);
}

void failNextNativeReads(int n) { failNativeReadsAfter(0, n); }

void failNativeReadsAfter(int skip, int n) {
  // Both counts replace what an earlier call left pending rather than adding to it; negative
  // values count as 0.
  g_readsBeforeFailing = skip > 0 ? skip : 0;
  g_failingReads = n > 0 ? n : 0;
}

void delayNativeReads(int microseconds) { g_readDelay = microseconds > 0 ? microseconds : 0; }

long nativeReadCount() { return g_nativeReads; }

void resetNativeHooks() {
  g_layerMissing = false;
  g_failingReads = 0;
  g_readsBeforeFailing = 0;
  g_readDelay = 0;
  std::lock_guard guard(g_namesLock);
  missingNames().clear();
}

namespace hooks {

bool nativeLayerMissing() { return g_layerMissing; }

bool entryPointMissing(const char *name) {
  std::lock_guard guard(g_namesLock);
  return missingNames().count(name) != 0;
}

void countNativeRead() {
  // Counted before the sleep, so a read still being delayed already shows in nativeReadCount().
  ++g_nativeReads;
  if (const int delay = g_readDelay; delay > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
}

// Uses up the skips first, then the failures: after failNativeReadsAfter(2, 1) the calls return
// false, false, true, false.
bool takeNativeReadFailure() {
  int skip = g_readsBeforeFailing.load();
  // A failed exchange reloads skip, so concurrent callers never take the same one and the count
  // cannot drop below zero.
  while (skip > 0 && !g_readsBeforeFailing.compare_exchange_weak(skip, skip - 1)) {
  }
  // skip still holds the value before the decrement: above zero means this call took one.
  if (skip > 0)
    return false;
  int pending = g_failingReads.load();
  while (pending > 0 && !g_failingReads.compare_exchange_weak(pending, pending - 1)) {
  }
  return pending > 0;
}

} // namespace hooks

} // namespace platform
