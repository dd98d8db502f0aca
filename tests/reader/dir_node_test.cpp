// Tree nodes: hanging chains under a parent and releasing subtrees.
#include "qnx4/dir_node.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using qnx4::DirNode;
using readertest::liveNodes;

namespace {

// An unattached chain of n nodes named prefix0, prefix1, ...
DirNode *makeChain(int n, const std::string &prefix) {
  // The nodes are linked both ways but have no parent. The caller owns them until they are
  // appended or released, and n = 0 gives null.
  DirNode *head = nullptr;
  DirNode *last = nullptr;
  for (int i = 0; i < n; ++i) {
    auto *node = new DirNode;
    std::snprintf(node->name, sizeof node->name, "%s%d", prefix.c_str(), i);
    if (last == nullptr) {
      head = node;
    } else {
      last->next = node;
      node->prev = last;
    }
    last = node;
  }
  return head;
}

// Walks the chain forwards while checking each back link, so a break in either direction shows.
// After the loop, previous is the last node reached, which lastChild must match.
void expectChildren(const DirNode &parent, const std::vector<std::string> &expected) {
  EXPECT_EQ(readertest::names(parent.firstChild), expected);
  ASSERT_NE(parent.firstChild, nullptr);
  EXPECT_EQ(parent.firstChild->prev, nullptr);
  const DirNode *previous = nullptr;
  for (const DirNode *c = parent.firstChild; c != nullptr; c = c->next) {
    EXPECT_EQ(c->parent, &parent) << c->name;
    EXPECT_EQ(c->prev, previous) << c->name;
    previous = c;
  }
  EXPECT_EQ(parent.lastChild, previous);
}

TEST(DirNodes, ANewNodeIsEmpty) {
  DirNode node;
  EXPECT_EQ(node.name[0], '\0');
  EXPECT_EQ(node.prev, nullptr);
  EXPECT_EQ(node.next, nullptr);
  EXPECT_EQ(node.firstChild, nullptr);
  EXPECT_EQ(node.lastChild, nullptr);
  EXPECT_EQ(node.parent, nullptr);
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(&node.entry);
  // The count can only be 64 with a fully zeroed entry if the entry is also 64 bytes long, the
  // size of a slot on disk.
  EXPECT_EQ(std::count(bytes, bytes + sizeof node.entry, 0), 64);
  EXPECT_FALSE(node.isDirectory());
}

TEST(DirNodes, AppendToAParentWithoutChildren) {
  // The parent may live on the stack, but its children must come from new, because destroying a
  // node deletes them.
  DirNode parent;
  DirNode stray;
  DirNode *chain = makeChain(3, "a");
  chain->prev = &stray; // whatever it held, the first child has no prev
  qnx4::appendChildren(&parent, chain);
  EXPECT_EQ(parent.firstChild, chain);
  expectChildren(parent, {"a0", "a1", "a2"});
}

TEST(DirNodes, AppendAfterTheExistingChildren) {
  DirNode parent;
  qnx4::appendChildren(&parent, makeChain(2, "a"));
  // Remembered before the second append, which moves lastChild on to the end of the new chain.
  DirNode *oldLast = parent.lastChild;
  DirNode *chain = makeChain(2, "b");
  qnx4::appendChildren(&parent, chain);
  EXPECT_EQ(oldLast->next, chain);
  EXPECT_EQ(chain->prev, oldLast);
  expectChildren(parent, {"a0", "a1", "b0", "b1"});
}

TEST(DirNodes, ReleaseFreesTheWholeSubtreeAndNothingElse) {
  const std::int64_t before = liveNodes();
  auto *root = new DirNode;
  qnx4::appendChildren(root, makeChain(3, "d"));
  qnx4::appendChildren(root->firstChild, makeChain(2, "e"));
  qnx4::appendChildren(root->firstChild->firstChild, makeChain(4, "f"));
  qnx4::appendChildren(root->lastChild, makeChain(1, "g"));
  // The root, d0 to d2, e0 and e1 under d0, f0 to f3 under e0, and g0 under d2 make 11 nodes on
  // four levels.
  EXPECT_EQ(liveNodes() - before, 1 + 3 + 2 + 4 + 1);

  // A leaf goes alone; a node with children takes them along.
  DirNode *leaf = makeChain(1, "leaf");
  // The leaf raised the count to 12, and deleting it must bring back 11 with the tree untouched.
  delete leaf;
  EXPECT_EQ(liveNodes() - before, 11);
  delete root;
  EXPECT_EQ(liveNodes(), before);
}

TEST(DirNodes, ReleaseChainFreesEveryNodeOfAnUnattachedChain) {
  const std::int64_t before = liveNodes();
  DirNode *chain = makeChain(5, "c");
  // Hangs three nodes under c1, in the middle of the chain, so releasing has to free 5 + 3 = 8
  // nodes and not just the top row.
  qnx4::appendChildren(chain->next, makeChain(3, "x"));
  qnx4::releaseChain(chain);
  EXPECT_EQ(liveNodes(), before);
  // A null chain is accepted and does nothing, so callers can pass on the result of a failed read.
  qnx4::releaseChain(nullptr);
}

} // namespace
