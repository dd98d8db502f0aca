/*
 * Reads the first 512 bytes of a raw physical drive and, once the read is whole and ends in 55 AA,
 * unpacks the four 16-byte slots that start at byte 446; on failure slots keeps what the caller
 * had in it.
 */
#include "cli/mbr.h"

#include "platform/win32.h"

#include <cstdio>

namespace cli {

namespace {
// Lowest byte first, whatever the host's order: 00 08 00 00 gives 2048.
std::uint32_t le32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
} // namespace

bool readMbr(int drive, MbrSlot slots[4]) {
  char path[64];
  std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", drive);
  HANDLE device = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (device == INVALID_HANDLE_VALUE)
    return false;
  std::uint8_t sector[512];
  DWORD got = 0;
  const bool read = ReadFile(device, sector, sizeof sector, &got, nullptr) != 0;
  CloseHandle(device);
  if (!read || got != sizeof sector || sector[510] != 0x55 || sector[511] != 0xAA)
    return false;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t *entry = sector + 446 + 16 * i;
    slots[i].type = entry[4];
    slots[i].firstSector = le32(entry + 8);
    slots[i].sectorCount = le32(entry + 12);
  }
  return true;
}

} // namespace cli
