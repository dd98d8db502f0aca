/*
 * Decodes the records of a GUID partition table from raw sectors and decides whether its header
 * can be followed. The header check has to come first: the sizes and places it accepts let a
 * caller size a buffer for the entry array, step through it by entrySize and decode one entry at a
 * time. The entry array's CRC and each entry's sector range are not checked here but by the caller
 * that reads the array.
 */
#include "partition/gpt.h"

#include "partition/bytes.h"
#include "partition/crc32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace partition {

namespace {

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

} // namespace

std::string guidText(const Guid &guid) {
  // Groups 1 to 3 are little-endian numbers, groups 4 and 5 plain bytes.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Stored bytes AF 3D C6 0F come out as the first group 0FC63DAF.
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(guid[kOrder[i]]));
    text += digits;
  }
  return text;
}

// Without the signature, header is left untouched. A later refusal leaves it filled with the
// rejected values, so look at the returned text before using it.
std::string checkGptHeader(std::span<const std::uint8_t, kSectorSize> sector, GptHeader &header) {
  using namespace bytes;
  const std::uint8_t *b = sector.data();
  if (std::memcmp(b + offsetof(GptHeaderBytes, signature), "EFI PART", 8) != 0)
    return "sector 1 holds no GPT header (no \"EFI PART\")";
  header = {};
  header.headerSize = le32(b + offsetof(GptHeaderBytes, headerSize));
  header.headerCrc = le32(b + offsetof(GptHeaderBytes, headerCrc));
  header.myLba = le64(b + offsetof(GptHeaderBytes, myLba));
  header.alternateLba = le64(b + offsetof(GptHeaderBytes, alternateLba));
  header.firstUsableLba = le64(b + offsetof(GptHeaderBytes, firstUsableLba));
  header.lastUsableLba = le64(b + offsetof(GptHeaderBytes, lastUsableLba));
  header.entriesLba = le64(b + offsetof(GptHeaderBytes, entriesLba));
  header.entryCount = le32(b + offsetof(GptHeaderBytes, entryCount));
  header.entrySize = le32(b + offsetof(GptHeaderBytes, entrySize));
  header.entriesCrc = le32(b + offsetof(GptHeaderBytes, entriesCrc));

  // Must precede the copy and the CRC, which both take headerSize bytes from a 512-byte sector.
  if (header.headerSize < sizeof(GptHeaderBytes) || header.headerSize > kSectorSize)
    return "the GPT header's size " + std::to_string(header.headerSize) + " is not 92 to 512 bytes";
  // The CRC covers the header with its own field as zeros.
  std::array<std::uint8_t, kSectorSize> copy{};
  std::copy_n(b, header.headerSize, copy.begin());
  std::fill_n(copy.begin() + offsetof(GptHeaderBytes, headerCrc), 4, 0);
  const std::uint32_t computed = crc32(std::span(copy.data(), header.headerSize));
  if (computed != header.headerCrc)
    return "the GPT header fails its CRC32 (stored " + hex32(header.headerCrc) + ", computed " +
           hex32(computed) + ")";
  if (header.myLba != 1)
    return "the GPT header says it lies at sector " + std::to_string(header.myLba) + ", not 1";
  // The decoder takes 128 bytes at each step of entrySize; a smaller step would run the last entry
  // past the array.
  if (header.entrySize < sizeof(GptEntryBytes) || header.entrySize % 8 != 0)
    return "the GPT's entry size " + std::to_string(header.entrySize) +
           " is not a multiple of 8 of at least 128 bytes";
  if (header.entryArrayBytes() > kMaxEntryArrayBytes)
    return "the GPT's " + std::to_string(header.entryCount) + " entries of " +
           std::to_string(header.entrySize) + " bytes are more than 1 MiB";
  // Rounded up to whole sectors: 128 entries of 128 bytes are 16384 bytes, so 32 sectors.
  const std::uint64_t arraySectors = (header.entryArrayBytes() + kSectorSize - 1) / kSectorSize;
  // Subtracting on the right avoids a sum that a huge entriesLba could wrap. The 1 MiB cap keeps
  // arraySectors at 2048 or less.
  if (header.entriesLba < 2 || header.entriesLba > kMaxSector - arraySectors)
    return "the GPT's entries lie at sector " + std::to_string(header.entriesLba) +
           ", where no entry array can be";
  if (header.firstUsableLba > header.lastUsableLba || header.lastUsableLba > kMaxSector)
    return "the GPT's usable sectors " + std::to_string(header.firstUsableLba) + " to " +
           std::to_string(header.lastUsableLba) + " are no range of a disk";
  return "";
}

// The type GUID stays in stored byte order, as guidText expects, and lastLba stays inclusive.
GptEntry decodeGptEntry(std::span<const std::uint8_t, sizeof(GptEntryBytes)> raw) {
  using namespace bytes;
  GptEntry entry;
  std::copy_n(raw.data() + offsetof(GptEntryBytes, typeGuid), 16, entry.type.begin());
  entry.firstLba = le64(raw.data() + offsetof(GptEntryBytes, firstLba));
  entry.lastLba = le64(raw.data() + offsetof(GptEntryBytes, lastLba));
  return entry;
}

} // namespace partition
