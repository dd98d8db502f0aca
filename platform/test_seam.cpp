/*
 * Holds the installed seam in an atomic pointer and passes each hook on to it. Without a seam the
 * yes-or-no hooks answer false, now reads the steady clock and the others do nothing. Each hook
 * loads the pointer once, so its null check and its call use the same seam.
 */
#include "platform/test_seam.h"

#include <atomic>

namespace {
std::atomic<platform::TestSeam *> g_seam{nullptr};
} // namespace

namespace platform {

// The seam is not owned; it must outlive every hook call that may use it.
void installTestSeam(TestSeam *seam) { g_seam = seam; }

namespace seam {

bool nativeLayerMissing() {
  TestSeam *seam = g_seam;
  return seam != nullptr && seam->nativeLayerMissing();
}

bool entryPointMissing(const char *name) {
  TestSeam *seam = g_seam;
  return seam != nullptr && seam->entryPointMissing(name);
}

bool enterNativeRead() {
  TestSeam *seam = g_seam;
  return seam != nullptr && seam->enterNativeRead();
}

std::chrono::steady_clock::time_point now() {
  TestSeam *seam = g_seam;
  return seam != nullptr ? seam->now() : std::chrono::steady_clock::now();
}

void enterOutput(const char *name) {
  TestSeam *seam = g_seam;
  if (seam != nullptr)
    seam->enterOutput(name);
}

void reached(const char *point, const std::string &detail) {
  if (TestSeam *seam = g_seam)
    seam->reached(point, detail);
}

} // namespace seam
} // namespace platform
