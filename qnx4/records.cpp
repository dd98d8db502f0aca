#include "qnx4/records.h"

#include <cstring>

namespace qnx4 {
namespace {

std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

Extent decodeExtent(const std::uint8_t *bytes) { return {le32(bytes), le32(bytes + 4)}; }

InodeEntry decodeInodeEntry(const std::uint8_t *b) {
  InodeEntry e{};
  std::memcpy(e.fileName, b, kFileNameLength);
  e.size = le32(b + 16);
  e.firstExtent = decodeExtent(b + 20);
  e.extentBlock = le32(b + 28);
  e.fileTime = le32(b + 32);
  e.modifyTime = le32(b + 36);
  e.accessTime = le32(b + 40);
  e.statusTime = le32(b + 44);
  e.extentCount = le16(b + 48);
  e.mode = le16(b + 50);
  e.uid = le16(b + 52);
  e.gid = le16(b + 54);
  e.linkCount = le16(b + 56);
  std::memcpy(e.reserved, b + 58, sizeof e.reserved);
  e.fileType = b[62];
  e.status = b[63];
  return e;
}

LinkEntry decodeLinkEntry(const std::uint8_t *b) {
  LinkEntry l{};
  std::memcpy(l.linkName, b, kLinkNameLength);
  l.inodeBlock = le32(b + 48);
  l.inodeIndex = b[52];
  std::memcpy(l.spare, b + 53, sizeof l.spare);
  l.status = b[63];
  return l;
}

ExtentBlock decodeExtentBlock(const std::uint8_t *b) {
  ExtentBlock x{};
  x.nextBlock = le32(b);
  x.prevBlock = le32(b + 4);
  x.count = b[8];
  std::memcpy(x.spare, b + 9, sizeof x.spare);
  x.blocksCovered = le32(b + 12);
  for (std::size_t i = 0; i < kMaxExtentsPerBlock; ++i)
    x.extents[i] = decodeExtent(b + 16 + i * sizeof(Extent));
  std::memcpy(x.signature, b + 496, sizeof x.signature);
  x.firstExtent = decodeExtent(b + 504);
  return x;
}

std::uint32_t longNameBlockOf(const LinkEntry &link) { return le32(link.spare); }

bool decodeLongNameRecord(const std::uint8_t *block, std::string &name) {
  const auto *from = reinterpret_cast<const char *>(block + kLongNameOffset);
  const void *end = std::memchr(from, '\0', kBlockSize - kLongNameOffset);
  if (end == nullptr || end == from)
    return false;
  name.assign(from, static_cast<const char *>(end));
  return true;
}

bool hasValidSignature(const ExtentBlock &block) {
  return std::memcmp(block.signature, "IamXblk", 8) == 0;
}

} // namespace qnx4
