// The master boot record, and the extended boot records of a chain of
// logical partitions, which share its layout: four 16-byte slots at byte
// 446 and the signature 0x55 0xAA at byte 510.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace partition {

constexpr std::size_t kSectorSize = 512;
constexpr std::uint16_t kBootSignature = 0xAA55;

// A slot as it lies on disk. Only the type and the two LBA fields are
// used; the CHS fields date from before LBA and are written as zeros.
struct MbrSlotBytes {
  std::uint8_t status;
  std::uint8_t firstChs[3];
  std::uint8_t type;
  std::uint8_t lastChs[3];
  std::uint8_t firstSector[4];
  std::uint8_t sectorCount[4];
};
static_assert(sizeof(MbrSlotBytes) == 16);
static_assert(offsetof(MbrSlotBytes, type) == 4);
static_assert(offsetof(MbrSlotBytes, firstSector) == 8);
static_assert(offsetof(MbrSlotBytes, sectorCount) == 12);

struct MbrBytes {
  std::uint8_t bootCode[446];
  MbrSlotBytes slots[4];
  std::uint8_t signature[2];
};
static_assert(sizeof(MbrBytes) == kSectorSize);
static_assert(offsetof(MbrBytes, slots) == 446);
static_assert(offsetof(MbrBytes, signature) == 510);

// Type codes with a meaning here.
constexpr std::uint8_t kGptProtectiveType = 238;
// DOS (5), Windows LBA (15) and Linux (133) extended partitions.
constexpr bool isExtendedType(int type) { return type == 5 || type == 15 || type == 133; }
constexpr bool isQnx4Type(int type) { return type == 77 || type == 78 || type == 79; }
// QNX 6 Power-Safe filesystems.
constexpr bool isQnx6Type(int type) { return type == 177 || type == 178 || type == 179; }

struct MbrSlot {
  std::uint8_t type = 0;
  // Of an MBR: from sector 0. Of an EBR: a logical partition from the
  // EBR's own sector, a link from the start of the extended partition.
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
};

struct Mbr {
  std::uint16_t signature = 0; // as stored; kBootSignature when valid
  std::array<MbrSlot, 4> slots{};
  bool hasSignature() const { return signature == kBootSignature; }
};

Mbr decodeMbr(std::span<const std::uint8_t, kSectorSize> sector);

// Writes the four slots and the signature into sector; the boot code
// before them is left as it is.
void encodeMbr(std::span<std::uint8_t, kSectorSize> sector, const std::array<MbrSlot, 4> &slots);

} // namespace partition
