// A disk's partitions as one list, whichever table holds them: the four
// slots of the MBR and the logical partitions chained in its extended
// partition, or the entries of a GPT.
#pragma once

#include "partition/gpt.h"
#include "partition/mbr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace partition {

// Where a table is read from: a drive or a whole-disk image.
class SectorSource {
public:
  // Reads count 512-byte sectors from sector first on; false unless all came.
  virtual bool readSectors(std::uint64_t first, std::uint32_t count, std::uint8_t *into) = 0;

protected:
  ~SectorSource() = default;
};

enum class Kind {
  Primary,  // an MBR slot, 0 to 3
  Extended, // an MBR slot that holds the chain of logical partitions
  Logical,  // a partition of that chain, numbered on from 4 in chain order
  Gpt,      // a GPT entry, numbered by its index in the entry array
};

struct Partition {
  std::uint32_t slot = 0; // partition device slot + 1
  Kind kind = Kind::Primary;
  std::uint8_t type = 0;         // the MBR or EBR type code; 0 for a GPT entry
  Guid typeGuid{};               // a GPT entry's type
  std::uint64_t firstSector = 0; // from the start of the disk
  std::uint64_t sectorCount = 0;
  // No GPT type names QNX4: whether one holds it, only its sectors tell.
  bool needsProbe() const { return kind == Kind::Gpt; }
};

// A longer chain is damage (or a loop by another name); Linux gives up
// sooner.
constexpr std::size_t kMaxLogicalPartitions = 128;
constexpr std::uint32_t kFirstLogicalSlot = 4;

struct Table {
  bool readable = false;             // sector 0 came whole
  std::uint16_t signature = 0;       // as stored at byte 510 of sector 0
  bool gpt = false;                  // a protective slot: the partitions are the GPT's
  std::vector<Partition> partitions; // ascending by slot
  // Damage met on the way, one sentence each: a walk that ended early (the
  // partitions behind it are missing) or a partition left out.
  std::vector<std::string> problems;

  bool hasSignature() const { return readable && signature == kBootSignature; }
  const Partition *find(std::uint32_t slot) const;
};

// Reads the MBR in sector 0 and what it leads to. Bounded whatever the
// disk holds: at most 128 boot records of a chain, and 1 MiB of GPT entries.
Table readTable(SectorSource &disk);

} // namespace partition
