// Removal as a QNX 6 system does it: one more sync, copy on write. The new
// superblock takes the place of the older one with the next serial; the
// tree it replaces stays whole as the previous snapshot, the removed names
// in it. What real disks show: the freed slot keeps its length and name
// with inode number 0, and an unused inode record is all zero.
#include "tools/qnx6img/image_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace qnx6img {
namespace {

using qnx6::ByteOrder;

class Remover {
public:
  Remover(std::vector<std::uint8_t> &image, Layout &layout, std::string *error)
      : m_image(image), m_layout(layout), m_error(error), m_bs(layout.blockSize),
        m_order(layout.order) {}

  bool run(const std::vector<std::string> &paths, std::uint32_t time) {
    std::optional<qnx6::Superblock> sbs[2];
    for (int i = 0; i < 2; ++i) {
      if (m_layout.superblockOffset[i] + qnx6::kSuperblockSize > m_image.size())
        return fail("no superblock where the layout says");
      sbs[i] = qnx6::Superblock::decode(&m_image[m_layout.superblockOffset[i]]);
      if (!sbs[i])
        return fail("no superblock where the layout says");
    }
    m_active = sbs[1]->serial > sbs[0]->serial ? 1 : 0;
    m_sb = *sbs[m_active];
    // The builder's system trees are level 0 up to 16 blocks; larger ones
    // would need their indirect blocks copied too, which this step leaves.
    if (m_sb.inodes.levels != 0 || m_sb.bitmap.levels != 0)
      return fail("removal wants an inode file and a bitmap of 16 blocks at most");
    m_bitmapBlocks = static_cast<std::uint32_t>((m_sb.bitmap.size + m_bs - 1) / m_bs);
    m_inodeBlocks = static_cast<std::uint32_t>(m_sb.inodes.size / m_bs);
    m_half = m_bitmapBlocks + m_inodeBlocks;
    m_inodes = readTree(m_sb.inodes.pointers, m_inodeBlocks);
    m_bits = readTree(m_sb.bitmap.pointers, m_bitmapBlocks);
    const std::vector<std::uint8_t> oldInodes = m_inodes;

    for (std::string path : paths) {
      while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
      if (!removeOne(path))
        return false;
    }
    // Each directory block that changed gets a new home; the old one stays
    // the previous snapshot's.
    for (auto &[old, bytes] : m_dirBlocks) {
      const std::optional<std::uint32_t> fresh = freeBlock();
      if (!fresh)
        return fail("no free block for a directory's new copy (build with spare blocks)");
      std::memcpy(block(*fresh), bytes.data(), m_bs);
      qnx6::bitmapMark(m_bits.data(), *fresh);
      clearBit(old);
      m_freed.insert(old);
      m_moved[old] = *fresh;
    }
    for (auto &[number, dirPath] : m_touchedDirs) {
      qnx6::Inode dir = inodeAt(number);
      for (std::uint32_t &p : dir.pointers)
        if (m_moved.count(p) != 0)
          p = m_moved[p];
      dir.mtime = dir.ctime = time;
      putInode(number, dir);
      Placement &placed = m_layout.entries[dirPath];
      for (std::uint32_t &b : placed.blocks)
        if (m_moved.count(b) != 0)
          b = m_moved[b];
    }

    // Inode-file blocks that changed go to the other half of the system
    // area, where the snapshot being dropped had its copy.
    qnx6::Superblock next = m_sb;
    for (std::uint32_t i = 0; i < m_inodeBlocks; ++i) {
      if (std::memcmp(&oldInodes[i * m_bs], &m_inodes[i * m_bs], m_bs) == 0)
        continue;
      next.inodes.pointers[i] = otherHalf(m_sb.inodes.pointers[i]);
    }
    for (std::uint32_t i = 0; i < m_bitmapBlocks; ++i)
      next.bitmap.pointers[i] = otherHalf(m_sb.bitmap.pointers[i]);
    writeTree(next.inodes.pointers, m_inodeBlocks, m_inodes);
    writeTree(next.bitmap.pointers, m_bitmapBlocks, m_bits);
    std::uint32_t used = 0;
    for (std::uint32_t b = 0; b < m_sb.numBlocks; ++b)
      used += qnx6::bitmapInUse(m_bits.data(), b) ? 1 : 0;
    next.freeBlocks = m_sb.numBlocks - used;
    next.freeInodes = m_sb.freeInodes + m_freedInodes;
    next.serial = m_sb.serial + 1;
    next.writeTime = time;
    next.encode(&m_image[m_layout.superblockOffset[1 - m_active]]);

    for (auto &[path, placed] : m_layout.entries) {
      const std::uint64_t at = std::uint64_t{placed.inode - 1} * qnx6::kInodeSize;
      placed.inodeOffset = qnx6::blockOffset(next.inodes.pointers[at / m_bs], m_bs) + at % m_bs;
      if (placed.slotOffset == 0)
        continue;
      const std::uint32_t slotBlock =
          static_cast<std::uint32_t>((placed.slotOffset - qnx6::kFirstBlockOffset) / m_bs);
      if (m_moved.count(slotBlock) != 0)
        placed.slotOffset = qnx6::blockOffset(m_moved[slotBlock], m_bs) +
                            (placed.slotOffset - qnx6::kFirstBlockOffset) % m_bs;
    }
    m_layout.previousRootBlock = m_previousRoot;
    return true;
  }

private:
  bool fail(std::string why) {
    if (m_error)
      *m_error = std::move(why);
    return false;
  }

  std::uint8_t *block(std::uint32_t b) { return &m_image[qnx6::blockOffset(b, m_bs)]; }

  std::uint32_t otherHalf(std::uint32_t b) const { return b >= m_half ? b - m_half : b + m_half; }

  std::vector<std::uint8_t> readTree(const std::array<std::uint32_t, qnx6::kPointers> &pointers,
                                     std::uint32_t count) {
    std::vector<std::uint8_t> bytes(std::size_t{count} * m_bs);
    for (std::uint32_t i = 0; i < count; ++i)
      std::memcpy(&bytes[i * m_bs], block(pointers[i]), m_bs);
    return bytes;
  }

  void writeTree(const std::array<std::uint32_t, qnx6::kPointers> &pointers, std::uint32_t count,
                 const std::vector<std::uint8_t> &bytes) {
    for (std::uint32_t i = 0; i < count; ++i)
      std::memcpy(block(pointers[i]), &bytes[i * m_bs], m_bs);
  }

  void clearBit(std::uint32_t b) {
    m_bits[b >> 3] = static_cast<std::uint8_t>(m_bits[b >> 3] & ~(1u << (b & 7)));
  }

  // A block neither snapshot holds: free in the active bitmap, and not one
  // this sync frees, which the previous snapshot still reads.
  std::optional<std::uint32_t> freeBlock() const {
    for (std::uint32_t b = 2 * m_half; b < m_sb.numBlocks; ++b)
      if (!qnx6::bitmapInUse(m_bits.data(), b) && m_freed.count(b) == 0)
        return b;
    return std::nullopt;
  }

  qnx6::Inode inodeAt(std::uint32_t number) const {
    return qnx6::Inode::decode(&m_inodes[std::size_t{number - 1} * qnx6::kInodeSize], m_order);
  }
  void putInode(std::uint32_t number, const qnx6::Inode &inode) {
    inode.encode(&m_inodes[std::size_t{number - 1} * qnx6::kInodeSize], m_order);
  }

  bool removeOne(const std::string &path) {
    auto it = m_layout.entries.find(path);
    if (path.empty() || it == m_layout.entries.end() || it->second.slotOffset == 0)
      return fail("nothing to remove at " + path);
    const Placement placed = it->second;
    const std::size_t slash = path.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
    const Placement &parent = m_layout.entries.at(parentPath);
    if (m_previousRoot == 0)
      m_previousRoot = m_layout.entries.at("").blocks.at(0);
    qnx6::Inode inode = inodeAt(placed.inode);
    if ((inode.mode & qnx6::kTypeMask) == qnx6::kTypeDirectory)
      return fail("only files, links and FIFOs are removed here: " + path);
    const qnx6::Inode parentInode = inodeAt(parent.inode);
    if (parentInode.levels != 0)
      return fail("removal wants a parent directory of level 0: " + path);

    const std::uint64_t offset = placed.slotOffset - qnx6::kFirstBlockOffset;
    const std::uint32_t slotBlock = static_cast<std::uint32_t>(offset / m_bs);
    auto [dirBlock, added] = m_dirBlocks.try_emplace(slotBlock);
    if (added)
      dirBlock->second.assign(block(slotBlock), block(slotBlock) + m_bs);
    std::uint8_t *slotBytes = dirBlock->second.data() + offset % m_bs;
    qnx6::DirEntry slot = qnx6::DirEntry::decode(slotBytes, m_order);
    if (slot.inode != placed.inode)
      return fail("the slot of " + path + " names another inode");
    // The name and its length stay; a long name's record too, which real
    // disks do not show either way: it is left as it was.
    slot.inode = 0;
    slot.encode(slotBytes, m_order);
    m_touchedDirs[parent.inode] = parentPath;

    if (inode.links > 1) {
      --inode.links;
      putInode(placed.inode, inode);
    } else {
      std::memset(&m_inodes[std::size_t{placed.inode - 1} * qnx6::kInodeSize], 0, qnx6::kInodeSize);
      ++m_freedInodes;
      for (const std::vector<std::uint32_t> *list : {&placed.blocks, &placed.indirectBlocks})
        for (std::uint32_t b : *list) {
          clearBit(b);
          m_freed.insert(b);
        }
    }
    // Other names of its inode keep their placement.
    m_layout.entries.erase(it);
    return true;
  }

  std::vector<std::uint8_t> &m_image;
  Layout &m_layout;
  std::string *m_error;
  std::uint32_t m_bs;
  ByteOrder m_order;
  int m_active = 1;
  qnx6::Superblock m_sb;
  std::uint32_t m_bitmapBlocks = 0, m_inodeBlocks = 0, m_half = 0;
  std::vector<std::uint8_t> m_inodes, m_bits;
  std::map<std::uint32_t, std::vector<std::uint8_t>> m_dirBlocks; // by old block
  std::map<std::uint32_t, std::uint32_t> m_moved;
  std::map<std::uint32_t, std::string> m_touchedDirs; // inode number -> path
  std::set<std::uint32_t> m_freed;
  std::uint32_t m_freedInodes = 0;
  std::uint32_t m_previousRoot = 0;
};

} // namespace

bool removeEntries(std::vector<std::uint8_t> &image, Layout &layout,
                   const std::vector<std::string> &paths, std::uint32_t time, std::string *error) {
  Remover remover(image, layout, error);
  return remover.run(paths, time);
}

} // namespace qnx6img
