// One file or directory of a loaded tree.
#pragma once

#include "qnx4/records.h"

#include <cstdint>
#include <string>

namespace qnx4 {

struct DirNode {
  InodeEntry entry{};
  char name[kLinkNameLength + 1]{};
  // Where the inode entry lies (block, slot 0..7): the same for every name
  // of a hard-linked file, so it identifies the file. 0 when not known.
  std::uint32_t inodeBlock = 0;
  std::uint8_t inodeIndex = 0;
  // The entry's name as stored: every byte up to the NUL, from the slot's
  // field or, for a name past 48 bytes, from its long-name record.
  std::string storedName;
  // The link's 48-byte form when storedName came from a long-name record.
  std::string shortName;
  // What front ends show (qnx4/names.h): storedName decoded, unique in its
  // directory through a "~N" suffix (nameSuffix, 0 when none).
  std::string displayName;
  std::uint32_t nameSuffix = 0;
  // Block of the link's long-name record; 0 when it has none.
  std::uint32_t longNameBlock = 0;
  // A link entry whose inode slot (inodeBlock, inodeIndex) holds no live
  // inode entry: empty, another link entry, or one with no links. Kept so
  // that front ends can name it; entry is all zero.
  bool danglingLink = false;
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

  // The dialog's and the reader's own test, by the one bit: a block device,
  // whose type holds that bit, is read as a directory there. The CLI and the
  // volume layer go by kindOf.
  bool isDirectory() const { return (entry.mode & kModeDirectory) != 0; }
};

// Hangs chain (not null) under parent, after its existing children.
void appendChildren(DirNode *parent, DirNode *chain);

// Releases every node of an unattached chain, starting at head.
void releaseChain(DirNode *head);

} // namespace qnx4
