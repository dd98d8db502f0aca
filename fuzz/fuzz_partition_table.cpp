// The fuzz input is the first sectors of a disk; every sector past them
// reads as zeros, so that links and entry arrays can point anywhere.
#include "partition/table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class InputDisk final : public partition::SectorSource {
public:
  InputDisk(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
  bool readSectors(std::uint64_t first, std::uint32_t count, std::uint8_t *into) override {
    const std::uint64_t length = std::uint64_t{count} * partition::kSectorSize;
    std::memset(into, 0, length);
    if (first < m_size / partition::kSectorSize + 1) {
      const std::uint64_t at = first * partition::kSectorSize;
      if (at < m_size)
        std::memcpy(into, m_data + at, std::min<std::uint64_t>(length, m_size - at));
    }
    return true;
  }

private:
  const std::uint8_t *m_data;
  std::size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  InputDisk disk(data, size);
  const partition::Table table = partition::readTable(disk);
  // Every partition found must be a range the byte offsets can hold.
  for (const partition::Partition &p : table.partitions)
    if (p.firstSector > partition::kMaxSector || p.sectorCount > partition::kMaxSector)
      __builtin_trap();
  return 0;
}
