// The built-in "ntdll.dll" and the hooks that take it or its entry points away.
#include "platform_test_support.h"

using namespace platform_test;

namespace {

using Modules = PlatformTest;

// The hook test compares these names by pointer, which works because both of its loops take them
// from this one array.
const char *const kEntryPoints[] = {"NtOpenFile", "NtReadFile", "RtlNtStatusToDosError",
                                    "RtlInitUnicodeString"};

#ifndef _WIN32 // POSIX only: there "ntdll.dll" is built in, and it is the one module.
TEST_F(Modules, NtdllIsBuiltInUnderAnyLetterCase) {
  for (const char *name : {"ntdll.dll", "NTDLL.DLL", "NtDll.Dll", "ntdll"}) {
    HMODULE module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << name;
    for (const char *entry : kEntryPoints)
      EXPECT_NE(GetProcAddress(module, entry), nullptr) << entry;
    EXPECT_TRUE(FreeLibrary(module));
  }
  // Near misses: another module, a doubled extension, a letter short, an empty name and a path
  // ending in the right name. None may match.
  for (const char *name : {"kernel32.dll", "ntdll.dll.dll", "ntdl.dll", "", "/lib/ntdll.dll"}) {
    // Cleared first, so that an error code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << name;
  }
}

TEST_F(Modules, UnknownEntryPointsAndModules) {
  HMODULE module = LoadLibraryA("ntdll.dll");
  // Unlike module names, entry point names are matched by exact case: "ntopenfile" is not found.
  for (const char *name : {"NtClose", "ntopenfile", "NtOpenFileX", ""}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
  }
  // An ordinal is not dereferenced.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(std::uintptr_t{3})), nullptr);
  // The address of a local stands for a handle that LoadLibraryA never returned; both calls must
  // refuse it.
  int other = 0;
  EXPECT_EQ(GetProcAddress(&other, "NtOpenFile"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(&other));
}
#endif

TEST_F(Modules, HooksTakeTheLayerOrOneEntryPointAway) {
  testhooks::setNativeLayerMissing(true);
  EXPECT_EQ(LoadLibraryA("ntdll.dll"), nullptr);
  testhooks::setNativeLayerMissing(false);
  HMODULE module = LoadLibraryA("ntdll.dll");
  ASSERT_NE(module, nullptr);

  // Hides one name at a time and looks up all four, so each hook is shown to affect its own entry
  // point and no other.
  for (const char *missing : kEntryPoints) {
    testhooks::setEntryPointMissing(missing, true);
    for (const char *entry : kEntryPoints)
      EXPECT_EQ(GetProcAddress(module, entry) == nullptr, entry == missing) << missing;
    testhooks::setEntryPointMissing(missing, false);
  }
  // Both kinds of hook are set, then one reset has to clear them together. The module handle
  // loaded earlier still serves for the lookup.
  testhooks::setEntryPointMissing("NtReadFile", true);
  testhooks::setNativeLayerMissing(true);
  testhooks::resetNativeHooks();
  EXPECT_NE(LoadLibraryA("ntdll.dll"), nullptr);
  EXPECT_NE(GetProcAddress(module, "NtReadFile"), nullptr);
}

} // namespace
