// What the reader tests add to the shared test support: a count of live
// tree nodes and helpers over loaded directories.
#pragma once

#include "qnx4/dir_node.h"
#include "reader/qnx_reader.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace readertest {

// DirNode objects currently allocated (counted by the test program's
// operator new and delete).
std::int64_t liveNodes();
// Largest single allocation since the last reset.
std::size_t largestAllocation();
void resetLargestAllocation();
// From now, count allocations succeed and every later one fails (throws, or
// gives null for nothrow new) until stopFailingAllocations.
void failAllocationsAfter(std::int64_t count);
void stopFailingAllocations();

// The children of node, read and attached; null when readDirectory gives none.
qnx4::DirNode *load(QNXReader &reader, qnx4::DirNode *node);
qnx4::DirNode *child(const qnx4::DirNode *parent, const std::string &name);
std::vector<std::string> names(const qnx4::DirNode *head);
// Length of an unattached chain, checking its prev links and null parents.
std::size_t chainLength(const qnx4::DirNode *head);

// Byte offset of block n's slot i.
inline std::size_t slotOffset(std::uint32_t block, std::uint32_t slot) {
  return (static_cast<std::size_t>(block) - 1) * 512 + slot * 64;
}

} // namespace readertest
