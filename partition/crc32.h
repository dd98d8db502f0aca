// The CRC-32 of zlib and Ethernet (reflected 0x04C11DB7), which the GPT
// uses for its header and its entry array.
#pragma once

#include <cstdint>
#include <span>

namespace partition {

// Continues crc (0 to start) over bytes.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

} // namespace partition
