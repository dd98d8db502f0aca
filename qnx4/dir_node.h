// One file or directory of a loaded tree.
#pragma once

#include "qnx4/records.h"

namespace qnx4 {

struct DirNode {
  InodeEntry entry{};
  char name[kLinkNameLength + 1]{};
  DirNode *prev = nullptr;
  DirNode *next = nullptr;
  // Null while the node is not loaded (or it has no children).
  DirNode *firstChild = nullptr;
  DirNode *lastChild = nullptr;
  DirNode *parent = nullptr;

  DirNode() = default;
  // Releases the whole subtree; siblings and parent are not touched.
  ~DirNode();
  DirNode(const DirNode &) = delete;
  DirNode &operator=(const DirNode &) = delete;

  bool isDirectory() const { return (entry.mode & kModeDirectory) != 0; }
};

// Hangs chain (not null) under parent, after its existing children.
void appendChildren(DirNode *parent, DirNode *chain);

// Releases every node of an unattached chain, starting at head.
void releaseChain(DirNode *head);

} // namespace qnx4
