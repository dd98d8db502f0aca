/*
 * Alters single structures of a finished QNX6 image in memory, finding them through the Layout
 * that the build filled in. The edit functions share one path: look up the place, check that it
 * lies inside the image, decode, let the callback change the record, and encode it back. A false
 * result means that nothing was written.
 */
#include "tools/qnx6img/image_builder.h"

namespace qnx6img::damage {
namespace {

// Subtracting instead of adding avoids overflow, and the first test keeps the difference from
// going below zero. In a 100-byte image, offset 90 with length 20 fails, as 20 > 10.
bool fits(const std::vector<std::uint8_t> &image, std::uint64_t offset, std::uint64_t length) {
  return offset <= image.size() && length <= image.size() - offset;
}

// The pointer leads into layout and is valid while that entry exists.
const Placement *placed(const Layout &layout, const std::string &path) {
  auto it = layout.entries.find(path);
  return it == layout.entries.end() ? nullptr : &it->second;
}

} // namespace

bool editSuperblock(std::vector<std::uint8_t> &image, const Layout &layout, int which,
                    const std::function<void(qnx6::Superblock &)> &edit, bool keepChecksum) {
  if (which < 0 || which > 1)
    return false;
  const std::uint64_t at = layout.superblockOffset[which];
  if (!fits(image, at, qnx6::kSuperblockSize))
    return false;
  std::optional<qnx6::Superblock> sb = qnx6::Superblock::decode(&image[at]);
  if (!sb)
    return false;
  // Taken before the edit, so keepChecksum can put the old value back over what encode wrote. It
  // is stored in the byte order that the record has after the edit.
  const std::uint32_t checksum = sb->checksum;
  edit(*sb);
  sb->encode(&image[at]);
  if (keepChecksum)
    qnx6::put32(&image[at + qnx6::Superblock::kChecksumOffset], checksum, sb->order);
  return true;
}

bool breakSuperblockChecksum(std::vector<std::uint8_t> &image, const Layout &layout, int which) {
  if (which < 0 || which > 1 || !fits(image, layout.superblockOffset[which], qnx6::kSuperblockSize))
    return false;
  // Flipping one bit changes the stored value whatever it was; a second call restores it.
  image[layout.superblockOffset[which] + qnx6::Superblock::kChecksumOffset] ^= 0x01;
  return true;
}

bool editInode(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
               const std::function<void(qnx6::Inode &)> &edit) {
  const Placement *p = placed(layout, path);
  if (p == nullptr || !fits(image, p->inodeOffset, qnx6::kInodeSize))
    return false;
  qnx6::Inode inode = qnx6::Inode::decode(&image[p->inodeOffset], layout.order);
  edit(inode);
  inode.encode(&image[p->inodeOffset], layout.order);
  return true;
}

bool editSlot(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
              const std::function<void(qnx6::DirEntry &)> &edit) {
  const Placement *p = placed(layout, path);
  // Offset 0 means that the entry has no directory slot, as with the root, for which the builder
  // records none.
  if (p == nullptr || p->slotOffset == 0 || !fits(image, p->slotOffset, qnx6::kDirEntrySize))
    return false;
  qnx6::DirEntry slot = qnx6::DirEntry::decode(&image[p->slotOffset], layout.order);
  edit(slot);
  slot.encode(&image[p->slotOffset], layout.order);
  return true;
}

bool setIndirectPointer(std::vector<std::uint8_t> &image, const Layout &layout,
                        const std::string &path, std::size_t index, std::size_t slot,
                        std::uint32_t value) {
  const Placement *p = placed(layout, path);
  // index counts the path's indirect blocks in allocation order, a parent ahead of the blocks
  // below it; slot is the pointer's position inside that block.
  if (p == nullptr || index >= p->indirectBlocks.size() ||
      slot >= qnx6::pointersPerBlock(layout.blockSize))
    return false;
  const std::uint64_t at = qnx6::blockOffset(p->indirectBlocks[index], layout.blockSize);
  if (!fits(image, at, layout.blockSize))
    return false;
  qnx6::putIndirectPointer(&image[at], slot, value, layout.order);
  return true;
}

} // namespace qnx6img::damage
