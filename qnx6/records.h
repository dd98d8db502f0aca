// The on-disk records of the QNX 6 Power-Safe filesystem: where they lie,
// their fields, and their decoding from and encoding to bytes in the
// filesystem's byte order (the superblock magic tells which).
#pragma once

#include "qnx6/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qnx6 {

// Partition layout: the boot area, superblock #1's area, then the blocks;
// superblock #2's area follows the last block and ends the partition.
constexpr std::uint64_t kBootAreaSize = 0x2000;
constexpr std::uint64_t kSuperblock1Offset = 0x2000;
constexpr std::uint64_t kSuperblockAreaSize = 0x1000;
constexpr std::uint64_t kFirstBlockOffset = kSuperblock1Offset + kSuperblockAreaSize;
constexpr std::size_t kSuperblockSize = 512;

constexpr std::uint32_t kMagic = 0x68191122;
constexpr std::uint32_t kMinBlockSize = 512;
constexpr std::uint32_t kMaxBlockSize = 4096;

constexpr std::size_t kPointers = 16;
constexpr std::uint32_t kUnusedPointer = 0xFFFFFFFF;
constexpr std::uint8_t kMaxRootLevels = 5;
constexpr std::uint8_t kMaxFileLevels = 3;

constexpr std::size_t kInodeSize = 128;
constexpr std::size_t kDirEntrySize = 32;
constexpr std::size_t kShortNameMax = 27;
constexpr std::uint8_t kLongNameMark = 0xFF;
constexpr std::size_t kLongNameMax = 510;
constexpr std::uint32_t kRootInode = 1;
constexpr std::uint32_t kBootInode = 2;

// Superblock flags.
constexpr std::uint32_t kFlagUnstable = 0x1;
constexpr std::uint32_t kFlagTextVolumeId = 0x4;
constexpr std::uint32_t kFlagLongNameChecksums = 0x100;

// Inode status bits.
constexpr std::uint8_t kStatusUsed = 0x01;
constexpr std::uint8_t kStatusModified = 0x02;
// emode bit of a directory kept as a B-tree, a form this reader does not know.
constexpr std::uint32_t kEmodeBtreeDirectory = 0x80000000;

// Where block b starts, from the partition's start.
constexpr std::uint64_t blockOffset(std::uint64_t block, std::uint32_t blockSize) {
  return kFirstBlockOffset + block * blockSize;
}
// Superblock #2's place for a filesystem of numBlocks blocks.
constexpr std::uint64_t superblock2Offset(std::uint64_t numBlocks, std::uint32_t blockSize) {
  return blockOffset(numBlocks, blockSize);
}
// The whole partition's size.
constexpr std::uint64_t partitionSize(std::uint64_t numBlocks, std::uint32_t blockSize) {
  return superblock2Offset(numBlocks, blockSize) + kSuperblockAreaSize;
}

// The byte order the magic at p shows, if it is the magic in either.
std::optional<ByteOrder> orderOfMagic(const std::uint8_t *p);

// Boot header (first 16 bytes of the boot area), always little endian. The
// positions' unit differs between systems (512 or 1024), so a reader takes
// them as a hint at most.
struct BootHeader {
  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kJumpOffset = 0; // EB 10 90
  static constexpr std::size_t kFlagsOffset = 3;
  static constexpr std::size_t kZeroOffset = 4;
  static constexpr std::size_t kSuperblock1Offset = 8;
  static constexpr std::size_t kSuperblock2Offset = 12;
  std::uint8_t flags = 0;
  std::uint32_t superblock1 = 0;
  std::uint32_t superblock2 = 0;
  static BootHeader decode(const std::uint8_t *p);
  void encode(std::uint8_t *p) const;
};

// A tree's root: 16 pointers and a level count. The superblock's roots are
// 80-byte records with a size of their own; an inode embeds the pointers
// and the levels at its own offsets.
struct RootNode {
  static constexpr std::size_t kSize = 80;
  static constexpr std::size_t kSizeOffset = 0;
  static constexpr std::size_t kPointersOffset = 8;
  static constexpr std::size_t kLevelsOffset = 72;
  static constexpr std::size_t kFlagsOffset = 73;
  std::uint64_t size = 0;
  std::array<std::uint32_t, kPointers> pointers{};
  std::uint8_t levels = 0;
  std::uint8_t flags = 0;
  static RootNode decode(const std::uint8_t *p, ByteOrder order);
  void encode(std::uint8_t *p, ByteOrder order) const;
  // An empty used root: size 0, every pointer unused.
  static RootNode empty();
};
static_assert(RootNode::kFlagsOffset + 1 + 6 == RootNode::kSize);

struct Superblock {
  static constexpr std::size_t kMagicOffset = 0;
  static constexpr std::size_t kChecksumOffset = 4;
  static constexpr std::size_t kChecksummedFrom = 8; // to the end of the 512 bytes
  static constexpr std::size_t kSerialOffset = 8;
  static constexpr std::size_t kFormatTimeOffset = 16;
  static constexpr std::size_t kWriteTimeOffset = 20;
  static constexpr std::size_t kFlagsOffset = 24;
  static constexpr std::size_t kVersionOffset = 28;
  static constexpr std::size_t kReservedBlocksOffset = 30;
  static constexpr std::size_t kVolumeIdOffset = 32;
  static constexpr std::size_t kVolumeIdSize = 16;
  static constexpr std::size_t kBlockSizeOffset = 48;
  static constexpr std::size_t kNumInodesOffset = 52;
  static constexpr std::size_t kFreeInodesOffset = 56;
  static constexpr std::size_t kNumBlocksOffset = 60;
  static constexpr std::size_t kFreeBlocksOffset = 64;
  static constexpr std::size_t kAllocGroupsOffset = 68;
  static constexpr std::size_t kInodeRootOffset = 72;
  static constexpr std::size_t kBitmapRootOffset = 152;
  static constexpr std::size_t kLongNameRootOffset = 232;
  static constexpr std::size_t kClaimRootOffset = 312;
  static constexpr std::size_t kExtraRootOffset = 392;
  static constexpr std::size_t kMigrateOffset = 472; // 8 bytes, then 32 spare
  static_assert(kExtraRootOffset + RootNode::kSize == kMigrateOffset);
  static_assert(kMigrateOffset + 8 + 32 == kSuperblockSize);

  ByteOrder order = ByteOrder::Little;
  std::uint32_t magic = kMagic;
  std::uint32_t checksum = 0;
  std::uint64_t serial = 0;
  std::uint32_t formatTime = 0;
  std::uint32_t writeTime = 0;
  std::uint32_t flags = 0;
  std::uint16_t version = 0;
  std::uint16_t reservedBlocks = 0;
  std::array<std::uint8_t, kVolumeIdSize> volumeId{};
  std::uint32_t blockSize = 0;
  std::uint32_t numInodes = 0;
  std::uint32_t freeInodes = 0;
  std::uint32_t numBlocks = 0;
  std::uint32_t freeBlocks = 0;
  std::uint32_t allocGroups = 0;
  RootNode inodes;
  RootNode bitmap;
  RootNode longNames;
  RootNode claim;
  RootNode extra;
  std::uint64_t migrate = 0;

  // Decodes in the order the magic shows; nothing when there is no magic.
  static std::optional<Superblock> decode(const std::uint8_t *p);
  // The 512 bytes with the checksum computed over them.
  void encode(std::uint8_t *p) const;
};

// The superblock's CRC: polynomial 0x04C11DB7, not reflected, starting at
// 0, no final XOR.
std::uint32_t crc32(const std::uint8_t *p, std::size_t length);
// The CRC a superblock's bytes should carry (over bytes 8..511).
std::uint32_t superblockChecksum(const std::uint8_t *p);

struct Inode {
  static constexpr std::size_t kSizeOffset = 0;
  static constexpr std::size_t kUidOffset = 8;
  static constexpr std::size_t kGidOffset = 12;
  static constexpr std::size_t kFtimeOffset = 16;
  static constexpr std::size_t kMtimeOffset = 20;
  static constexpr std::size_t kAtimeOffset = 24;
  static constexpr std::size_t kCtimeOffset = 28;
  static constexpr std::size_t kModeOffset = 32;
  static constexpr std::size_t kLinksOffset = 34;
  static constexpr std::size_t kPointersOffset = 36;
  static constexpr std::size_t kLevelsOffset = 100;
  static constexpr std::size_t kStatusOffset = 101;
  static constexpr std::size_t kCryptOffset = 104;
  static constexpr std::size_t kEmodeOffset = 108;
  static_assert(kPointersOffset + kPointers * 4 == kLevelsOffset);
  static_assert(kEmodeOffset + 4 + 16 == kInodeSize);

  std::uint64_t size = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t ftime = 0; // creation
  std::uint32_t mtime = 0;
  std::uint32_t atime = 0;
  std::uint32_t ctime = 0;
  std::uint16_t mode = 0;
  std::uint16_t links = 0;
  std::array<std::uint32_t, kPointers> pointers{};
  std::uint8_t levels = 0;
  std::uint8_t status = 0;
  std::uint32_t crypt = 0;
  std::uint32_t emode = 0;

  static Inode decode(const std::uint8_t *p, ByteOrder order);
  void encode(std::uint8_t *p, ByteOrder order) const;
  static bool isBlank(const std::uint8_t *p); // 128 zero bytes: never used
};

// POSIX type bits of the mode.
constexpr std::uint16_t kTypeMask = 0170000;
constexpr std::uint16_t kTypeFifo = 0010000;
constexpr std::uint16_t kTypeChar = 0020000;
constexpr std::uint16_t kTypeDirectory = 0040000;
constexpr std::uint16_t kTypeBlock = 0060000;
constexpr std::uint16_t kTypeRegular = 0100000;
constexpr std::uint16_t kTypeSymlink = 0120000;
constexpr std::uint16_t kTypeSocket = 0140000;

// A directory slot: a short name in place, or a long name's index into the
// long-names file and the name's checksum.
struct DirEntry {
  static constexpr std::size_t kInodeOffset = 0;
  static constexpr std::size_t kLengthOffset = 4;
  static constexpr std::size_t kNameOffset = 5;
  static constexpr std::size_t kLongIndexOffset = 8;
  static constexpr std::size_t kLongChecksumOffset = 12;
  static_assert(kNameOffset + kShortNameMax == kDirEntrySize);

  std::uint32_t inode = 0; // 0: a free slot
  std::uint8_t length = 0; // 1..27, or kLongNameMark
  std::string name;        // a short name's bytes
  std::uint32_t longIndex = 0;
  std::uint32_t longChecksum = 0;

  bool isLong() const { return length == kLongNameMark; }
  static DirEntry decode(const std::uint8_t *p, ByteOrder order);
  // A short entry when name fits, else a long one with longIndex and
  // longChecksum as set.
  void encode(std::uint8_t *p, ByteOrder order) const;
};

// A record of the long-names file: bs bytes, a u16 length then the name.
struct LongName {
  static constexpr std::size_t kLengthOffset = 0;
  static constexpr std::size_t kNameOffset = 2;
  // The record at p of blockSize bytes; nothing when its length does not
  // fit the record or the limit.
  static std::optional<std::string> decode(const std::uint8_t *p, std::size_t blockSize,
                                           ByteOrder order);
  static void encode(std::uint8_t *p, std::size_t blockSize, std::string_view name,
                     ByteOrder order);
};

// The checksum a long name's directory entry carries.
std::uint32_t longNameChecksum(std::string_view name);

// An indirect block: bs/4 pointers in the filesystem's order.
inline std::uint32_t pointersPerBlock(std::uint32_t blockSize) { return blockSize / 4; }
inline std::uint32_t indirectPointer(const std::uint8_t *block, std::size_t index,
                                     ByteOrder order) {
  return get32(block + index * 4, order);
}
inline void putIndirectPointer(std::uint8_t *block, std::size_t index, std::uint32_t value,
                               ByteOrder order) {
  put32(block + index * 4, value, order);
}

// The bitmap: block b is bit b & 7 (LSB first) of byte b >> 3; set is in use.
inline bool bitmapInUse(const std::uint8_t *bits, std::uint64_t block) {
  return (bits[block >> 3] >> (block & 7)) & 1;
}
inline void bitmapMark(std::uint8_t *bits, std::uint64_t block) {
  bits[block >> 3] = static_cast<std::uint8_t>(bits[block >> 3] | (1u << (block & 7)));
}

} // namespace qnx6
