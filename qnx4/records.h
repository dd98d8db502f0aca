// The QNX4 on-disk records, decoded from their little-endian bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qnx4 {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kSlotSize = 64;
constexpr std::size_t kSlotsPerBlock = kBlockSize / kSlotSize;
constexpr std::size_t kMaxExtentsPerBlock = 60;
constexpr std::size_t kFileNameLength = 16;
constexpr std::size_t kLinkNameLength = 48;
// A name past 48 bytes lives in a long-name record, one block of /.longfilenames.
constexpr std::size_t kLongNameLength = 505;
constexpr std::size_t kLongNameOffset = 6;

// Mode bits the reader tests (POSIX layout).
constexpr std::uint16_t kModeDirectory = 0x4000;
constexpr std::uint16_t kModeRegular = 0x8000;
constexpr std::uint16_t kModeExecute = 0x0049;
// Status bit of a directory slot in link form.
constexpr std::uint8_t kStatusLink = 0x08;

struct Extent {
  std::uint32_t firstBlock;
  std::uint32_t blockCount;
};
static_assert(sizeof(Extent) == 8);

// A directory slot in inode form; the layout is the on-disk one so that a
// whole entry can be kept and copied, but it is only ever filled by decode.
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
static_assert(sizeof(InodeEntry) == kSlotSize);
static_assert(offsetof(InodeEntry, size) == 16);
static_assert(offsetof(InodeEntry, firstExtent) == 20);
static_assert(offsetof(InodeEntry, extentBlock) == 28);
static_assert(offsetof(InodeEntry, extentCount) == 48);
static_assert(offsetof(InodeEntry, mode) == 50);
static_assert(offsetof(InodeEntry, linkCount) == 56);
static_assert(offsetof(InodeEntry, fileType) == 62);
static_assert(offsetof(InodeEntry, status) == 63);

// A directory slot in link form: names an entry that lies in another block.
struct LinkEntry {
  char linkName[kLinkNameLength];
  std::uint32_t inodeBlock;
  std::uint8_t inodeIndex;
  std::uint8_t spare[10];
  std::uint8_t status;
};
static_assert(sizeof(LinkEntry) == kSlotSize);
static_assert(offsetof(LinkEntry, inodeBlock) == 48);
static_assert(offsetof(LinkEntry, inodeIndex) == 52);
static_assert(offsetof(LinkEntry, status) == 63);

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
static_assert(sizeof(ExtentBlock) == kBlockSize);
static_assert(offsetof(ExtentBlock, extents) == 16);
static_assert(offsetof(ExtentBlock, signature) == 496);

// Each decode reads exactly sizeof(record) bytes from bytes.
InodeEntry decodeInodeEntry(const std::uint8_t *bytes);
LinkEntry decodeLinkEntry(const std::uint8_t *bytes);
Extent decodeExtent(const std::uint8_t *bytes);
ExtentBlock decodeExtentBlock(const std::uint8_t *bytes);

// Bytes 53..56 of a link entry: the block of its long-name record, 0 for none.
std::uint32_t longNameBlockOf(const LinkEntry &link);
// A long-name record's name: from byte 6 to its NUL. False when the block
// holds no NUL there or the name is empty.
bool decodeLongNameRecord(const std::uint8_t *block, std::string &name);

// "IamXblk" and its NUL at bytes 496..503.
bool hasValidSignature(const ExtentBlock &block);

// True when the slot's first byte is 0.
inline bool isEmptySlot(const std::uint8_t *slot) { return slot[0] == 0; }
inline bool isLinkSlot(const std::uint8_t *slot) { return (slot[63] & kStatusLink) != 0; }

} // namespace qnx4
