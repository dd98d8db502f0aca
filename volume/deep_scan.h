// Finding QNX4 and QNX6 filesystems at any sector of an image or disk, by
// their root block or superblocks, when the partition table is missing or
// wrong.
#pragma once

#include "volume/failure.h"

#include <cstdint>
#include <string>
#include <vector>

namespace volume {

// Whether a 512-byte sector looks like a root block: "/" in slot 0 and
// ".inodes" in slot 1. Cheap enough to ask of every sector read.
bool looksLikeRootBlock(const std::uint8_t *sector);

struct FoundFilesystem {
  const char *format = "QNX4";
  std::uint64_t firstSector = 0; // QNX4: the filesystem's block 1; QNX6: its boot area
  // Sectors, as the QNX4 bitmap or the QNX6 superblocks tell; 0 when unknown.
  std::uint64_t blocks = 0;
  // QNX6: superblock #1 at 0x2000, magic and checksum right, confirmed by
  // #2 where #1 puts it.
  bool superblocks = false;
  // Which checks agree with the root block.
  bool rootBlock = false;     // "/" a directory, .inodes, .boot, .altboot
  bool rootDirectory = false; // ".", "..", .bitmap and the links in its first slots
  bool bitmap = false;        // the bitmap marks blocks 1, 2, itself and the root's first block
  // "sure" (all three, or QNX6's two superblocks), "likely" (root block
  // and one other), "weak".
  const char *confidence() const;
};

// Checks the root block candidate whose root block is sector rootSector of
// path; false when it is not one at all.
bool checkCandidate(const std::string &path, std::uint64_t rootSector, FoundFilesystem &found);

// Whether a QNX6 filesystem whose superblock #1 is sector sbSector of
// path begins 0x2000 bytes before it, its superblock #2 agreeing.
bool checkQnx6Candidate(const std::string &path, std::uint64_t sbSector, FoundFilesystem &found);

// Reads path from its first byte to its last in large pieces and checks
// every sector (QNX4 root blocks; QNX6 superblocks by magic and checksum,
// each then confirmed); found gets what was found, in order. Sectors that cannot be
// read are skipped, each stretch told through unreadable (first sector,
// sectors, why). A failure when path cannot be opened at all.
struct Unreadable {
  std::uint64_t firstSector = 0;
  std::uint64_t sectors = 0;
  Failure why;
};
Status scanImage(const std::string &path, std::vector<FoundFilesystem> &found,
                 std::vector<Unreadable> &unreadable);

} // namespace volume
