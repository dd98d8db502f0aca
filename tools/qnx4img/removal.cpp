/*
 * Edits a built QNX4 image in memory the way file removal and later block reuse would leave it.
 * removeFile clears the status bits of a file's slots and frees its blocks in the bitmap but keeps
 * its layout entry, because reuseBlocks looks up the freed runs there. reuseBlocks then moves
 * another file into the first of those runs and updates its inode, the bitmap and the layout. Run
 * removeFile on a file before its blocks are reused.
 */
#include "tools/qnx4img/image_builder.h"

#include "qnx4/records.h"

#include <algorithm>
#include <cstring>

namespace qnx4img::removal {
namespace {

constexpr std::uint8_t kLiveBits = qnx4::kStatusUsed | qnx4::kStatusLink;

// Returns null for block 0, a slot number past the block or a slot that would run over the end of
// the image. The offset is computed in 64 bits, so large block numbers do not wrap.
std::uint8_t *slotBytes(std::vector<std::uint8_t> &image, std::uint32_t block, std::uint32_t slot) {
  const std::uint64_t offset = qnx4::blockOffset(block) + std::uint64_t{slot} * qnx4::kSlotSize;
  if (block == 0 || slot >= qnx4::kSlotsPerBlock || offset + qnx4::kSlotSize > image.size())
    return nullptr;
  return image.data() + offset;
}

// Stops at the first block the bitmap does not cover; bits set before that stay changed. A count
// of 0 succeeds.
bool markBlocks(std::vector<std::uint8_t> &image, const Layout &layout, std::uint32_t first,
                std::uint32_t count, bool used) {
  for (std::uint32_t b = first; b < first + count; ++b)
    if (!damage::setBitmapBit(image, layout, b, used))
      return false;
  return true;
}

void fail(std::string *error, const std::string &what) {
  if (error != nullptr)
    *error = what;
}

} // namespace

// The lookups and slot checks come before the first write, so those failures leave the image
// untouched. The bitmap failures at the end come after the slots were rewritten, and the caller
// should then discard the image.
bool removeFile(std::vector<std::uint8_t> &image, Layout &layout, const std::string &path,
                std::string *error) {
  auto it = layout.entries.find(path);
  if (it == layout.entries.end() || path.empty()) {
    fail(error, "no entry '" + path + "' to remove");
    return false;
  }
  const Placement &p = it->second;
  std::uint8_t *inodeSlot = slotBytes(image, p.entryBlock, p.entrySlot);
  if (inodeSlot == nullptr) {
    fail(error, "the entry of '" + path + "' lies outside the image");
    return false;
  }
  qnx4::InodeEntry inode = qnx4::decodeInodeEntry(inodeSlot);
  if (qnx4::kindOf(inode) == qnx4::FileKind::Directory) {
    fail(error, "'" + path + "' is a directory: only files are removed");
    return false;
  }
  // The name sits in a link slot apart from the inode. That slot is retired whether or not other
  // names remain.
  if (p.viaLink) {
    std::uint8_t *linkSlot = slotBytes(image, p.linkBlock, p.linkSlot);
    if (linkSlot == nullptr) {
      fail(error, "the link naming '" + path + "' lies outside the image");
      return false;
    }
    qnx4::LinkEntry link = qnx4::decodeLinkEntry(linkSlot);
    link.status = static_cast<std::uint8_t>(link.status & ~kLiveBits);
    qnx4::encodeLinkEntry(link, linkSlot);
  }
  // With a count of 3, this leaves 2 and returns early: the inode stays live and its blocks stay
  // allocated.
  if (inode.linkCount > 1) {
    // Another name still holds the file.
    --inode.linkCount;
    qnx4::encodeInodeEntry(inode, inodeSlot);
    return true;
  }
  // The last name is gone. Just the count and the status bits change, so size, times and extents
  // can still be read from the slot.
  inode.linkCount = 0;
  inode.status = static_cast<std::uint8_t>(inode.status & ~kLiveBits);
  qnx4::encodeInodeEntry(inode, inodeSlot);
  for (const auto &[first, count] : p.runs)
    if (!markBlocks(image, layout, first, count, false)) {
      fail(error, "a run of '" + path + "' lies outside the bitmap");
      return false;
    }
  for (std::uint32_t x : p.extentBlocks)
    if (!markBlocks(image, layout, x, 1, false)) {
      fail(error, "an extent block of '" + path + "' lies outside the bitmap");
      return false;
    }
  return true;
}

// Zeroes the whole link slot, where removeFile clears status bits and keeps the rest. The inode's
// link count is left alone. False means that the path is unknown, has no link slot or that the
// slot lies outside the image.
bool forgetLink(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path) {
  auto it = layout.entries.find(path);
  if (it == layout.entries.end() || !it->second.viaLink)
    return false;
  std::uint8_t *linkSlot = slotBytes(image, it->second.linkBlock, it->second.linkSlot);
  if (linkSlot == nullptr)
    return false;
  std::memset(linkSlot, 0, qnx4::kSlotSize);
  return true;
}

bool reuseBlocks(std::vector<std::uint8_t> &image, Layout &layout, const std::string &removed,
                 const std::string &later, std::string *error) {
  auto from = layout.entries.find(removed);
  auto to = layout.entries.find(later);
  // The moved file must be described by its inode alone: one run and no extent blocks, so that
  // rewriting firstExtent is enough.
  if (from == layout.entries.end() || to == layout.entries.end() || from->second.runs.empty() ||
      to->second.runs.size() != 1 || !to->second.extentBlocks.empty()) {
    fail(error, "'" + later + "' (one run) cannot move into the blocks of '" + removed + "'");
    return false;
  }
  const auto freed = from->second.runs.front();
  const auto old = to->second.runs.front();
  std::uint8_t *slot = slotBytes(image, to->second.entryBlock, to->second.entrySlot);
  if (slot == nullptr) {
    fail(error, "the entry of '" + later + "' lies outside the image");
    return false;
  }
  qnx4::InodeEntry inode = qnx4::decodeInodeEntry(slot);
  // Rounds up to whole blocks: with 512-byte blocks, 1025 bytes need 3. An empty file needs 0 and
  // is refused below, having nothing to move.
  const std::uint32_t needed = static_cast<std::uint32_t>(
      (std::uint64_t{inode.size} + qnx4::kBlockSize - 1) / qnx4::kBlockSize);
  if (needed == 0 || needed > freed.second) {
    fail(error, "'" + later + "' does not fit the first run of '" + removed + "'");
    return false;
  }
  // The offset of the block after a run is the run's end in bytes. Of the freed run, just the
  // needed blocks have to lie inside the image.
  if (qnx4::blockOffset(old.first + old.second) > image.size() ||
      qnx4::blockOffset(freed.first + needed) > image.size()) {
    fail(error, "the runs lie outside the image");
    return false;
  }
  // The data moves first: the runs may not overlap, as one of them is free.
  std::memmove(image.data() + qnx4::blockOffset(freed.first),
               image.data() + qnx4::blockOffset(old.first), std::size_t{needed} * qnx4::kBlockSize);
  inode.firstExtent = {freed.first, needed};
  qnx4::encodeInodeEntry(inode, slot);
  // The old run is freed in full, even where it was longer than needed. Freeing comes first, so a
  // block in both runs would end up marked as used.
  if (!markBlocks(image, layout, old.first, old.second, false) ||
      !markBlocks(image, layout, freed.first, needed, true)) {
    fail(error, "the runs lie outside the bitmap");
    return false;
  }
  // Later calls must find the file at its new place. The removed file's entry keeps its old runs.
  to->second.runs = {{freed.first, needed}};
  return true;
}

} // namespace qnx4img::removal
