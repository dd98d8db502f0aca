// The volume API over a QNX 6 Power-Safe filesystem, read through
// positioned reads of a byte source and the records of qnx6/.
#pragma once

#include "volume/snapshot.h"
#include "volume/volume.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace volume {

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

// The blocks of one tree: its data in file order, and the indirect blocks
// that point at them.
struct Qnx6Tree {
  std::vector<std::uint32_t> data;
  std::vector<std::uint32_t> indirect;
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
  // The blocks of an entry's tree, indirect ones too.
  virtual Result<Qnx6Tree> treeOf(const Entry &entry, const std::string &path) = 0;
  // The trees of the inode file, the bitmap and the long-name file.
  virtual Result<std::array<Qnx6Tree, 3>> systemTrees() = 0;
  virtual std::uint32_t inodeNumber(const Entry &entry) const = 0;
  // Blocks 0 .. n-1 are the system area, in use whatever the trees say:
  // two halves, each of the inode file's and the bitmap's size.
  virtual std::uint32_t systemAreaBlocks() const = 0;
};

// The filesystem whose partition (boot area first) starts at offset of
// source. Always a Qnx6Volume on success.
Result<std::unique_ptr<Volume>> openQnx6(ByteSource &source, std::uint64_t offset,
                                         Snapshot which = Snapshot::Active);

// A QNX6 superblock, magic and checksum right, at its place from offset.
bool probeQnx6(ByteSource &source, std::uint64_t offset);

// The bytes of the QNX6 partition starting at offset when both its
// superblocks hold (magic, checksum, fields) and agree; nothing otherwise.
std::optional<std::uint64_t> confirmQnx6(ByteSource &source, std::uint64_t offset);

} // namespace volume
