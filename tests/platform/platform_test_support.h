// Temporary files, hand-made disk images and the native entry points for the
// platform tests.
#pragma once

#include "platform/device_names.h"
#include "platform/devices.h"
#include "platform/open_handles.h"
#include "platform/win32.h"
#include "tests/hooks/native_hooks.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform_test {

struct Slot {
  std::uint8_t type;
  std::uint32_t firstSector;
  std::uint32_t sectorCount;
};

// A 512-byte MBR with the given slots and the 0x55 0xAA signature.
inline std::vector<std::uint8_t> makeMbr(const std::vector<Slot> &slots) {
  std::vector<std::uint8_t> mbr(512, 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::uint8_t *entry = mbr.data() + 446 + 16 * i;
    entry[4] = slots[i].type;
    for (int b = 0; b < 4; ++b) {
      entry[8 + b] = static_cast<std::uint8_t>(slots[i].firstSector >> (8 * b));
      entry[12 + b] = static_cast<std::uint8_t>(slots[i].sectorCount >> (8 * b));
    }
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

// Each test gets its own folder, an empty drive map and no hooks set.
class PlatformTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::clearDriveMap();
    testhooks::resetNativeHooks();
  }
  void TearDown() override {
    platform::clearDriveMap();
    testhooks::resetNativeHooks();
  }

  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  std::string writeFile(const std::string &name, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  static std::vector<std::uint8_t> readAll(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testsupport::TempDir tempDir_;
  const std::filesystem::path dir_ = tempDir_.path();
};

// Through void (*)(): FARPROC's own type differs from the entry points' on Windows.
template <typename Fn> Fn entryPoint(HMODULE module, const char *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The native entry points, found the way the reader finds them.
struct Ntdll {
  HMODULE module = LoadLibraryA("ntdll.dll");
  PFN_NtOpenFile open = entryPoint<PFN_NtOpenFile>(module, "NtOpenFile");
  PFN_NtReadFile read = entryPoint<PFN_NtReadFile>(module, "NtReadFile");
  PFN_RtlNtStatusToDosError toDos =
      entryPoint<PFN_RtlNtStatusToDosError>(module, "RtlNtStatusToDosError");
  PFN_RtlInitUnicodeString initString =
      entryPoint<PFN_RtlInitUnicodeString>(module, "RtlInitUnicodeString");

  // Opens a name as the reader does; the status comes back, the handle in out.
  NTSTATUS openName(const std::string &name, HANDLE &out) const {
#ifdef _WIN32
    // ntdll takes a plain file by its NT name.
    const std::string ntName = platform::isDeviceNamespace(name) ? name : "\\??\\" + name;
#else
    const std::string &ntName = name;
#endif
    std::basic_string<WCHAR> wide(ntName.begin(), ntName.end());
    UNICODE_STRING unicode{};
    initString(&unicode, wide.c_str());
    OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, &unicode,
                                 OBJ_CASE_INSENSITIVE,      nullptr, nullptr};
    IO_STATUS_BLOCK io{};
    out = INVALID_HANDLE_VALUE;
    return open(&out, FILE_GENERIC_READ, &attributes, &io, FILE_SHARE_READ,
                FILE_SYNCHRONOUS_IO_NONALERT);
  }

  // Reads length bytes at offset; the status comes back, the count in got.
  NTSTATUS readAt(HANDLE handle, void *buffer, ULONG length, LONGLONG offset,
                  ULONG_PTR &got) const {
    IO_STATUS_BLOCK io{};
    io.Information = 0xDEAD;
    LARGE_INTEGER where{};
    where.QuadPart = offset;
    NTSTATUS status = read(handle, nullptr, nullptr, nullptr, &io, buffer, length, &where, nullptr);
    got = io.Information;
    return status;
  }
};

} // namespace platform_test
