// A drive's partition table, read for the sectors the drive scan leaves out.
#pragma once

#include <cstdint>

namespace cli {

struct MbrSlot {
  std::uint8_t type = 0;
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
};

// Reads the table of physical drive n; false (the last error set where the
// system gave one) when the drive cannot be read or has no valid signature.
bool readMbr(int drive, MbrSlot slots[4]);

} // namespace cli
