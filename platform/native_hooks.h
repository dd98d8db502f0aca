// Test hooks of the built-in native layer, to reach the reader's failure
// paths. Not for production callers.
#pragma once

namespace platform {

// LoadLibraryA("ntdll.dll") fails while set.
void setNativeLayerMissing(bool missing);
// GetProcAddress does not find the named entry point while set.
void setEntryPointMissing(const char *name, bool missing);
// The next n NtReadFile calls fail without transferring anything.
void failNextNativeReads(int n);
// The same, after the next `skip` calls have gone through.
void failNativeReadsAfter(int skip, int n);
// Every NtReadFile call waits this long first (0: not at all), so that a
// copy lasts long enough to watch the window during it.
void delayNativeReads(int microseconds);
// NtReadFile calls so far in this process, failed ones included; tests take
// the difference around an action to see whether it read the source.
long nativeReadCount();
// Clears all of the above.
void resetNativeHooks();

// Files, devices and modules open through the platform layer in this
// process: tests compare it before and after, so a path that forgets its
// CloseHandle or FreeLibrary shows.
long openHandleCount();

} // namespace platform
