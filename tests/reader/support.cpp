/*
 * Replaces global operator new and delete so that tests can count live tree nodes, see the largest
 * allocation and make allocations fail, and adds helpers that load and inspect directories. The
 * replaced forms of new go through allocate and those of delete through release, which must agree
 * on the header in front of each block. The counters are atomics shared by the whole program. A
 * test that has set a failure point must lift it before it needs memory again.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front so that unsized deletes can tell a
// DirNode apart; only the count and the largest size are kept.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<std::int64_t> g_liveNodes{0};
std::atomic<std::size_t> g_largest{0};
// Allocations left before every one fails; negative: none fails.
std::atomic<std::int64_t> g_allocationsLeft{-1};

void *allocate(std::size_t size) {
  // Keeps the sum with the header from overflowing.
  if (size > PTRDIFF_MAX - kHeader)
    throw std::bad_alloc();
  // With 2 left, two calls succeed and the third finds 0 and throws. Storing 0 again matters,
  // because a counter left below zero would turn the failures off.
  if (g_allocationsLeft.load() >= 0 && g_allocationsLeft.fetch_sub(1) <= 0) {
    g_allocationsLeft = 0;
    throw std::bad_alloc();
  }
  void *block = std::malloc(size + kHeader);
  if (block == nullptr)
    throw std::bad_alloc();
  *static_cast<std::size_t *>(block) = size;
  if (size == sizeof(qnx4::DirNode))
    ++g_liveNodes;
  // A failed exchange reloads seen, so the loop ends once the stored maximum is at least size.
  std::size_t seen = g_largest.load();
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
  // The header is as long as the strictest basic alignment, so the caller's pointer stays aligned
  // as malloc's was.
  return static_cast<char *>(block) + kHeader;
}

void release(void *memory) {
  if (memory == nullptr)
    return;
  void *block = static_cast<char *>(memory) - kHeader;
  if (*static_cast<std::size_t *>(block) == sizeof(qnx4::DirNode))
    --g_liveNodes;
  std::free(block);
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    // The exception must be caught here, as leaving a noexcept function would end the program.
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void *memory) noexcept { release(memory); }
void operator delete[](void *memory) noexcept { release(memory); }
void operator delete(void *memory, std::size_t) noexcept { release(memory); }
void operator delete[](void *memory, std::size_t) noexcept { release(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { release(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { release(memory); }

namespace readertest {

std::int64_t liveNodes() { return g_liveNodes.load(); }
std::size_t largestAllocation() { return g_largest.load(); }
void resetLargestAllocation() { g_largest = 0; }
void failAllocationsAfter(std::int64_t count) { g_allocationsLeft = count; }
void stopFailingAllocations() { g_allocationsLeft = -1; }

qnx4::DirNode *load(QNXReader &reader, qnx4::DirNode *node) {
  qnx4::DirNode *chain = reader.readDirectory(node);
  if (chain != nullptr)
    qnx4::appendChildren(node, chain);
  return chain;
}

qnx4::DirNode *child(const qnx4::DirNode *parent, const std::string &name) {
  for (qnx4::DirNode *n = parent->firstChild; n != nullptr; n = n->next)
    if (name == n->name)
      return n;
  return nullptr;
}

std::vector<std::string> names(const qnx4::DirNode *head) {
  std::vector<std::string> result;
  for (; head != nullptr; head = head->next)
    result.emplace_back(head->name);
  return result;
}

std::size_t chainLength(const qnx4::DirNode *head) {
  std::size_t length = 0;
  const qnx4::DirNode *previous = nullptr;
  for (const qnx4::DirNode *n = head; n != nullptr; n = n->next) {
    // These checks do not stop the walk, so the length is still returned after a mismatch.
    EXPECT_EQ(n->prev, previous) << n->name;
    EXPECT_EQ(n->parent, nullptr) << n->name;
    EXPECT_EQ(n->firstChild, nullptr) << n->name;
    previous = n;
    ++length;
  }
  return length;
}

} // namespace readertest
