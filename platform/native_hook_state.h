// What the native layers of both platforms ask of the test hooks.
#pragma once

namespace platform::hooks {

bool nativeLayerMissing();
bool entryPointMissing(const char *name);
// True (and counts down) while failures of native reads are pending.
bool takeNativeReadFailure();
// Counts one NtReadFile call for nativeReadCount(), after the delay asked for.
void countNativeRead();

} // namespace platform::hooks
