/*
 * Converts between a 512-byte boot record and four slots in host byte order, at the offsets of
 * MbrBytes. Decoding does not judge the signature; the caller asks hasSignature before using the
 * slots.
 */
#include "partition/mbr.h"

#include "partition/bytes.h"

namespace partition {

Mbr decodeMbr(std::span<const std::uint8_t, kSectorSize> sector) {
  using namespace bytes;
  Mbr mbr;
  mbr.signature = le16(sector.data() + offsetof(MbrBytes, signature));
  for (std::size_t i = 0; i < mbr.slots.size(); ++i) {
    // Slots start at bytes 446, 462, 478 and 494.
    const std::uint8_t *slot = sector.data() + offsetof(MbrBytes, slots) + i * sizeof(MbrSlotBytes);
    mbr.slots[i].type = slot[offsetof(MbrSlotBytes, type)];
    mbr.slots[i].firstSector = le32(slot + offsetof(MbrSlotBytes, firstSector));
    mbr.slots[i].sectorCount = le32(slot + offsetof(MbrSlotBytes, sectorCount));
  }
  return mbr;
}

void encodeMbr(std::span<std::uint8_t, kSectorSize> sector, const std::array<MbrSlot, 4> &slots) {
  using namespace bytes;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::uint8_t *slot = sector.data() + offsetof(MbrBytes, slots) + i * sizeof(MbrSlotBytes);
    // Clearing the whole slot first zeroes the status and CHS bytes, which are not set below.
    for (std::size_t b = 0; b < sizeof(MbrSlotBytes); ++b)
      slot[b] = 0;
    slot[offsetof(MbrSlotBytes, type)] = slots[i].type;
    put32(slot + offsetof(MbrSlotBytes, firstSector), slots[i].firstSector);
    put32(slot + offsetof(MbrSlotBytes, sectorCount), slots[i].sectorCount);
  }
  // Low byte first, so 0x55 lies at byte 510 and 0xAA at 511.
  sector[offsetof(MbrBytes, signature)] = kBootSignature & 0xFF;
  sector[offsetof(MbrBytes, signature) + 1] = kBootSignature >> 8;
}

} // namespace partition
