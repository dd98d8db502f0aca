// Test hooks: they reach the reader's failure paths, count its reads, stop
// a copy at a chosen read and hold the dialog's clock. Linked into tests and
// benchmarks only; the first call installs them in the platform layer.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testhooks {

// LoadLibraryA("ntdll.dll") fails while set.
void setNativeLayerMissing(bool missing);
// GetProcAddress does not find the named entry point while set.
void setEntryPointMissing(const char *name, bool missing);
// The next n NtReadFile calls fail without transferring anything.
void failNextNativeReads(int n);
// The same, after the next `skip` calls have gone through.
void failNativeReadsAfter(int skip, int n);
// NtReadFile calls so far in this process, failed ones included; tests take
// the difference around an action to see whether it read the source.
long nativeReadCount();

// Stops the reading thread inside NtReadFile, so that another thread can
// look at the program at a known point of its work and then let it go on.
class ReadStop {
public:
  // The at-th read from now waits (at >= 1).
  void arm(long at);
  // The thread that next reaches the named step of the work ("listing d":
  // the point and its detail, as platform::seam::reached names them) waits
  // there, as at a read.
  void armAtPoint(const std::string &point);
  // From the looking thread: true once a read waits, false after limit.
  bool waitUntilStopped(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Lets the waiting read go on; the at-th read after it stops next (0: no
  // more stops).
  void release(long at = 0);
  // No more stops; a read that waits goes on.
  void disarm() { release(0); }
  // Runs on the reading thread as it stops, before it waits.
  void onStop(std::function<void()> action);
};
ReadStop &readStop();

// Runs on the copying thread before each output a copy makes, with its
// name on this side; it may wait there (null: none).
void onOutput(std::function<void(const char *name)> action);

// The clock the dialog paces its repaints by stands still until advanced
// (unfrozen by resetNativeHooks).
void freezeClock();
void advanceClock(std::chrono::milliseconds by);

// Clears all of the above but the count.
void resetNativeHooks();

} // namespace testhooks
