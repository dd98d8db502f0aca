// The volume API over a QNX 6 Power-Safe filesystem, read through
// positioned reads of a byte source and the records of qnx6/.
#pragma once

#include "volume/volume.h"

#include <array>
#include <string>
#include <vector>

namespace volume {

// Which superblock's trees to read: the one with the higher serial, or the
// other, the filesystem as it was before the last sync.
enum class Snapshot { Active, Previous };

struct Qnx6SuperblockInfo {
  std::uint64_t offset = 0; // from the volume's start
  bool valid = false;       // magic and checksum right, fields within bounds
  std::string fault;        // why not, when not valid
  std::uint64_t serial = 0;
  std::uint32_t formatTime = 0;
  std::uint32_t writeTime = 0;
  std::uint32_t flags = 0;
  std::uint32_t freeBlocks = 0;
  std::uint32_t freeInodes = 0;
  bool read = false; // its trees are the ones this volume shows
};

class Qnx6Volume : public Volume {
public:
  virtual bool bigEndian() const = 0;
  virtual std::uint32_t blockCount() const = 0;
  virtual std::uint32_t inodeCount() const = 0;
  virtual bool activeSnapshot() const = 0;
  // Superblock #1 and #2 as found.
  virtual const std::array<Qnx6SuperblockInfo, 2> &superblocks() const = 0;
  // What was found wrong but read past: a bad superblock, slots skipped.
  virtual const std::vector<std::string> &notes() const = 0;
};

// The filesystem whose partition (boot area first) starts at offset of
// source. Always a Qnx6Volume on success.
Result<std::unique_ptr<Volume>> openQnx6(ByteSource &source, std::uint64_t offset,
                                         Snapshot which = Snapshot::Active);

// A QNX6 superblock, magic and checksum right, at its place from offset.
bool probeQnx6(ByteSource &source, std::uint64_t offset);

} // namespace volume
