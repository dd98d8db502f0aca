// The folder the QNX6 command tests build their images from: every shape
// the reader tells apart.
#pragma once

#include "support.h"
#include "tools/qnx6img/image_builder.h"

#include <cstdint>
#include <string>

namespace clitest {

extern const std::string kShortest27; // the longest short name
extern const std::string kLong28;     // the shortest long one
extern const std::string kLong200;
extern const std::string kNonAscii; // UTF-8 bytes past ASCII

std::string pattern(std::size_t size, std::uint32_t seed);
void writeHostFile(const fs::path &path, const std::string &data, fs::perms perms,
                   std::uint32_t mtime);
void makeQnx6SourceTree(const fs::path &root);

} // namespace clitest

namespace clitest {

// An image whose files were removed as QNX 6 removes them, in two syncs:
// early.txt first, then gone.bin (indirect levels, blocks apart),
// d/<kLong28> and again (a second name of keep.txt). The previous snapshot
// is the tree after the first sync.
struct Qnx6Removals {
  std::string gone = pattern(40000, 3);
  std::string longOne = "a long name's bytes";
  std::string keep = "kept";
};
// before: where each entry lay in the tree that is now the previous
// snapshot, for tests that damage it.
void buildQnx6Removals(const std::string &image, std::uint32_t blockSize, bool bigEndian,
                       const Qnx6Removals &data = {}, qnx6img::Layout *before = nullptr);

} // namespace clitest
