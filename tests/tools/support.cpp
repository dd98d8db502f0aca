/*
 * Walks a filesystem image held in memory and turns its records into slots, extents and file bytes
 * that tests can compare. A path goes through find, which calls list for a directory; list takes
 * its block ranges from runs, and runs adds the extents found along the chain that extentBlocks
 * follows. Block numbers become pointers in block, which throws when one lies outside the image.
 * Image keeps a reference to the caller's bytes, so they must outlive it.
 */
#include "support.h"

#include <cstring>
#include <set>
#include <stdexcept>

namespace buildertest {

// A name that fills its field has no terminator, so size must end the scan too.
std::string nameOf(const char *field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0)
    ++n;
  return std::string(field, n);
}

const std::uint8_t *Image::block(std::uint32_t n) const {
  // Blocks count from 1, so block 3 starts at byte 1024. The product is taken in 64 bits so that a
  // huge n cannot wrap round and pass. A partial last block is refused.
  if (n == 0 || std::uint64_t{n} * 512 > bytes_.size())
    throw std::out_of_range("block " + std::to_string(n) + " outside the image");
  return bytes_.data() + (std::uint64_t{n} - 1) * 512;
}

qnx4::InodeEntry Image::inodeAt(std::uint32_t b, std::uint32_t index) const {
  if (index > 7)
    throw std::out_of_range("inode index");
  return qnx4::decodeInodeEntry(block(b) + index * 64);
}

std::vector<std::uint32_t> Image::extentBlocks(const qnx4::InodeEntry &e) const {
  std::vector<std::uint32_t> out;
  std::set<std::uint32_t> seen;
  for (std::uint32_t b = e.extentBlock; b != 0;) {
    // A block met twice would keep the walk going for ever.
    if (!seen.insert(b).second)
      throw std::runtime_error("extent block chain loops");
    out.push_back(b);
    qnx4::ExtentBlock x = qnx4::decodeExtentBlock(block(b));
    b = x.nextBlock;
  }
  return out;
}

std::vector<qnx4::Extent> Image::runs(const qnx4::InodeEntry &e) const {
  std::vector<qnx4::Extent> out;
  if (e.firstExtent.firstBlock != 0)
    out.push_back(e.firstExtent);
  for (std::uint32_t b : extentBlocks(e)) {
    qnx4::ExtentBlock x = qnx4::decodeExtentBlock(block(b));
    // The count is checked before it serves as the end of a range in x.extents.
    if (!qnx4::hasValidSignature(x) || x.count > qnx4::kMaxExtentsPerBlock)
      throw std::runtime_error("bad extent block");
    out.insert(out.end(), x.extents, x.extents + x.count);
  }
  return out;
}

std::vector<Slot> Image::list(const qnx4::InodeEntry &dir) const {
  std::vector<Slot> out;
  for (const qnx4::Extent &r : runs(dir)) {
    for (std::uint32_t b = r.firstBlock; b < r.firstBlock + r.blockCount; ++b) {
      for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint8_t *s = block(b) + i * 64;
        if (qnx4::isEmptySlot(s))
          continue;
        Slot slot;
        slot.block = b;
        slot.index = i;
        if (qnx4::isLinkSlot(s)) {
          slot.link = true;
          slot.asLink = qnx4::decodeLinkEntry(s);
          slot.name = nameOf(slot.asLink.linkName, qnx4::kLinkNameLength);
          slot.inode = inodeAt(slot.asLink.inodeBlock, slot.asLink.inodeIndex);
        } else {
          slot.inode = qnx4::decodeInodeEntry(s);
          slot.name = nameOf(slot.inode.fileName, qnx4::kFileNameLength);
        }
        out.push_back(slot);
      }
    }
  }
  return out;
}

std::string Image::longName(const Slot &s) const {
  std::string name;
  if (!s.link || qnx4::longNameBlockOf(s.asLink) == 0 ||
      !qnx4::decodeLongNameRecord(block(qnx4::longNameBlockOf(s.asLink)), name))
    return {};
  return name;
}

Slot Image::find(const std::string &path) const {
  Slot at;
  at.inode = root();
  at.name = "/";
  std::size_t from = 0;
  while (from < path.size()) {
    std::size_t cut = path.find('/', from);
    std::string part = path.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    bool found = false;
    for (const Slot &s : list(at.inode)) {
      // Slots with link count 0 are passed over here, though list returns them. The loop runs over
      // a finished vector, so at may be overwritten inside it.
      if ((s.name == part || longName(s) == part) && s.inode.linkCount != 0) {
        at = s;
        found = true;
        break;
      }
    }
    if (!found)
      throw std::runtime_error("no " + path);
    from = cut == std::string::npos ? path.size() : cut + 1;
  }
  return at;
}

std::string Image::data(const qnx4::InodeEntry &e) const {
  std::string out;
  for (const qnx4::Extent &r : runs(e))
    for (std::uint32_t b = r.firstBlock; b < r.firstBlock + r.blockCount; ++b)
      out.append(reinterpret_cast<const char *>(block(b)), 512);
  if (out.size() < e.size)
    throw std::runtime_error("file shorter than its size");
  out.resize(e.size);
  return out;
}

bool Image::blockUsed(std::uint32_t n) const {
  qnx4::InodeEntry bitmap = find(".bitmap").inode;
  const std::uint8_t *bits = block(bitmap.firstExtent.firstBlock);
  // Block 1 is the lowest bit of byte 0. Block 10 gives byte 9 / 8 = 1 and bit 9 % 8 = 1.
  return (bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

} // namespace buildertest
