// The GUID partition table: its header in sector 1 and its entry array,
// both guarded by a CRC-32. A disk that has one says so with a protective
// MBR slot (type 238).
#pragma once

#include "partition/mbr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace partition {

struct GptHeaderBytes {
  std::uint8_t signature[8]; // "EFI PART"
  std::uint8_t revision[4];
  std::uint8_t headerSize[4];
  std::uint8_t headerCrc[4]; // over headerSize bytes, this field as zeros
  std::uint8_t reserved[4];
  std::uint8_t myLba[8];
  std::uint8_t alternateLba[8];
  std::uint8_t firstUsableLba[8];
  std::uint8_t lastUsableLba[8];
  std::uint8_t diskGuid[16];
  std::uint8_t entriesLba[8];
  std::uint8_t entryCount[4];
  std::uint8_t entrySize[4];
  std::uint8_t entriesCrc[4]; // over entryCount x entrySize bytes
};
static_assert(sizeof(GptHeaderBytes) == 92);
static_assert(offsetof(GptHeaderBytes, headerCrc) == 16);
static_assert(offsetof(GptHeaderBytes, myLba) == 24);
static_assert(offsetof(GptHeaderBytes, entriesLba) == 72);
static_assert(offsetof(GptHeaderBytes, entriesCrc) == 88);

struct GptEntryBytes {
  std::uint8_t typeGuid[16]; // all zeros: the entry is unused
  std::uint8_t uniqueGuid[16];
  std::uint8_t firstLba[8];
  std::uint8_t lastLba[8]; // inclusive
  std::uint8_t attributes[8];
  std::uint8_t name[72]; // UTF-16LE
};
static_assert(sizeof(GptEntryBytes) == 128);
static_assert(offsetof(GptEntryBytes, firstLba) == 32);
static_assert(offsetof(GptEntryBytes, lastLba) == 40);

// A GUID as stored: the first three groups little-endian, the rest as bytes.
using Guid = std::array<std::uint8_t, 16>;
// As tools print it: "0FC63DAF-8483-4772-8E79-3D69D8477DE4".
std::string guidText(const Guid &guid);

// Sector numbers above this have byte offsets no signed 64-bit file offset
// holds; a table that names one is damaged.
constexpr std::uint64_t kMaxSector = (std::uint64_t{1} << 54) - 1;
// Far above the 16 KiB every tool writes; bounds what one table can make
// us read and hold.
constexpr std::uint64_t kMaxEntryArrayBytes = 1u << 20;

struct GptHeader {
  std::uint32_t headerSize = 0;
  std::uint32_t headerCrc = 0;
  std::uint64_t myLba = 0;
  std::uint64_t alternateLba = 0;
  std::uint64_t firstUsableLba = 0;
  std::uint64_t lastUsableLba = 0;
  std::uint64_t entriesLba = 0;
  std::uint32_t entryCount = 0;
  std::uint32_t entrySize = 0;
  std::uint32_t entriesCrc = 0;
  std::uint64_t entryArrayBytes() const { return std::uint64_t{entryCount} * entrySize; }
};

// Decodes the header in sector 1 and checks it: signature, size, CRC, its
// own position, and places and sizes that a reader can follow. Empty when
// it can be used, else why not.
std::string checkGptHeader(std::span<const std::uint8_t, kSectorSize> sector, GptHeader &header);

struct GptEntry {
  Guid type{};
  std::uint64_t firstLba = 0;
  std::uint64_t lastLba = 0;
  bool unused() const { return type == Guid{}; }
};

GptEntry decodeGptEntry(std::span<const std::uint8_t, sizeof(GptEntryBytes)> raw);

} // namespace partition
