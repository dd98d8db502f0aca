// A disk held in memory for the partition decoder, with helpers that lay
// tables into it, and a count of the reads it was asked for.
#pragma once

#include "partition/crc32.h"
#include "partition/table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace parttest {

class MemoryDisk final : public partition::SectorSource {
public:
  explicit MemoryDisk(std::uint64_t sectors) : m_bytes(sectors * partition::kSectorSize) {}

  bool readSectors(std::uint64_t first, std::uint32_t count, std::uint8_t *into) override {
    ++reads;
    const std::uint64_t sectors = m_bytes.size() / partition::kSectorSize;
    if (first > sectors || count > sectors - first)
      return false;
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(first * partition::kSectorSize),
                std::size_t{count} * partition::kSectorSize, into);
    return true;
  }

  std::uint8_t *at(std::uint64_t sector) {
    return m_bytes.data() + sector * partition::kSectorSize;
  }
  std::span<std::uint8_t, partition::kSectorSize> sector(std::uint64_t n) {
    return std::span<std::uint8_t, partition::kSectorSize>(at(n), partition::kSectorSize);
  }
  // An MBR or EBR at sector n.
  void putTable(std::uint64_t n, const std::array<partition::MbrSlot, 4> &slots) {
    partition::encodeMbr(sector(n), slots);
  }
  void truncate(std::uint64_t sectors) { m_bytes.resize(sectors * partition::kSectorSize); }
  std::uint64_t bytes() const { return m_bytes.size(); }

  int reads = 0;

private:
  std::vector<std::uint8_t> m_bytes;
};

inline void put32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::uint8_t *p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// A GPT as UEFI lays it out, written here field by field at its offsets,
// so that the decoder is checked against the layout and not against itself.
struct GptEntryPlan {
  std::uint8_t typeByte = 0; // the type GUID is this byte sixteen times; 0 leaves it unused
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
struct GptPlan {
  std::vector<GptEntryPlan> entries;
  std::uint32_t entryCount = 128;
  std::uint32_t entrySize = 128;
  std::uint32_t headerSize = 92;
  std::uint64_t myLba = 1;
  std::uint64_t entriesLba = 2;
  std::uint64_t firstUsable = 34;
  std::uint64_t lastUsable = 200;
};

inline void writeGpt(MemoryDisk &disk, const GptPlan &plan) {
  disk.putTable(0, {partition::MbrSlot{238, 1, 0xFFFFFFFF}, {}, {}, {}});
  const std::size_t arrayBytes = std::size_t{plan.entryCount} * plan.entrySize;
  std::vector<std::uint8_t> array(arrayBytes);
  for (std::size_t i = 0; i < plan.entries.size() && i < plan.entryCount; ++i) {
    std::uint8_t *e = array.data() + i * plan.entrySize;
    std::memset(e, plan.entries[i].typeByte, 16);
    put64(e + 32, plan.entries[i].first);
    put64(e + 40, plan.entries[i].last);
  }
  // As much of the array as the disk has room for: a short disk cuts it.
  if (plan.entriesLba < disk.bytes() / partition::kSectorSize)
    std::copy_n(array.begin(),
                std::min<std::uint64_t>(arrayBytes,
                                        disk.bytes() - plan.entriesLba * partition::kSectorSize),
                disk.at(plan.entriesLba));
  // The header last: an array placed over sector 1 must not hide it.
  std::uint8_t *h = disk.at(1);
  std::memset(h, 0, partition::kSectorSize);
  std::memcpy(h, "EFI PART", 8);
  put32(h + 8, 0x00010000);
  put32(h + 12, plan.headerSize);
  put64(h + 24, plan.myLba);
  put64(h + 40, plan.firstUsable);
  put64(h + 48, plan.lastUsable);
  put64(h + 72, plan.entriesLba);
  put32(h + 80, plan.entryCount);
  put32(h + 84, plan.entrySize);
  put32(h + 88, partition::crc32(array));
  const std::uint32_t covered = std::min<std::uint32_t>(plan.headerSize, 512);
  put32(h + 16, partition::crc32(std::span<const std::uint8_t>(h, covered)));
}

} // namespace parttest
