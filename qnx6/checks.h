// The checks a reader makes before it trusts a record, each failure named.
#pragma once

#include "qnx6/records.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qnx6 {

enum class Fault {
  BadMagic,            // no magic in either byte order
  BadChecksum,         // the CRC over bytes 8..511 does not match
  BadBlockSize,        // not a power of two in 512..4096
  BlockSizeTooLarge,   // a larger power of two: a layout this reader does not know
  BeyondPartition,     // the blocks and superblock #2 do not fit the partition
  OrderMismatch,       // the two superblocks in different byte orders
  SuperblocksDisagree, // block size, block or inode count differ
  TooManyLevels,       // more indirect levels than allowed
  SizeBeyondTree,      // more bytes than the tree's pointers can reach
  SizeBeyondVolume,    // more blocks than the filesystem holds
  InodeFileTooSmall,   // fewer bytes than num_inodes records
  UnusedPointer,       // ~0 inside the size: a hole
  PointerOutOfRange,   // a block number past the last block
  PointerLoop,         // an indirect block met twice in one tree
  InodeOutOfRange,     // 0 or past num_inodes
  InodeNotInUse,       // a blank record or one without its used bit
  NotADirectory,       // listed as a directory, the mode says otherwise
  NotASymlink,         // read as a link, the mode says otherwise
  DirectorySize,       // not a whole number of 32-byte slots
  BadName,             // empty, or holding '/' or NUL
  LongNameIndex,       // past the long-names file
  LongNameLength,      // a record's length past the limit or the record
  LongNameChecksum,    // the entry's checksum is not the name's
  BtreeDirectory,      // a directory kept as a B-tree
  LinkTooLong,         // a symbolic link's target past the limit
  BitmapTooSmall,      // fewer bits than blocks
};

const char *faultText(Fault fault);

// A superblock's own bytes and fields (magic and CRC, block size, the
// blocks within partitionSize when that is known, the roots' levels, the
// inode file's size).
std::optional<Fault> checkSuperblock(const Superblock &sb, const std::uint8_t *bytes,
                                     std::uint64_t partitionSize);

// Blocks the tree's pointers can reach at levels, or nothing past 2^64.
std::optional<std::uint64_t> treeCapacity(std::uint8_t levels, std::uint32_t blockSize);
// levels within maxLevels and size within what they reach and the volume.
std::optional<Fault> checkTree(std::uint64_t size, std::uint8_t levels, std::uint32_t blockSize,
                               std::uint8_t maxLevels, std::uint32_t numBlocks);
// A pointer that is to be followed.
std::optional<Fault> checkPointer(std::uint32_t pointer, std::uint32_t numBlocks);
// A name as a directory entry may hold it.
std::optional<Fault> checkName(std::string_view name);

constexpr std::uint32_t kMaxLinkTarget = 512;

} // namespace qnx6
