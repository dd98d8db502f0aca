#include "tools/qnx4img/image_builder.h"

#include <algorithm>

namespace qnx4img::damage {
namespace {

constexpr std::uint64_t kBlock = 512;

const Placement *find(const Layout &layout, const std::string &path) {
  auto it = layout.entries.find(path);
  return it == layout.entries.end() ? nullptr : &it->second;
}

std::uint64_t blockAt(std::uint32_t block) { return (std::uint64_t{block} - 1) * kBlock; }

std::uint64_t entryAt(const Placement &p) { return blockAt(p.entryBlock) + p.entrySlot * 64; }

bool put(std::vector<std::uint8_t> &image, std::uint64_t offset, const void *bytes, std::size_t n) {
  if (offset > image.size() || image.size() - offset < n)
    return false;
  const auto *b = static_cast<const std::uint8_t *>(bytes);
  std::copy(b, b + n, image.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

bool put16(std::vector<std::uint8_t> &image, std::uint64_t offset, std::uint16_t v) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  return put(image, offset, b, 2);
}

const Placement *withExtentBlock(const Layout &layout, const std::string &path, std::size_t index) {
  const Placement *p = find(layout, path);
  return p && index < p->extentBlocks.size() ? p : nullptr;
}

} // namespace

bool put32(std::vector<std::uint8_t> &image, std::uint64_t offset, std::uint32_t value) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i)
    b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return put(image, offset, b, 4);
}

bool breakExtentSignature(std::vector<std::uint8_t> &image, const Layout &layout,
                          const std::string &path, std::size_t index) {
  const Placement *p = withExtentBlock(layout, path, index);
  const std::uint8_t x = 'X';
  return p && put(image, blockAt(p->extentBlocks[index]) + 503, &x, 1);
}

bool setExtentBlockCount(std::vector<std::uint8_t> &image, const Layout &layout,
                         const std::string &path, std::uint8_t count, std::size_t index) {
  const Placement *p = withExtentBlock(layout, path, index);
  return p && put(image, blockAt(p->extentBlocks[index]) + 8, &count, 1);
}

bool loopExtentChain(std::vector<std::uint8_t> &image, const Layout &layout,
                     const std::string &path, std::size_t target) {
  const Placement *p = withExtentBlock(layout, path, target);
  return p && put32(image, blockAt(p->extentBlocks.back()), p->extentBlocks[target]);
}

bool setLinkIndex(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint8_t index) {
  const Placement *p = find(layout, path);
  return p && p->viaLink && put(image, blockAt(p->linkBlock) + p->linkSlot * 64 + 52, &index, 1);
}

bool setLinkBlock(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint32_t block) {
  const Placement *p = find(layout, path);
  return p && p->viaLink && put32(image, blockAt(p->linkBlock) + p->linkSlot * 64 + 48, block);
}

bool setLongNameBlock(std::vector<std::uint8_t> &image, const Layout &layout,
                      const std::string &path, std::uint32_t block) {
  const Placement *p = find(layout, path);
  return p && p->viaLink && put32(image, blockAt(p->linkBlock) + p->linkSlot * 64 + 53, block);
}

bool setRun(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
            std::size_t run, std::uint32_t firstBlock, std::uint32_t blockCount) {
  const Placement *p = find(layout, path);
  if (!p || run >= p->runs.size())
    return false;
  std::uint64_t at;
  if (run == 0) {
    at = entryAt(*p) + 20;
  } else {
    std::size_t per = layout.extentsPerBlock ? layout.extentsPerBlock : 60;
    std::size_t x = (run - 1) / per;
    if (x >= p->extentBlocks.size())
      return false;
    at = blockAt(p->extentBlocks[x]) + 16 + 8 * ((run - 1) % per);
  }
  return put32(image, at, firstBlock) && put32(image, at + 4, blockCount);
}

bool setSize(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
             std::uint32_t size) {
  const Placement *p = find(layout, path);
  return p && put32(image, entryAt(*p) + 16, size);
}

bool setLinkCount(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint16_t count) {
  const Placement *p = find(layout, path);
  return p && put16(image, entryAt(*p) + 56, count);
}

bool setMode(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
             std::uint16_t mode) {
  const Placement *p = find(layout, path);
  return p && put16(image, entryAt(*p) + 50, mode);
}

bool setBitmapBit(std::vector<std::uint8_t> &image, const Layout &layout, std::uint32_t block,
                  bool used) {
  if (block == 0 || block > layout.totalBlocks)
    return false;
  const std::uint64_t at = blockAt(3) + (block - 1) / 8;
  if (at >= image.size())
    return false;
  const auto bit = static_cast<std::uint8_t>(1u << ((block - 1) % 8));
  image[at] = static_cast<std::uint8_t>(used ? image[at] | bit : image[at] & ~bit);
  return true;
}

bool setParentLink(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                   std::uint32_t block, std::uint8_t index) {
  const Placement *p = find(layout, path);
  if (!p || path.empty() || p->runs.empty() || !p->viaLink)
    return false;
  const std::uint64_t slot = blockAt(p->runs[0].first) + 64;
  return put32(image, slot + 48, block) && put(image, slot + 52, &index, 1);
}

void truncateBlocks(std::vector<std::uint8_t> &image, std::uint32_t blocks) {
  if (std::uint64_t{blocks} * kBlock < image.size())
    image.resize(static_cast<std::size_t>(std::uint64_t{blocks} * kBlock));
}

} // namespace qnx4img::damage
