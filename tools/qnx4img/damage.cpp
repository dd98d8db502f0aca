/*
 * Damages a built image in place, so that a test can meet one chosen fault at a time. Patches of a
 * file look its path up in the Layout made with the image, take the block and slot from its
 * Placement, and pass a small change to a helper that rewrites that one record. A patch that
 * returns false has left the image as it was. The layout is only read, so it goes on describing
 * the image as built, and several patches can follow one another. Values are written without
 * asking whether they make sense, since senseless ones are the purpose.
 */
#include "tools/qnx4img/image_builder.h"

#include "qnx4/records.h"

#include <algorithm>

namespace qnx4img::damage {
namespace {

// Keys are paths without a leading slash, such as "docs/big.bin", and "" for the root. The result
// points into the layout and is null for a path it does not hold.
const Placement *find(const Layout &layout, const std::string &path) {
  auto it = layout.entries.find(path);
  return it == layout.entries.end() ? nullptr : &it->second;
}

// The bytes of a record at offset, when the image holds all of them.
std::uint8_t *recordAt(std::vector<std::uint8_t> &image, std::uint64_t offset, std::size_t size) {
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. In 1024 bytes a record of 64 fits at 960 but not at 961.
  if (offset > image.size() || image.size() - offset < size)
    return nullptr;
  return image.data() + offset;
}

// The slot is widened before the multiplication, so the offset is computed in 64 bits.
std::uint64_t slotOffset(std::uint32_t block, std::uint32_t slot) {
  return qnx4::blockOffset(block) + std::uint64_t{slot} * qnx4::kSlotSize;
}

// Each patch decodes the record, changes it and encodes it back, so that
// only the field changed differs.
template <typename Change>
bool patchInode(std::vector<std::uint8_t> &image, std::uint32_t block, std::uint32_t slot,
                Change change) {
  std::uint8_t *bytes = recordAt(image, slotOffset(block, slot), qnx4::kSlotSize);
  if (bytes == nullptr)
    return false;
  qnx4::InodeEntry entry = qnx4::decodeInodeEntry(bytes);
  change(entry);
  qnx4::encodeInodeEntry(entry, bytes);
  return true;
}

// Inode and link entries share the same slots, and nothing here checks which kind a slot holds;
// the caller must know it from the Placement.
template <typename Change>
bool patchLink(std::vector<std::uint8_t> &image, std::uint32_t block, std::uint32_t slot,
               Change change) {
  std::uint8_t *bytes = recordAt(image, slotOffset(block, slot), qnx4::kSlotSize);
  if (bytes == nullptr)
    return false;
  qnx4::LinkEntry link = qnx4::decodeLinkEntry(bytes);
  change(link);
  qnx4::encodeLinkEntry(link, bytes);
  return true;
}

template <typename Change>
bool patchExtentBlock(std::vector<std::uint8_t> &image, std::uint32_t block, Change change) {
  std::uint8_t *bytes = recordAt(image, qnx4::blockOffset(block), qnx4::kBlockSize);
  if (bytes == nullptr)
    return false;
  qnx4::ExtentBlock x = qnx4::decodeExtentBlock(bytes);
  change(x);
  qnx4::encodeExtentBlock(x, bytes);
  return true;
}

template <typename Change>
bool patchEntry(std::vector<std::uint8_t> &image, const Placement &p, Change change) {
  return patchInode(image, p.entryBlock, p.entrySlot, change);
}

// A file whose name is not held in a link entry has nothing to patch: viaLink is tested first and
// the answer is false.
template <typename Change>
bool patchLinkOf(std::vector<std::uint8_t> &image, const Placement &p, Change change) {
  return p.viaLink && patchLink(image, p.linkBlock, p.linkSlot, change);
}

// Null for an unknown path and for an index past the chain alike, so callers may use
// extentBlocks[index] as soon as they have a pointer.
const Placement *withExtentBlock(const Layout &layout, const std::string &path, std::size_t index) {
  const Placement *p = find(layout, path);
  return p && index < p->extentBlocks.size() ? p : nullptr;
}

} // namespace

bool put32(std::vector<std::uint8_t> &image, std::uint64_t offset, std::uint32_t value) {
  std::uint8_t *bytes = recordAt(image, offset, 4);
  if (bytes == nullptr)
    return false;
  // Lowest byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

// Only the last byte of the signature changes, so a reader has to compare all of it to notice.
bool breakExtentSignature(std::vector<std::uint8_t> &image, const Layout &layout,
                          const std::string &path, std::size_t index) {
  const Placement *p = withExtentBlock(layout, path, index);
  return p && patchExtentBlock(image, p->extentBlocks[index], [](qnx4::ExtentBlock &x) {
           x.signature[sizeof x.signature - 1] = 'X';
         });
}

// The count may be larger than the number of extents a block can hold; the extents themselves stay
// untouched.
bool setExtentBlockCount(std::vector<std::uint8_t> &image, const Layout &layout,
                         const std::string &path, std::uint8_t count, std::size_t index) {
  const Placement *p = withExtentBlock(layout, path, index);
  return p && patchExtentBlock(image, p->extentBlocks[index],
                               [count](qnx4::ExtentBlock &x) { x.count = count; });
}

// Points the last extent block back at an earlier one: in a chain of 10 with target 0, the tenth
// leads to the first again. With the last index as target the block points at itself.
bool loopExtentChain(std::vector<std::uint8_t> &image, const Layout &layout,
                     const std::string &path, std::size_t target) {
  const Placement *p = withExtentBlock(layout, path, target);
  return p && patchExtentBlock(image, p->extentBlocks.back(), [&](qnx4::ExtentBlock &x) {
           x.nextBlock = p->extentBlocks[target];
         });
}

// Changes which slot of the inode's block the name leads to; setLinkBlock changes the block and
// keeps the slot.
bool setLinkIndex(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint8_t index) {
  const Placement *p = find(layout, path);
  return p && patchLinkOf(image, *p, [index](qnx4::LinkEntry &l) { l.inodeIndex = index; });
}

bool setLinkBlock(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint32_t block) {
  const Placement *p = find(layout, path);
  return p && patchLinkOf(image, *p, [block](qnx4::LinkEntry &l) { l.inodeBlock = block; });
}

bool setLongNameBlock(std::vector<std::uint8_t> &image, const Layout &layout,
                      const std::string &path, std::uint32_t block) {
  const Placement *p = find(layout, path);
  return p &&
         patchLinkOf(image, *p, [block](qnx4::LinkEntry &l) { qnx4::setLongNameBlock(l, block); });
}

// Run 0 lives in the inode entry and the later ones in the extent blocks. With 4 extents a block,
// run 7 gives (7 - 1) / 4 = 1 and (7 - 1) % 4 = 2: the third extent of the second extent block.
bool setRun(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
            std::size_t run, std::uint32_t firstBlock, std::uint32_t blockCount) {
  const Placement *p = find(layout, path);
  if (!p || run >= p->runs.size())
    return false;
  const qnx4::Extent extent{firstBlock, blockCount};
  if (run == 0)
    return patchEntry(image, *p, [&](qnx4::InodeEntry &e) { e.firstExtent = extent; });
  // A layout value of 0 stands for the format's maximum. The number must be the one the image was
  // built with, or the wrong extent would be replaced.
  std::size_t per = layout.extentsPerBlock ? layout.extentsPerBlock : qnx4::kMaxExtentsPerBlock;
  std::size_t x = (run - 1) / per;
  if (x >= p->extentBlocks.size())
    return false;
  return patchExtentBlock(image, p->extentBlocks[x],
                          [&](qnx4::ExtentBlock &b) { b.extents[(run - 1) % per] = extent; });
}

// The runs are not adjusted, so the size can be made to disagree with the blocks the file has.
bool setSize(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
             std::uint32_t size) {
  const Placement *p = find(layout, path);
  return p && patchEntry(image, *p, [size](qnx4::InodeEntry &e) { e.size = size; });
}

bool setLinkCount(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint16_t count) {
  const Placement *p = find(layout, path);
  return p && patchEntry(image, *p, [count](qnx4::InodeEntry &e) { e.linkCount = count; });
}

// Replaces the whole mode, type bits included, so a caller who wants to keep the file's type must
// pass it along.
bool setMode(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
             std::uint16_t mode) {
  const Placement *p = find(layout, path);
  return p && patchEntry(image, *p, [mode](qnx4::InodeEntry &e) { e.mode = mode; });
}

bool setBitmapBit(std::vector<std::uint8_t> &image, const Layout &layout, std::uint32_t block,
                  bool used) {
  // Blocks are counted from 1, so 0 has no bit and totalBlocks is the last one that has.
  if (block == 0 || block > layout.totalBlocks)
    return false;
  const std::uint64_t bitmap = qnx4::blockOffset(qnx4::kBitmapFirstBlock);
  // The image may have been cut shorter than its layout says, so the byte that holds the bit is
  // checked against the real size.
  if (bitmap + qnx4::bitmapByteOf(block) >= image.size())
    return false;
  qnx4::markInUse(image.data() + bitmap, block, used);
  return true;
}

// Rewrites the ".." entry in the first block of the directory at path. The root, an entry without
// runs and one not reached through a link entry are refused.
bool setParentLink(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                   std::uint32_t block, std::uint8_t index) {
  const Placement *p = find(layout, path);
  if (!p || path.empty() || p->runs.empty() || !p->viaLink)
    return false;
  return patchLink(image, p->runs[0].first, qnx4::kDotDotSlot, [&](qnx4::LinkEntry &l) {
    l.inodeBlock = block;
    l.inodeIndex = index;
  });
}

// Only ever shortens: 3 blocks cut the image to 1536 bytes, and a count at or above its present
// size changes nothing. The product is formed in 64 bits so that a large count cannot wrap to a
// small size.
void truncateBlocks(std::vector<std::uint8_t> &image, std::uint32_t blocks) {
  if (std::uint64_t{blocks} * qnx4::kBlockSize < image.size())
    image.resize(static_cast<std::size_t>(std::uint64_t{blocks} * qnx4::kBlockSize));
}

} // namespace qnx4img::damage
