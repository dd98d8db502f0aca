// The QNX4 on-disk records, decoded from and encoded to their little-endian
// bytes. Every offset of every record is named here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qnx4 {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kSlotSize = 64;
constexpr std::size_t kSlotsPerBlock = kBlockSize / kSlotSize;
constexpr std::size_t kMaxExtentsPerBlock = 60;
constexpr std::size_t kFileNameLength = 16;
constexpr std::size_t kLinkNameLength = 48;
// A name past 48 bytes lives in a long-name record, one block of /.longfilenames.
constexpr std::size_t kLongNameLength = 505;

// Mode bits the reader tests (POSIX layout).
constexpr std::uint16_t kModeDirectory = 0x4000;
constexpr std::uint16_t kModeRegular = 0x8000;
constexpr std::uint16_t kModeSymlink = 0xA000;
constexpr std::uint16_t kModeTypeMask = 0xF000;
constexpr std::uint16_t kModeExecute = 0x0049;

// What an entry is, by its whole type field: a block device (0x6000) also
// has the directory bit, so a test of single bits is no rule for this.
enum class FileKind { File, Directory, Symlink, Fifo, CharDevice, BlockDevice, Socket, Other };
constexpr FileKind kindOf(std::uint16_t mode) {
  switch (mode & kModeTypeMask) {
  case 0x1000:
    return FileKind::Fifo;
  case 0x2000:
    return FileKind::CharDevice;
  case kModeDirectory:
    return FileKind::Directory;
  case 0x6000:
    return FileKind::BlockDevice;
  case kModeRegular:
    return FileKind::File;
  case kModeSymlink:
    return FileKind::Symlink;
  case 0xC000:
    return FileKind::Socket;
  default:
    return FileKind::Other;
  }
}
// Whether it has bytes of data to copy: a file, or a link's target.
constexpr bool hasData(std::uint16_t mode) {
  return kindOf(mode) == FileKind::File || kindOf(mode) == FileKind::Symlink;
}
// Status bits of a directory slot: in use, and in link form.
constexpr std::uint8_t kStatusUsed = 0x01;
constexpr std::uint8_t kStatusLink = 0x08;

// Blocks are numbered from 1; block n starts at byte (n - 1) x 512.
constexpr std::uint64_t blockOffset(std::uint32_t block) {
  return (std::uint64_t{block} - 1) * kBlockSize;
}
// Slot `index` (0..7) of a block held in memory.
inline const std::uint8_t *slotAt(const std::uint8_t *block, std::size_t index) {
  return block + index * kSlotSize;
}
inline std::uint8_t *slotAt(std::uint8_t *block, std::size_t index) {
  return block + index * kSlotSize;
}

// Block 2 holds the inode entries of "/", /.inodes, /.boot and /.altboot in
// slots 0..3; the rest of it is unused.
constexpr std::uint32_t kRootBlock = 2;
constexpr std::size_t kRootSlot = 0;
constexpr std::size_t kInodesSlot = 1;
constexpr std::size_t kBootSlot = 2;
constexpr std::size_t kAltbootSlot = 3;
// The bitmap's blocks follow the root block.
constexpr std::uint32_t kBitmapFirstBlock = 3;

// Every directory begins with "." and ".."; the root's first block goes on
// with .bitmap (an inode entry) and links to the other slots of block 2.
constexpr std::size_t kDotSlot = 0;
constexpr std::size_t kDotDotSlot = 1;
constexpr std::size_t kRootBitmapSlot = 2;
constexpr std::size_t kRootInodesLinkSlot = 3;
constexpr std::size_t kRootBootLinkSlot = 4;
constexpr std::size_t kRootAltbootLinkSlot = 5;

// Slot 0 of /.inodes is no inode; its name field reads this (no NUL).
constexpr char kInodesFileMark[kFileNameLength + 1] = "IamTHE.inodeFILE";

struct Extent {
  std::uint32_t firstBlock;
  std::uint32_t blockCount;
};
static_assert(sizeof(Extent) == 8);

namespace extent_at {
constexpr std::size_t kFirstBlock = 0;
constexpr std::size_t kBlockCount = 4;
} // namespace extent_at
static_assert(offsetof(Extent, firstBlock) == extent_at::kFirstBlock);
static_assert(offsetof(Extent, blockCount) == extent_at::kBlockCount);

// A directory slot in inode form; the layout is the on-disk one so that a
// whole entry can be kept and copied, but bytes only ever become one through
// decode, and one only ever becomes bytes through encode.
struct InodeEntry {
  char fileName[kFileNameLength];
  std::uint32_t size;
  Extent firstExtent;
  std::uint32_t extentBlock;
  std::uint32_t fileTime;
  std::uint32_t modifyTime;
  std::uint32_t accessTime;
  std::uint32_t statusTime;
  std::uint16_t extentCount;
  std::uint16_t mode;
  std::uint16_t uid;
  std::uint16_t gid;
  std::uint16_t linkCount;
  std::uint8_t reserved[4];
  std::uint8_t fileType;
  std::uint8_t status;
};
inline FileKind kindOf(const InodeEntry &entry) { return kindOf(entry.mode); }

namespace inode_at {
constexpr std::size_t kFileName = 0;
constexpr std::size_t kSize = 16;
constexpr std::size_t kFirstExtent = 20;
constexpr std::size_t kExtentBlock = 28;
constexpr std::size_t kFileTime = 32;
constexpr std::size_t kModifyTime = 36;
constexpr std::size_t kAccessTime = 40;
constexpr std::size_t kStatusTime = 44;
constexpr std::size_t kExtentCount = 48;
constexpr std::size_t kMode = 50;
constexpr std::size_t kUid = 52;
constexpr std::size_t kGid = 54;
constexpr std::size_t kLinkCount = 56;
constexpr std::size_t kReserved = 58;
constexpr std::size_t kFileType = 62;
constexpr std::size_t kStatus = 63;
} // namespace inode_at
static_assert(sizeof(InodeEntry) == kSlotSize);
static_assert(offsetof(InodeEntry, fileName) == inode_at::kFileName);
static_assert(offsetof(InodeEntry, size) == inode_at::kSize);
static_assert(offsetof(InodeEntry, firstExtent) == inode_at::kFirstExtent);
static_assert(offsetof(InodeEntry, extentBlock) == inode_at::kExtentBlock);
static_assert(offsetof(InodeEntry, fileTime) == inode_at::kFileTime);
static_assert(offsetof(InodeEntry, modifyTime) == inode_at::kModifyTime);
static_assert(offsetof(InodeEntry, accessTime) == inode_at::kAccessTime);
static_assert(offsetof(InodeEntry, statusTime) == inode_at::kStatusTime);
static_assert(offsetof(InodeEntry, extentCount) == inode_at::kExtentCount);
static_assert(offsetof(InodeEntry, mode) == inode_at::kMode);
static_assert(offsetof(InodeEntry, uid) == inode_at::kUid);
static_assert(offsetof(InodeEntry, gid) == inode_at::kGid);
static_assert(offsetof(InodeEntry, linkCount) == inode_at::kLinkCount);
static_assert(offsetof(InodeEntry, reserved) == inode_at::kReserved);
static_assert(offsetof(InodeEntry, fileType) == inode_at::kFileType);
static_assert(offsetof(InodeEntry, status) == inode_at::kStatus);

// A directory slot in link form: names an entry that lies in another block.
struct LinkEntry {
  char linkName[kLinkNameLength];
  std::uint32_t inodeBlock;
  std::uint8_t inodeIndex;
  // Bytes 53..56 hold the block of the link's long-name record (0 for none),
  // unaligned, so they stay bytes here: longNameBlockOf, setLongNameBlock.
  std::uint8_t spare[10];
  std::uint8_t status;
};

namespace link_at {
constexpr std::size_t kLinkName = 0;
constexpr std::size_t kInodeBlock = 48;
constexpr std::size_t kInodeIndex = 52;
constexpr std::size_t kSpare = 53;
constexpr std::size_t kLongNameBlock = 53;
constexpr std::size_t kStatus = 63;
} // namespace link_at
static_assert(sizeof(LinkEntry) == kSlotSize);
static_assert(offsetof(LinkEntry, linkName) == link_at::kLinkName);
static_assert(offsetof(LinkEntry, inodeBlock) == link_at::kInodeBlock);
static_assert(offsetof(LinkEntry, inodeIndex) == link_at::kInodeIndex);
static_assert(offsetof(LinkEntry, spare) == link_at::kSpare);
static_assert(offsetof(LinkEntry, status) == link_at::kStatus);
static_assert(inode_at::kStatus == link_at::kStatus, "both forms keep status in their last byte");

// "IamXblk" and its NUL.
constexpr char kExtentBlockSignature[8] = "IamXblk";

struct ExtentBlock {
  std::uint32_t nextBlock;
  std::uint32_t prevBlock;
  std::uint8_t count;
  std::uint8_t spare[3];
  std::uint32_t blocksCovered;
  Extent extents[kMaxExtentsPerBlock];
  char signature[8];
  Extent firstExtent;
};

namespace extent_block_at {
constexpr std::size_t kNextBlock = 0;
constexpr std::size_t kPrevBlock = 4;
constexpr std::size_t kCount = 8;
constexpr std::size_t kSpare = 9;
constexpr std::size_t kBlocksCovered = 12;
constexpr std::size_t kExtents = 16;
constexpr std::size_t kSignature = 496;
constexpr std::size_t kFirstExtent = 504;
} // namespace extent_block_at
static_assert(sizeof(ExtentBlock) == kBlockSize);
static_assert(offsetof(ExtentBlock, nextBlock) == extent_block_at::kNextBlock);
static_assert(offsetof(ExtentBlock, prevBlock) == extent_block_at::kPrevBlock);
static_assert(offsetof(ExtentBlock, count) == extent_block_at::kCount);
static_assert(offsetof(ExtentBlock, spare) == extent_block_at::kSpare);
static_assert(offsetof(ExtentBlock, blocksCovered) == extent_block_at::kBlocksCovered);
static_assert(offsetof(ExtentBlock, extents) == extent_block_at::kExtents);
static_assert(offsetof(ExtentBlock, signature) == extent_block_at::kSignature);
static_assert(offsetof(ExtentBlock, firstExtent) == extent_block_at::kFirstExtent);

// A long-name record, one block: a 32-bit value and two bytes whose meaning
// is not known (these are what the records seen hold), then the name from
// byte 6, ended by a NUL.
namespace long_name_at {
constexpr std::size_t kTag = 0;
constexpr std::size_t kKind = 4;
constexpr std::size_t kFlag = 5;
constexpr std::size_t kName = 6;
} // namespace long_name_at
constexpr std::uint32_t kLongNameTag = 5;
constexpr std::uint8_t kLongNameKind = 4;
constexpr std::uint8_t kLongNameFlag = 1;
static_assert(long_name_at::kName + kLongNameLength + 1 == kBlockSize);

// Each decode reads, and each encode writes, exactly sizeof(record) bytes.
InodeEntry decodeInodeEntry(const std::uint8_t *bytes);
LinkEntry decodeLinkEntry(const std::uint8_t *bytes);
Extent decodeExtent(const std::uint8_t *bytes);
ExtentBlock decodeExtentBlock(const std::uint8_t *bytes);
void encodeInodeEntry(const InodeEntry &entry, std::uint8_t *bytes);
void encodeLinkEntry(const LinkEntry &link, std::uint8_t *bytes);
void encodeExtent(const Extent &extent, std::uint8_t *bytes);
void encodeExtentBlock(const ExtentBlock &block, std::uint8_t *bytes);

// Bytes 53..56 of a link entry: the block of its long-name record, 0 for none.
std::uint32_t longNameBlockOf(const LinkEntry &link);
void setLongNameBlock(LinkEntry &link, std::uint32_t block);
// A long-name record's name: from byte 6 to its NUL. False when the block
// holds no NUL there or the name is empty.
bool decodeLongNameRecord(const std::uint8_t *block, std::string &name);
// Writes a whole record for name (1..505 bytes); false, writing nothing, for
// any other length.
bool encodeLongNameRecord(std::string_view name, std::uint8_t *block);

// The entries of block 2 that name the filesystem's own objects.
struct RootBlock {
  InodeEntry root;
  InodeEntry inodes;
  InodeEntry boot;
  InodeEntry altboot;
};
RootBlock decodeRootBlock(const std::uint8_t *block);
// Writes slots 0..3; slots 4..7 are left as they are.
void encodeRootBlock(const RootBlock &root, std::uint8_t *block);

// "IamXblk" and its NUL at bytes 496..503.
bool hasValidSignature(const ExtentBlock &block);
void setValidSignature(ExtentBlock &block);

// A name field equal to name: its bytes, then a NUL or the field's end.
bool fieldNameIs(const char *field, std::size_t fieldLength, std::string_view name);
// The same for the file name of a slot held as bytes, without decoding it.
inline bool slotFileNameIs(const std::uint8_t *slot, std::string_view name) {
  return fieldNameIs(reinterpret_cast<const char *>(slot + inode_at::kFileName), kFileNameLength,
                     name);
}

// True when the slot's first byte is 0.
inline bool isEmptySlot(const std::uint8_t *slot) { return slot[inode_at::kFileName] == 0; }
inline bool isLinkSlot(const std::uint8_t *slot) {
  return (slot[inode_at::kStatus] & kStatusLink) != 0;
}

// /.bitmap: one bit per block, block n at bit (n - 1) mod 8 of byte (n - 1) / 8.
constexpr std::uint64_t kBlocksPerBitmapBlock = kBlockSize * 8;
constexpr std::uint64_t bitmapBytesFor(std::uint64_t blocks) { return (blocks + 7) / 8; }
constexpr std::uint64_t bitmapByteOf(std::uint64_t block) { return (block - 1) / 8; }
constexpr std::uint8_t bitmapMaskOf(std::uint64_t block) {
  return static_cast<std::uint8_t>(1u << ((block - 1) % 8));
}
// Whether block (1 or more) is marked in use in a bitmap of `bytes` bytes;
// a block past its end is not.
inline bool isMarkedInUse(const std::uint8_t *bitmap, std::uint64_t bytes, std::uint64_t block) {
  return bitmapByteOf(block) < bytes && (bitmap[bitmapByteOf(block)] & bitmapMaskOf(block)) != 0;
}
// Marks block (1 or more, inside the bitmap) in use or free.
inline void markInUse(std::uint8_t *bitmap, std::uint64_t block, bool used = true) {
  std::uint8_t &byte = bitmap[bitmapByteOf(block)];
  byte = static_cast<std::uint8_t>(used ? byte | bitmapMaskOf(block) : byte & ~bitmapMaskOf(block));
}

} // namespace qnx4
