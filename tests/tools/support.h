// Decodes built images with the records alone, independent of the reader.
#pragma once

#include "qnx4/records.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace buildertest {

struct Slot {
  std::string name;  // the slot's own name (link name for a link)
  bool link = false; // the slot is a link entry
  qnx4::LinkEntry asLink{};
  qnx4::InodeEntry inode{}; // the slot itself, or the entry a link points at
  std::uint32_t block = 0;  // where the slot lies
  std::uint32_t index = 0;
};

class Image {
public:
  explicit Image(const std::vector<std::uint8_t> &bytes) : bytes_(bytes) {}

  // Block n (1-based); throws when it is not inside the image.
  const std::uint8_t *block(std::uint32_t n) const;
  qnx4::InodeEntry inodeAt(std::uint32_t block, std::uint32_t index) const;
  qnx4::InodeEntry root() const { return inodeAt(2, 0); }
  // All runs of an entry: its first extent, then its extent blocks' extents.
  std::vector<qnx4::Extent> runs(const qnx4::InodeEntry &e) const;
  std::vector<std::uint32_t> extentBlocks(const qnx4::InodeEntry &e) const;
  // Every used slot of a directory, in disk order.
  std::vector<Slot> list(const qnx4::InodeEntry &dir) const;
  // The name in a link's long-name record; empty when it has none.
  std::string longName(const Slot &s) const;
  // The slot naming path ('/'-separated, from the root; long names whole).
  Slot find(const std::string &path) const;
  std::string data(const qnx4::InodeEntry &e) const;
  bool blockUsed(std::uint32_t n) const;

private:
  const std::vector<std::uint8_t> &bytes_;
};

std::string nameOf(const char *field, std::size_t size);

} // namespace buildertest
