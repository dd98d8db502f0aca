/*
 * Gathers the test controls in one leaked object that serves as the platform layer's seam; the
 * free functions and ReadStop write its state, and the seam's overrides read it on the program's
 * threads. A native read is counted, may stop, and then learns whether it must fail. Stops are a
 * handshake over one mutex and one condition variable: the reading thread runs the stop action,
 * marks itself stopped and sleeps until release or a reset clears the mark. The failure counts and
 * the read count are atomics outside that mutex.
 */
#include "tests/hooks/native_hooks.h"

#include "platform/test_seam.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class Hooks final : public platform::TestSeam {
public:
  bool nativeLayerMissing() override { return layerMissing; }

  bool entryPointMissing(const char *name) override {
    std::lock_guard guard(lock);
    return missingNames.count(name) != 0;
  }

  bool enterNativeRead() override {
    ++reads;
    waitIfStopped();
    // Asked after the stop, so failures set up while the read waits already apply to that read.
    return takeFailure();
  }

  Clock::time_point now() override {
    std::lock_guard guard(lock);
    return clockFrozen ? frozenAt : Clock::now();
  }

  void enterOutput(const char *name) override {
    std::function<void(const char *)> action;
    {
      std::lock_guard guard(lock);
      // Copied so that the action runs without the lock: it may block or call these hooks itself,
      // which would deadlock on the held mutex.
      action = outputAction;
    }
    if (action)
      action(name);
  }

  void reached(const char *point, const std::string &detail) override {
    {
      std::lock_guard guard(lock);
      if (stopPoint.empty() || stopPoint != std::string(point) + " " + detail)
        return;
      // A named stop works once. Setting the count to 1 makes the waitIfStopped call below stop at
      // once, in place of any count armed before.
      stopPoint.clear();
      stopIn = 1;
    }
    waitIfStopped();
  }

  void waitIfStopped() {
    std::function<void()> action;
    {
      std::lock_guard guard(lock);
      // After arm(3) two calls lower the count to 2 and 1 and return; the third brings it to 0 and
      // stops.
      if (stopIn == 0 || --stopIn != 0)
        return;
      stopping = true;
      action = stopAction;
    }
    if (action)
      action();
    std::unique_lock guard(lock);
    stopping = false;
    // A release that came while the action ran is used up here, so the thread does not sleep with
    // nobody left to wake it.
    stopped = !released;
    released = false;
    changed.notify_all();
    changed.wait(guard, [this] { return !stopped; });
  }

  bool takeFailure() {
    int skip = readsBeforeFailing.load();
    // A failed exchange reloads skip, so concurrent reads each take a different unit. With skip 2
    // and n 1, two reads pass, the third fails and the fourth passes.
    while (skip > 0 && !readsBeforeFailing.compare_exchange_weak(skip, skip - 1)) {
    }
    if (skip > 0)
      return false;
    int pending = failingReads.load();
    while (pending > 0 && !failingReads.compare_exchange_weak(pending, pending - 1)) {
    }
    return pending > 0;
  }

  std::atomic<bool> layerMissing{false};
  std::atomic<int> failingReads{0};
  std::atomic<int> readsBeforeFailing{0};
  std::atomic<long> reads{0};

  std::mutex lock;
  std::condition_variable changed;
  std::set<std::string> missingNames;
  long stopIn = 0;       // reads until the next stop; 0: none armed
  bool stopping = false; // a read has reached its stop and runs the action
  bool stopped = false;  // a read waits at its stop
  bool released = false; // let go while stopping: it does not wait
  std::function<void()> stopAction;
  std::function<void(const char *)> outputAction;
  std::string stopPoint; // the step that stops next, as reached names it; empty: none
  bool clockFrozen = false;
  Clock::time_point frozenAt;
};

Hooks &hooks() {
  // Never destroyed: a thread of the program may still read at exit.
  static Hooks *const installed = [] {
    auto *made = new Hooks;
    platform::installTestSeam(made);
    return made;
  }();
  return *installed;
}

} // namespace

namespace testhooks {

void setNativeLayerMissing(bool missing) { hooks().layerMissing = missing; }

void setEntryPointMissing(const char *name, bool missing) {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  if (missing)
    h.missingNames.insert(name);
  else
    h.missingNames.erase(name);
}

void failNextNativeReads(int n) { failNativeReadsAfter(0, n); }

void failNativeReadsAfter(int skip, int n) {
  hooks().readsBeforeFailing = skip > 0 ? skip : 0;
  hooks().failingReads = n > 0 ? n : 0;
}

long nativeReadCount() { return hooks().reads; }

void ReadStop::arm(long at) {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  h.stopIn = at > 0 ? at : 0;
}

void ReadStop::armAtPoint(const std::string &point) {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  h.stopPoint = point;
}

bool ReadStop::waitUntilStopped(std::chrono::milliseconds limit) {
  Hooks &h = hooks();
  std::unique_lock guard(h.lock);
  // Also ends once no stop is armed or under way: the work went past it.
  h.changed.wait_for(guard, limit, [&h] { return h.stopped || (h.stopIn == 0 && !h.stopping); });
  return h.stopped;
}

void ReadStop::release(long at) {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  // Set under the lock the waiting thread needs to go on, so its very next read already counts
  // towards the new stop.
  h.stopIn = at > 0 ? at : 0;
  if (h.stopping)
    h.released = true;
  h.stopped = false;
  h.changed.notify_all();
}

void ReadStop::onStop(std::function<void()> action) {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  h.stopAction = std::move(action);
}

ReadStop &readStop() {
  static ReadStop stop;
  return stop;
}

void onOutput(std::function<void(const char *name)> action) {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  h.outputAction = std::move(action);
}

void freezeClock() {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  // Freezing again keeps the frozen time, with whatever was advanced since.
  if (!h.clockFrozen)
    h.frozenAt = Clock::now();
  h.clockFrozen = true;
}

void advanceClock(std::chrono::milliseconds by) {
  Hooks &h = hooks();
  std::lock_guard guard(h.lock);
  if (h.clockFrozen)
    h.frozenAt += by;
}

void resetNativeHooks() {
  Hooks &h = hooks();
  h.layerMissing = false;
  h.failingReads = 0;
  h.readsBeforeFailing = 0;
  std::lock_guard guard(h.lock);
  h.missingNames.clear();
  h.stopIn = 0;
  h.stopPoint.clear();
  // Frees a stopping or waiting thread as release does, so a reset cannot leave it asleep.
  if (h.stopping)
    h.released = true;
  h.stopped = false;
  h.stopAction = nullptr;
  h.outputAction = nullptr;
  h.clockFrozen = false;
  h.changed.notify_all();
}

} // namespace testhooks
