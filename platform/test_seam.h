// The points where a test build watches or steers the platform layer and
// the dialog. A program as users get it installs no seam: each point is then
// one load of a null pointer, and the hooks' code is not in the program.
#pragma once

#include <chrono>
#include <string>

namespace platform {

class TestSeam {
public:
  virtual bool nativeLayerMissing() = 0;
  virtual bool entryPointMissing(const char *name) = 0;
  // On entry to every NtReadFile, on the reading thread, which may be made
  // to wait here. True fails the read without a transfer.
  virtual bool enterNativeRead() = 0;
  // The clock the dialog paces its repaints by.
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Before a copy makes its output named name on this side; the copying
  // thread may be made to wait here.
  virtual void enterOutput(const char *name) = 0;
  // A named step of the program's work ("listing" and the directory's
  // name), on the thread doing it, which may be made to wait here.
  virtual void reached(const char *point, const std::string &detail) = 0;

protected:
  ~TestSeam() = default;
};

// Installed once by the test hooks before the code under test runs.
void installTestSeam(TestSeam *seam);

namespace seam {
// What each point answers: the seam's answer, or the program's own.
bool nativeLayerMissing();
bool entryPointMissing(const char *name);
bool enterNativeRead();
std::chrono::steady_clock::time_point now();
void enterOutput(const char *name);
void reached(const char *point, const std::string &detail);
} // namespace seam

} // namespace platform
