/*
 * Turns raw little-endian disk bytes into the record structs and back. The small helpers read and
 * write integers byte by byte, and each decode and encode pair goes through them at the offsets
 * the header names, so neither the host's byte order nor the buffer's alignment matters. Larger
 * records are built from smaller ones: inode entries and extent blocks use the extent pair, and
 * the root block uses the inode pair once per slot. Decoding a record judges none of its values,
 * so range checks are left to the caller.
 */
#include "qnx4/records.h"

#include <cstring>

namespace qnx4 {
namespace {

std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t *p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t *p, std::uint32_t v) {
  // Lowest byte first, so 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

Extent decodeExtent(const std::uint8_t *b) {
  return {le32(b + extent_at::kFirstBlock), le32(b + extent_at::kBlockCount)};
}

void encodeExtent(const Extent &extent, std::uint8_t *b) {
  put32(b + extent_at::kFirstBlock, extent.firstBlock);
  put32(b + extent_at::kBlockCount, extent.blockCount);
}

InodeEntry decodeInodeEntry(const std::uint8_t *b) {
  using namespace inode_at;
  InodeEntry e{};
  // All 16 bytes are copied as they lie. A name that fills the field has no NUL, so fileName can't
  // be handed to code that expects a C string.
  std::memcpy(e.fileName, b + kFileName, kFileNameLength);
  e.size = le32(b + kSize);
  e.firstExtent = decodeExtent(b + kFirstExtent);
  e.extentBlock = le32(b + kExtentBlock);
  e.fileTime = le32(b + kFileTime);
  e.modifyTime = le32(b + kModifyTime);
  e.accessTime = le32(b + kAccessTime);
  e.statusTime = le32(b + kStatusTime);
  e.extentCount = le16(b + kExtentCount);
  e.mode = le16(b + kMode);
  e.uid = le16(b + kUid);
  e.gid = le16(b + kGid);
  e.linkCount = le16(b + kLinkCount);
  // Kept untouched so that decoding an entry and encoding it again gives back the same 64 bytes.
  std::memcpy(e.reserved, b + kReserved, sizeof e.reserved);
  e.fileType = b[kFileType];
  e.status = b[kStatus];
  return e;
}

void encodeInodeEntry(const InodeEntry &e, std::uint8_t *b) {
  using namespace inode_at;
  std::memcpy(b + kFileName, e.fileName, kFileNameLength);
  put32(b + kSize, e.size);
  encodeExtent(e.firstExtent, b + kFirstExtent);
  put32(b + kExtentBlock, e.extentBlock);
  put32(b + kFileTime, e.fileTime);
  put32(b + kModifyTime, e.modifyTime);
  put32(b + kAccessTime, e.accessTime);
  put32(b + kStatusTime, e.statusTime);
  put16(b + kExtentCount, e.extentCount);
  put16(b + kMode, e.mode);
  put16(b + kUid, e.uid);
  put16(b + kGid, e.gid);
  put16(b + kLinkCount, e.linkCount);
  std::memcpy(b + kReserved, e.reserved, sizeof e.reserved);
  b[kFileType] = e.fileType;
  b[kStatus] = e.status;
}

LinkEntry decodeLinkEntry(const std::uint8_t *b) {
  using namespace link_at;
  LinkEntry l{};
  std::memcpy(l.linkName, b + kLinkName, kLinkNameLength);
  l.inodeBlock = le32(b + kInodeBlock);
  l.inodeIndex = b[kInodeIndex];
  std::memcpy(l.spare, b + kSpare, sizeof l.spare);
  l.status = b[kStatus];
  return l;
}

void encodeLinkEntry(const LinkEntry &l, std::uint8_t *b) {
  using namespace link_at;
  std::memcpy(b + kLinkName, l.linkName, kLinkNameLength);
  put32(b + kInodeBlock, l.inodeBlock);
  b[kInodeIndex] = l.inodeIndex;
  std::memcpy(b + kSpare, l.spare, sizeof l.spare);
  b[kStatus] = l.status;
}

ExtentBlock decodeExtentBlock(const std::uint8_t *b) {
  using namespace extent_block_at;
  ExtentBlock x{};
  x.nextBlock = le32(b + kNextBlock);
  x.prevBlock = le32(b + kPrevBlock);
  // Passed on as read: a byte can say up to 255 while extents has 60 places, so bound it before
  // using it as a loop limit.
  x.count = b[kCount];
  std::memcpy(x.spare, b + kSpare, sizeof x.spare);
  x.blocksCovered = le32(b + kBlocksCovered);
  // Decodes all 60 places whatever count says, so that unused ones survive a rewrite too. They
  // take 60 x 8 = 480 bytes from byte 16 and end at 496, where the signature starts.
  for (std::size_t i = 0; i < kMaxExtentsPerBlock; ++i)
    x.extents[i] = decodeExtent(b + kExtents + i * sizeof(Extent));
  std::memcpy(x.signature, b + kSignature, sizeof x.signature);
  x.firstExtent = decodeExtent(b + kFirstExtent);
  return x;
}

void encodeExtentBlock(const ExtentBlock &x, std::uint8_t *b) {
  using namespace extent_block_at;
  put32(b + kNextBlock, x.nextBlock);
  put32(b + kPrevBlock, x.prevBlock);
  b[kCount] = x.count;
  std::memcpy(b + kSpare, x.spare, sizeof x.spare);
  put32(b + kBlocksCovered, x.blocksCovered);
  for (std::size_t i = 0; i < kMaxExtentsPerBlock; ++i)
    encodeExtent(x.extents[i], b + kExtents + i * sizeof(Extent));
  std::memcpy(b + kSignature, x.signature, sizeof x.signature);
  encodeExtent(x.firstExtent, b + kFirstExtent);
}

std::uint32_t longNameBlockOf(const LinkEntry &link) {
  // The offset is taken relative to spare, 53 - 53 = 0, so this reads spare[0] to spare[3].
  return le32(link.spare + (link_at::kLongNameBlock - link_at::kSpare));
}

// Changes the first four spare bytes of the struct only; the other six keep their values, and the
// disk bytes change once the link is encoded.
void setLongNameBlock(LinkEntry &link, std::uint32_t block) {
  put32(link.spare + (link_at::kLongNameBlock - link_at::kSpare), block);
}

bool decodeLongNameRecord(const std::uint8_t *block, std::string &name) {
  const auto *from = reinterpret_cast<const char *>(block + long_name_at::kName);
  // The search is bounded to the 506 bytes from byte 6 to the block's end, so a record without a
  // NUL can't lead it into the next block. On failure name keeps its old value.
  const void *end = std::memchr(from, '\0', kBlockSize - long_name_at::kName);
  if (end == nullptr || end == from)
    return false;
  name.assign(from, static_cast<const char *>(end));
  return true;
}

bool encodeLongNameRecord(std::string_view name, std::uint8_t *block) {
  if (name.empty() || name.size() > kLongNameLength)
    return false;
  // Clearing the whole block first also supplies the NUL after the name. The longest name, 505
  // bytes, fills bytes 6 to 510 and leaves byte 511 as its NUL.
  std::memset(block, 0, kBlockSize);
  put32(block + long_name_at::kTag, kLongNameTag);
  block[long_name_at::kKind] = kLongNameKind;
  block[long_name_at::kFlag] = kLongNameFlag;
  std::memcpy(block + long_name_at::kName, name.data(), name.size());
  return true;
}

RootBlock decodeRootBlock(const std::uint8_t *block) {
  // The values are matched to RootBlock's members by position, so this order has to follow the
  // order of the struct.
  return {decodeInodeEntry(slotAt(block, kRootSlot)), decodeInodeEntry(slotAt(block, kInodesSlot)),
          decodeInodeEntry(slotAt(block, kBootSlot)),
          decodeInodeEntry(slotAt(block, kAltbootSlot))};
}

void encodeRootBlock(const RootBlock &root, std::uint8_t *block) {
  encodeInodeEntry(root.root, slotAt(block, kRootSlot));
  encodeInodeEntry(root.inodes, slotAt(block, kInodesSlot));
  encodeInodeEntry(root.boot, slotAt(block, kBootSlot));
  encodeInodeEntry(root.altboot, slotAt(block, kAltbootSlot));
}

bool hasValidSignature(const ExtentBlock &block) {
  return std::memcmp(block.signature, kExtentBlockSignature, sizeof block.signature) == 0;
}

void setValidSignature(ExtentBlock &block) {
  std::memcpy(block.signature, kExtentBlockSignature, sizeof block.signature);
}

bool fieldNameIs(const char *field, std::size_t fieldLength, std::string_view name) {
  // The length test comes first and keeps memcmp inside the field.
  if (name.size() > fieldLength || std::memcmp(field, name.data(), name.size()) != 0)
    return false;
  // A name as long as the field has no byte after it to look at. A shorter one must be followed by
  // a NUL, or "ab" would match a field that holds "abc".
  return name.size() == fieldLength || field[name.size()] == '\0';
}

} // namespace qnx4
