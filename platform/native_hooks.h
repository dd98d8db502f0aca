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
// Clears all of the above.
void resetNativeHooks();

} // namespace platform
