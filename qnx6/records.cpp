/*
 * Converts QNX 6 records between raw bytes and structs at fixed offsets, and computes the
 * superblock and long-name checksums. Superblock::decode comes first in a read, because its magic
 * yields the byte order that the inode, directory entry and long name functions take as an
 * argument. Apart from LongName's, the record functions get no buffer length, so the caller must
 * pass a pointer to a complete record.
 */
#include "qnx6/records.h"

#include <algorithm>
#include <cstring>

namespace qnx6 {

// Reads the same four bytes both ways: 22 11 19 68 is the little-endian magic and 68 19 11 22 the
// big-endian one, so at most one test matches.
std::optional<ByteOrder> orderOfMagic(const std::uint8_t *p) {
  if (get32(p, ByteOrder::Little) == kMagic)
    return ByteOrder::Little;
  if (get32(p, ByteOrder::Big) == kMagic)
    return ByteOrder::Big;
  return std::nullopt;
}

BootHeader BootHeader::decode(const std::uint8_t *p) {
  BootHeader h;
  h.flags = p[kFlagsOffset];
  h.superblock1 = get32(p + kSuperblock1Offset, ByteOrder::Little);
  h.superblock2 = get32(p + kSuperblock2Offset, ByteOrder::Little);
  return h;
}

void BootHeader::encode(std::uint8_t *p) const {
  p[kJumpOffset] = 0xEB;
  p[kJumpOffset + 1] = 0x10;
  p[kJumpOffset + 2] = 0x90;
  p[kFlagsOffset] = flags;
  put32(p + kZeroOffset, 0, ByteOrder::Little);
  put32(p + kSuperblock1Offset, superblock1, ByteOrder::Little);
  put32(p + kSuperblock2Offset, superblock2, ByteOrder::Little);
}

RootNode RootNode::decode(const std::uint8_t *p, ByteOrder order) {
  RootNode r;
  r.size = get64(p + kSizeOffset, order);
  for (std::size_t i = 0; i < kPointers; ++i)
    r.pointers[i] = get32(p + kPointersOffset + 4 * i, order);
  r.levels = p[kLevelsOffset];
  r.flags = p[kFlagsOffset];
  return r;
}

void RootNode::encode(std::uint8_t *p, ByteOrder order) const {
  std::memset(p, 0, kSize);
  put64(p + kSizeOffset, size, order);
  for (std::size_t i = 0; i < kPointers; ++i)
    put32(p + kPointersOffset + 4 * i, pointers[i], order);
  p[kLevelsOffset] = levels;
  p[kFlagsOffset] = flags;
}

RootNode RootNode::empty() {
  RootNode r;
  // The member's initial value of 0 would name block 0, a real block, so the unused mark has to be
  // filled in.
  r.pointers.fill(kUnusedPointer);
  r.flags = 1;
  return r;
}

// Only the magic decides whether there is a result. The stored checksum is kept as read, so a
// caller that wants it verified compares it with superblockChecksum(p).
std::optional<Superblock> Superblock::decode(const std::uint8_t *p) {
  const std::optional<ByteOrder> order = orderOfMagic(p + kMagicOffset);
  if (!order)
    return std::nullopt;
  const ByteOrder o = *order;
  Superblock sb;
  sb.order = o;
  sb.magic = get32(p + kMagicOffset, o);
  sb.checksum = get32(p + kChecksumOffset, o);
  sb.serial = get64(p + kSerialOffset, o);
  sb.formatTime = get32(p + kFormatTimeOffset, o);
  sb.writeTime = get32(p + kWriteTimeOffset, o);
  sb.flags = get32(p + kFlagsOffset, o);
  sb.version = get16(p + kVersionOffset, o);
  sb.reservedBlocks = get16(p + kReservedBlocksOffset, o);
  std::memcpy(sb.volumeId.data(), p + kVolumeIdOffset, kVolumeIdSize);
  sb.blockSize = get32(p + kBlockSizeOffset, o);
  sb.numInodes = get32(p + kNumInodesOffset, o);
  sb.freeInodes = get32(p + kFreeInodesOffset, o);
  sb.numBlocks = get32(p + kNumBlocksOffset, o);
  sb.freeBlocks = get32(p + kFreeBlocksOffset, o);
  sb.allocGroups = get32(p + kAllocGroupsOffset, o);
  sb.inodes = RootNode::decode(p + kInodeRootOffset, o);
  sb.bitmap = RootNode::decode(p + kBitmapRootOffset, o);
  sb.longNames = RootNode::decode(p + kLongNameRootOffset, o);
  sb.claim = RootNode::decode(p + kClaimRootOffset, o);
  sb.extra = RootNode::decode(p + kExtraRootOffset, o);
  sb.migrate = get64(p + kMigrateOffset, o);
  return sb;
}

// The checksum member is neither used nor updated, so after a change it can differ from the bytes
// written.
void Superblock::encode(std::uint8_t *p) const {
  const ByteOrder o = order;
  std::memset(p, 0, kSuperblockSize);
  put32(p + kMagicOffset, magic, o);
  put64(p + kSerialOffset, serial, o);
  put32(p + kFormatTimeOffset, formatTime, o);
  put32(p + kWriteTimeOffset, writeTime, o);
  put32(p + kFlagsOffset, flags, o);
  put16(p + kVersionOffset, version, o);
  put16(p + kReservedBlocksOffset, reservedBlocks, o);
  std::memcpy(p + kVolumeIdOffset, volumeId.data(), kVolumeIdSize);
  put32(p + kBlockSizeOffset, blockSize, o);
  put32(p + kNumInodesOffset, numInodes, o);
  put32(p + kFreeInodesOffset, freeInodes, o);
  put32(p + kNumBlocksOffset, numBlocks, o);
  put32(p + kFreeBlocksOffset, freeBlocks, o);
  put32(p + kAllocGroupsOffset, allocGroups, o);
  inodes.encode(p + kInodeRootOffset, o);
  bitmap.encode(p + kBitmapRootOffset, o);
  longNames.encode(p + kLongNameRootOffset, o);
  claim.encode(p + kClaimRootOffset, o);
  extra.encode(p + kExtraRootOffset, o);
  put64(p + kMigrateOffset, migrate, o);
  // This must come last: the CRC covers bytes 8 to 511, all written above. Bytes 4 to 7 lie
  // outside that range, so storing it does not change the result.
  put32(p + kChecksumOffset, superblockChecksum(p), o);
}

// An empty input gives 0, and leading zero bytes have no effect. For the single byte 0x01 the
// register starts as 0x01000000, reaches 0x80000000 after seven shifts, and the eighth drops that
// bit and leaves 0x04C11DB7.
std::uint32_t crc32(const std::uint8_t *p, std::size_t length) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<std::uint32_t>(p[i]) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

std::uint32_t superblockChecksum(const std::uint8_t *p) {
  return crc32(p + Superblock::kChecksummedFrom, kSuperblockSize - Superblock::kChecksummedFrom);
}

Inode Inode::decode(const std::uint8_t *p, ByteOrder o) {
  Inode n;
  n.size = get64(p + kSizeOffset, o);
  n.uid = get32(p + kUidOffset, o);
  n.gid = get32(p + kGidOffset, o);
  n.ftime = get32(p + kFtimeOffset, o);
  n.mtime = get32(p + kMtimeOffset, o);
  n.atime = get32(p + kAtimeOffset, o);
  n.ctime = get32(p + kCtimeOffset, o);
  n.mode = get16(p + kModeOffset, o);
  n.links = get16(p + kLinksOffset, o);
  for (std::size_t i = 0; i < kPointers; ++i)
    n.pointers[i] = get32(p + kPointersOffset + 4 * i, o);
  n.levels = p[kLevelsOffset];
  n.status = p[kStatusOffset];
  n.crypt = get32(p + kCryptOffset, o);
  n.emode = get32(p + kEmodeOffset, o);
  return n;
}

void Inode::encode(std::uint8_t *p, ByteOrder o) const {
  // Bytes 102 to 103 and 112 to 127 have no field, so decoding an inode and encoding it again
  // clears whatever they held.
  std::memset(p, 0, kInodeSize);
  put64(p + kSizeOffset, size, o);
  put32(p + kUidOffset, uid, o);
  put32(p + kGidOffset, gid, o);
  put32(p + kFtimeOffset, ftime, o);
  put32(p + kMtimeOffset, mtime, o);
  put32(p + kAtimeOffset, atime, o);
  put32(p + kCtimeOffset, ctime, o);
  put16(p + kModeOffset, mode, o);
  put16(p + kLinksOffset, links, o);
  for (std::size_t i = 0; i < kPointers; ++i)
    put32(p + kPointersOffset + 4 * i, pointers[i], o);
  p[kLevelsOffset] = levels;
  p[kStatusOffset] = status;
  put32(p + kCryptOffset, crypt, o);
  put32(p + kEmodeOffset, emode, o);
}

bool Inode::isBlank(const std::uint8_t *p) {
  return std::all_of(p, p + kInodeSize, [](std::uint8_t b) { return b == 0; });
}

DirEntry DirEntry::decode(const std::uint8_t *p, ByteOrder o) {
  DirEntry e;
  e.inode = get32(p + kInodeOffset, o);
  e.length = p[kLengthOffset];
  if (e.isLong()) {
    e.longIndex = get32(p + kLongIndexOffset, o);
    e.longChecksum = get32(p + kLongChecksumOffset, o);
  } else if (e.length <= kShortNameMax) {
    // Lengths 28 to 254 take neither branch: name stays empty while length keeps the value read.
    // The largest copy, 27 bytes from offset 5, ends exactly at the slot's 32.
    e.name.assign(reinterpret_cast<const char *>(p + kNameOffset), e.length);
  }
  return e;
}

void DirEntry::encode(std::uint8_t *p, ByteOrder o) const {
  std::memset(p, 0, kDirEntrySize);
  put32(p + kInodeOffset, inode, o);
  p[kLengthOffset] = length;
  // The length member picks the form, not the size of name, so the caller has to set both to
  // match.
  if (isLong()) {
    put32(p + kLongIndexOffset, longIndex, o);
    put32(p + kLongChecksumOffset, longChecksum, o);
  } else {
    std::memcpy(p + kNameOffset, name.data(), std::min(name.size(), kShortNameMax));
  }
}

std::optional<std::string> LongName::decode(const std::uint8_t *p, std::size_t blockSize,
                                            ByteOrder o) {
  const std::size_t length = get16(p + kLengthOffset, o);
  // With 512-byte blocks a 510-byte name fills the record exactly, 2 + 510 = 512; with larger
  // blocks the 510 limit is the one that applies.
  if (length > kLongNameMax || length + kNameOffset > blockSize)
    return std::nullopt;
  return std::string(reinterpret_cast<const char *>(p + kNameOffset), length);
}

// The caller keeps name within blockSize - 2 bytes, and within 510 for decode to accept the
// record; neither is checked here.
void LongName::encode(std::uint8_t *p, std::size_t blockSize, std::string_view name, ByteOrder o) {
  std::memset(p, 0, blockSize);
  put16(p + kLengthOffset, static_cast<std::uint16_t>(name.size()), o);
  std::memcpy(p + kNameOffset, name.data(), name.size());
}

// Shifts right, adds the byte and feeds the bit shifted out back into the top. For "ab" the sum is
// 97 after the first byte; 97 is odd, so the second gives 48 + 98 = 146 with the top bit flipped,
// 0x80000092.
std::uint32_t longNameChecksum(std::string_view name) {
  std::uint32_t c = 0;
  for (unsigned char byte : name) {
    const bool odd = (c & 1) != 0;
    c = (c >> 1) + byte;
    if (odd)
      c ^= 0x80000000u;
  }
  return c;
}

} // namespace qnx6
