/*
 * Builds one list of partitions from a disk, starting at sector 0. A protective slot hands the
 * whole job to the GPT reader; otherwise the MBR's slots are listed and then the chain of the
 * first non-empty extended partition is followed. The readers append to the same Table, and damage
 * becomes a sentence in its problems instead of an error, so what was found before it stays in the
 * list.
 */
#include "partition/table.h"

#include "partition/crc32.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace partition {

namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

// The range is inclusive: first 63 and count 10 give "sectors 63 to 72". count must be at least 1,
// which the callers ensure before they build a message.
std::string sectorsText(std::uint64_t first, std::uint64_t count) {
  return "sectors " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

// The logical partitions of the extended partition ext. Each EBR's link is
// counted from the start of the extended partition, each logical
// partition from its own EBR.
void walkChain(SectorSource &disk, const MbrSlot &ext, Table &table) {
  // Held in 64 bits because the sum of two 32-bit fields can pass 2^32.
  const std::uint64_t extStart = ext.firstSector;
  const std::uint64_t extEnd = extStart + ext.sectorCount;
  std::vector<std::uint64_t> visited;
  std::uint64_t ebr = extStart;
  std::uint32_t slot = kFirstLogicalSlot;
  for (;;) {
    const std::string here = "the EBR at sector " + std::to_string(ebr);
    // Tested before the read, so a link back to an earlier record, even one to the chain's own
    // start, ends the walk.
    if (std::find(visited.begin(), visited.end(), ebr) != visited.end()) {
      table.problems.push_back("the chain of logical partitions loops back to " + here +
                               "; it is read up to there");
      return;
    }
    if (visited.size() == kMaxLogicalPartitions) {
      table.problems.push_back("the chain of logical partitions goes on past " +
                               std::to_string(kMaxLogicalPartitions) +
                               " of them; it is read up to there");
      return;
    }
    visited.push_back(ebr);
    Sector sector;
    if (!disk.readSectors(ebr, 1, sector.data())) {
      table.problems.push_back(here +
                               " cannot be read; the chain of logical partitions ends there");
      return;
    }
    const Mbr record = decodeMbr(sector);
    if (!record.hasSignature()) {
      table.problems.push_back(
          here + " has no boot signature; the chain of logical partitions ends there");
      return;
    }
    const MbrSlot *logical = nullptr;
    const MbrSlot *link = nullptr;
    // The first entry of each sort counts, in whichever slot it lies; empty slots and further
    // entries are passed over.
    for (const MbrSlot &s : record.slots) {
      if (s.sectorCount == 0 || s.type == 0)
        continue;
      if (isExtendedType(s.type)) {
        if (link == nullptr)
          link = &s;
      } else if (logical == nullptr) {
        logical = &s;
      }
    }
    if (logical != nullptr) {
      // A partition left out keeps its number, so the later ones have the
      // numbers other tools give them.
      const std::uint32_t number = slot++;
      const std::uint64_t first = ebr + logical->firstSector;
      // A start equal to ebr means a stored offset of 0, which would lay the partition over its
      // own boot record. extEnd is exclusive, so a partition may end exactly there.
      if (first <= ebr || first + logical->sectorCount > extEnd)
        table.problems.push_back("the logical partition of " + here + " (" +
                                 sectorsText(first, logical->sectorCount) +
                                 ") is not inside the extended partition (" +
                                 sectorsText(extStart, ext.sectorCount) + "); it is left out");
      else
        table.partitions.push_back(
            {number, Kind::Logical, logical->type, {}, first, logical->sectorCount});
    }
    if (link == nullptr)
      return;
    // With the extended partition at 1000, a link of 500 leads to the EBR at 1500, and a logical
    // partition stored there with offset 63 starts at 1563.
    const std::uint64_t next = extStart + link->firstSector;
    if (next >= extEnd) {
      table.problems.push_back(
          here + " links to sector " + std::to_string(next) + ", outside the extended partition (" +
          sectorsText(extStart, ext.sectorCount) + "); the chain of logical partitions ends there");
      return;
    }
    ebr = next;
  }
}

// No partition is added until the header and the whole entry array have passed their CRCs. After
// that, a bad entry costs only itself.
void readGpt(SectorSource &disk, Table &table) {
  Sector sector;
  if (!disk.readSectors(1, 1, sector.data())) {
    table.problems.push_back("the GPT header (sector 1) cannot be read");
    return;
  }
  GptHeader header;
  if (std::string why = checkGptHeader(sector, header); !why.empty()) {
    table.problems.push_back(why + "; the GPT's partitions are not read");
    return;
  }
  const std::uint64_t bytes = header.entryArrayBytes();
  // Fits 32 bits because the header check limits the array to 1 MiB, 2048 sectors.
  const auto sectors = static_cast<std::uint32_t>((bytes + kSectorSize - 1) / kSectorSize);
  // The buffer holds whole sectors, while the CRC below covers just the array's bytes. A table
  // with no entries skips the read but still has its CRC compared.
  std::vector<std::uint8_t> entries(std::size_t{sectors} * kSectorSize);
  if (sectors != 0 && !disk.readSectors(header.entriesLba, sectors, entries.data())) {
    table.problems.push_back("the GPT's entries (" + sectorsText(header.entriesLba, sectors) +
                             ") cannot be read");
    return;
  }
  const std::uint32_t computed = crc32(std::span(entries.data(), static_cast<std::size_t>(bytes)));
  if (computed != header.entriesCrc) {
    char text[96];
    std::snprintf(text, sizeof text, "(stored 0x%08X, computed 0x%08X)",
                  static_cast<unsigned>(header.entriesCrc), static_cast<unsigned>(computed));
    table.problems.push_back(std::string("the GPT's entries fail their CRC32 ") + text +
                             "; the GPT's partitions are not read");
    return;
  }
  for (std::uint32_t i = 0; i < header.entryCount; ++i) {
    // The step is entrySize, which may exceed 128; the bytes of an entry beyond the first 128 are
    // ignored.
    const std::span<const std::uint8_t, sizeof(GptEntryBytes)> raw(
        entries.data() + std::size_t{i} * header.entrySize, sizeof(GptEntryBytes));
    const GptEntry entry = decodeGptEntry(raw);
    if (entry.unused())
      continue;
    // The order test comes first and also guards the count below, which would wrap if lastLba lay
    // before firstLba.
    if (entry.firstLba > entry.lastLba || entry.firstLba < header.firstUsableLba ||
        entry.lastLba > header.lastUsableLba) {
      table.problems.push_back(
          "GPT entry " + std::to_string(i) + " (sectors " + std::to_string(entry.firstLba) +
          " to " + std::to_string(entry.lastLba) + ") is not inside the usable " +
          sectorsText(header.firstUsableLba, header.lastUsableLba - header.firstUsableLba + 1) +
          "; it is left out");
      continue;
    }
    // The slot is the index in the array, so unused or left-out entries leave gaps in the numbers.
    // Both ends are inclusive: sectors 2048 to 4095 make 2048.
    table.partitions.push_back(
        {i, Kind::Gpt, 0, entry.type, entry.firstLba, entry.lastLba - entry.firstLba + 1});
  }
}

} // namespace

// The pointer leads into partitions, so it is good only while the table lives and its list is
// unchanged. Null means that no partition has that slot.
const Partition *Table::find(std::uint32_t slot) const {
  for (const Partition &p : partitions)
    if (p.slot == slot)
      return &p;
  return nullptr;
}

Table readTable(SectorSource &disk) {
  Table table;
  Sector sector;
  if (!disk.readSectors(0, 1, sector.data()))
    return table;
  table.readable = true;
  const Mbr mbr = decodeMbr(sector);
  table.signature = mbr.signature;
  // The stored signature is kept for the caller, but without a valid one the slots are not
  // interpreted.
  if (!mbr.hasSignature())
    return table;
  // One protective slot in any position is enough; the other MBR slots are then not listed, even
  // if the GPT proves unreadable.
  table.gpt = std::any_of(mbr.slots.begin(), mbr.slots.end(),
                          [](const MbrSlot &s) { return s.type == kGptProtectiveType; });
  if (table.gpt) {
    readGpt(disk, table);
    return table;
  }
  const MbrSlot *ext = nullptr;
  for (std::uint32_t i = 0; i < mbr.slots.size(); ++i) {
    const MbrSlot &s = mbr.slots[i];
    if (s.type == 0)
      continue;
    const bool extended = isExtendedType(s.type);
    table.partitions.push_back(
        {i, extended ? Kind::Extended : Kind::Primary, s.type, {}, s.firstSector, s.sectorCount});
    // An extended slot without sectors is still listed, but it has no chain and does not count as
    // the disk's one extended partition.
    if (!extended || s.sectorCount == 0)
      continue;
    // One chain per disk, as DOS and Linux's fdisk have it.
    if (ext == nullptr)
      ext = &s;
    else
      table.problems.push_back("slot " + std::to_string(i) +
                               " is a second extended partition; its logical partitions are "
                               "not read");
  }
  // Walked after the loop so that logical partitions, numbered from 4, follow slots 0 to 3 and the
  // list stays ascending.
  if (ext != nullptr)
    walkChain(disk, *ext, table);
  return table;
}

} // namespace partition
