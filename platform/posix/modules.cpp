// POSIX implementation only: the module calls; "ntdll.dll" is built in.
#include "platform/open_handles.h"
#include "platform/posix/handle.h"
#include "platform/posix/native.h"
#include "platform/win32.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

// The exports of the one module there is; their table's address is its handle.
struct Export {
  const char *name;
  FARPROC entry;
};
const Export kNtdllEntries[] = {
    {"NtOpenFile", reinterpret_cast<FARPROC>(&platform::posix::NtOpenFile)},
    {"NtReadFile", reinterpret_cast<FARPROC>(&platform::posix::NtReadFile)},
    {"RtlNtStatusToDosError", reinterpret_cast<FARPROC>(&platform::posix::RtlNtStatusToDosError)},
    {"RtlInitUnicodeString", reinterpret_cast<FARPROC>(&platform::posix::RtlInitUnicodeString)},
};
HMODULE ntdllHandle() { return const_cast<Export *>(kNtdllEntries); }

// Each LoadLibraryA wants its FreeLibrary, as on Windows.
std::atomic<long> g_loads{0};

bool equalsNoCase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  // Windows adds ".dll" to a name without an extension.
  if (fileName == nullptr || platform::posix::nativeLayerMissing() ||
      !(equalsNoCase(fileName, "ntdll.dll") || equalsNoCase(fileName, "ntdll"))) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++g_loads;
  return ntdllHandle();
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module != ntdllHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Values below 64 Ki are ordinals, not names; the module exports none.
  if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000 ||
      platform::posix::entryPointMissing(procName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const Export &entry : kNtdllEntries) {
    if (std::strcmp(entry.name, procName) == 0)
      return entry.entry;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  // A module freed more often than loaded is gone: its handle is stale.
  long loads = g_loads.load();
  while (module == ntdllHandle() && loads > 0 && !g_loads.compare_exchange_weak(loads, loads - 1)) {
  }
  if (module != ntdllHandle() || loads == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

long platform::posix::loadedModuleCount() { return g_loads; }

long platform::openHandleCount() {
  return platform::posix::openFileCount() + platform::posix::loadedModuleCount();
}
