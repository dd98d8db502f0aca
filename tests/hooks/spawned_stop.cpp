// A program's stop at a chosen read, for a test that runs it as a process of
// its own: with TARNWICK_TEST_STOP_AT_READ=N and TARNWICK_TEST_STOP_FD=FD in
// its environment, its N-th native read writes one byte to FD and then waits
// for good, so that the test acts on it (a signal, say) at a known point of
// its work. TARNWICK_TEST_STOP_AT_POINT="STEP DETAIL" in place of the read
// stops the thread that reaches that step (platform::seam::reached) instead.
// With TARNWICK_TEST_STOP_AT_OUTPUT=NAME, TARNWICK_TEST_STOP_FD=FD and
// TARNWICK_TEST_GO_FD=GO instead, it writes the byte as it is about to make
// its first output named NAME on this side, and goes on once it reads a
// byte (or the end) from GO: the test changes the target meanwhile. A source
// of the test builds of programs, never of the hooks' library: its start-up
// must run without anything calling it.
#include "tests/hooks/native_hooks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// A whole number of the environment; -1 when it is missing or not one.
long environmentNumber(const char *name) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0')
    return -1;
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' ? value : -1;
}

struct StopAtRead {
  StopAtRead() {
    const long at = environmentNumber("TARNWICK_TEST_STOP_AT_READ");
    const char *point = std::getenv("TARNWICK_TEST_STOP_AT_POINT");
    const long fd = environmentNumber("TARNWICK_TEST_STOP_FD");
    const bool atPoint = point != nullptr && *point != '\0';
    if ((at < 1 && !atPoint) || fd < 0)
      return;
    // Runs on the reading thread, which then waits unreleased until the
    // program ends.
    testhooks::readStop().onStop([fd] {
      const char byte = 's';
      while (write(static_cast<int>(fd), &byte, 1) < 0 && errno == EINTR) {
      }
    });
    if (atPoint)
      testhooks::readStop().armAtPoint(point);
    else
      testhooks::readStop().arm(at);
  }
};

const StopAtRead g_stopAtRead;

struct StopAtOutput {
  StopAtOutput() {
    const char *name = std::getenv("TARNWICK_TEST_STOP_AT_OUTPUT");
    const long fd = environmentNumber("TARNWICK_TEST_STOP_FD");
    const long go = environmentNumber("TARNWICK_TEST_GO_FD");
    if (name == nullptr || *name == '\0' || fd < 0 || go < 0)
      return;
    testhooks::onOutput(
        [wanted = std::string(name), fd, go, done = false](const char *output) mutable {
          if (done || wanted != output)
            return;
          done = true;
          const char byte = 's';
          while (write(static_cast<int>(fd), &byte, 1) < 0 && errno == EINTR) {
          }
          char answer = 0;
          while (read(static_cast<int>(go), &answer, 1) < 0 && errno == EINTR) {
          }
        });
  }
};

const StopAtOutput g_stopAtOutput;

} // namespace
