/*
 * Tests superblocks, block trees, pointers and names against the limits a reader relies on, and
 * gives a text for each fault. A check returns the first fault it meets, or nullopt when it finds
 * none. checkSuperblock runs checkTree on its three roots, and checkTree asks treeCapacity how far
 * the pointers reach, while checkPointer and checkName serve callers that follow a pointer or take
 * in an entry.
 */
#include "qnx6/checks.h"

namespace qnx6 {

const char *faultText(Fault fault) {
  // There is no default case, so a compiler can warn when a new Fault has no text here; a value
  // outside the enum falls through to "damaged".
  switch (fault) {
  case Fault::BadMagic:
    return "no superblock magic";
  case Fault::BadChecksum:
    return "superblock checksum mismatch";
  case Fault::BadBlockSize:
    return "block size not 512, 1024, 2048 or 4096";
  case Fault::BlockSizeTooLarge:
    return "block size above 4096 (not supported)";
  case Fault::BeyondPartition:
    return "the blocks and the second superblock do not fit the partition";
  case Fault::OrderMismatch:
    return "the two superblocks differ in byte order";
  case Fault::SuperblocksDisagree:
    return "the two superblocks differ in block size or counts";
  case Fault::TooManyLevels:
    return "more indirect levels than allowed";
  case Fault::SizeBeyondTree:
    return "size past what the block pointers reach";
  case Fault::SizeBeyondVolume:
    return "size past the filesystem's blocks";
  case Fault::InodeFileTooSmall:
    return "inode file not whole records for its inode count";
  case Fault::UnusedPointer:
    return "unused block pointer inside the size (a hole)";
  case Fault::PointerOutOfRange:
    return "block pointer past the last block";
  case Fault::PointerLoop:
    return "indirect block pointers loop";
  case Fault::InodeOutOfRange:
    return "inode number out of range";
  case Fault::InodeNotInUse:
    return "entry names an unused inode";
  case Fault::NotADirectory:
    return "not a directory";
  case Fault::NotASymlink:
    return "not a symbolic link";
  case Fault::DirectorySize:
    return "directory size not a whole number of slots";
  case Fault::BadName:
    return "name empty or holding '/' or NUL";
  case Fault::LongNameIndex:
    return "long-name index past the long-names file";
  case Fault::LongNameLength:
    return "long-name record length out of range";
  case Fault::LongNameChecksum:
    return "long-name checksum mismatch";
  case Fault::BtreeDirectory:
    return "B-tree directory (not supported)";
  case Fault::LinkTooLong:
    return "symbolic link target longer than 512 bytes";
  case Fault::BitmapTooSmall:
    return "bitmap smaller than the filesystem's blocks";
  }
  return "damaged";
}

std::optional<Fault> checkSuperblock(const Superblock &sb, const std::uint8_t *bytes,
                                     std::uint64_t partitionSize) {
  if (sb.magic != kMagic)
    return Fault::BadMagic;
  // The sum is taken over the raw bytes, not the decoded fields, so bytes and sb must come from
  // the same superblock.
  if (superblockChecksum(bytes) != sb.checksum)
    return Fault::BadChecksum;
  const std::uint32_t bs = sb.blockSize;
  const bool powerOfTwo = bs != 0 && (bs & (bs - 1)) == 0;
  // Told apart from a nonsense size: 8192 to 32768 end here, while 0, 256, 3000 or 65536 give
  // BadBlockSize. Both tests must pass before the block size is used below, where checkTree
  // divides by it.
  if (powerOfTwo && bs > kMaxBlockSize && bs <= 32768)
    return Fault::BlockSizeTooLarge;
  if (!powerOfTwo || bs < kMinBlockSize || bs > kMaxBlockSize)
    return Fault::BadBlockSize;
  // UINT64_MAX stands for an unknown partition size and skips the test. A partition larger than
  // needed is accepted.
  if (partitionSize != UINT64_MAX && partitionSize < qnx6::partitionSize(sb.numBlocks, bs))
    return Fault::BeyondPartition;
  for (const RootNode *root : {&sb.inodes, &sb.bitmap, &sb.longNames})
    if (std::optional<Fault> f =
            checkTree(root->size, root->levels, bs, kMaxRootLevels, sb.numBlocks))
      return f;
  // Spare records past numInodes are allowed, a partial record is not.
  if (sb.inodes.size % kInodeSize != 0 || sb.inodes.size / kInodeSize < sb.numInodes)
    return Fault::InodeFileTooSmall;
  // The product can't overflow, since checkTree has already held the size to numBlocks blocks.
  if (sb.bitmap.size * 8 < sb.numBlocks)
    return Fault::BitmapTooSmall;
  return std::nullopt;
}

std::optional<std::uint64_t> treeCapacity(std::uint8_t levels, std::uint32_t blockSize) {
  std::uint64_t blocks = kPointers;
  for (std::uint8_t i = 0; i < levels; ++i) {
    // Tests by division before multiplying, because a wrapped product would look like a small
    // capacity.
    if (blocks > UINT64_MAX / pointersPerBlock(blockSize))
      return std::nullopt;
    blocks *= pointersPerBlock(blockSize);
  }
  return blocks;
}

std::optional<Fault> checkTree(std::uint64_t size, std::uint8_t levels, std::uint32_t blockSize,
                               std::uint8_t maxLevels, std::uint32_t numBlocks) {
  if (levels > maxLevels)
    return Fault::TooManyLevels;
  // Rounds up without adding to size, which could overflow near the top of the range: 1025 bytes
  // in blocks of 512 give 2 + 1 = 3.
  const std::uint64_t blocks = size / blockSize + (size % blockSize != 0);
  const std::optional<std::uint64_t> capacity = treeCapacity(levels, blockSize);
  // No capacity means the reach is beyond 64 bits, so no size can exceed it.
  if (capacity && blocks > *capacity)
    return Fault::SizeBeyondTree;
  if (blocks > numBlocks)
    return Fault::SizeBeyondVolume;
  return std::nullopt;
}

std::optional<Fault> checkPointer(std::uint32_t pointer, std::uint32_t numBlocks) {
  // Tested before the range, which would otherwise report a hole as PointerOutOfRange.
  if (pointer == kUnusedPointer)
    return Fault::UnusedPointer;
  if (pointer >= numBlocks)
    return Fault::PointerOutOfRange;
  return std::nullopt;
}

// "." and ".." pass, so a caller that builds paths from names has to handle them itself.
std::optional<Fault> checkName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return Fault::BadName;
  return std::nullopt;
}

} // namespace qnx6
