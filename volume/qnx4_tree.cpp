/*
 * Loads and unloads the children of QNX4 directory nodes, sorts them for a walk and collects file
 * bytes in a string. A directory counts as loaded once firstChild is set, so loadDirectory must
 * come before ownDotEntries or sortedChildren, and unloadChildren makes the next load read again.
 */
#include "volume/qnx4_tree.h"

#include <algorithm>

namespace volume {

Loaded loadDirectory(QNXReader &reader, qnx4::DirNode *dir) {
  if (dir->firstChild != nullptr)
    return Loaded::Complete;
  // Cleared so that an error left by an earlier call is not taken for this read's.
  SetLastError(ERROR_SUCCESS);
  qnx4::DirNode *chain = reader.readDirectory(dir);
  const QNXReader::DirectoryLoad how = reader.lastDirectoryLoad();
  if (chain == nullptr) {
    switch (how) {
    case QNXReader::DirectoryLoad::Overlapping:
      return Loaded::Overlapping;
    case QNXReader::DirectoryLoad::FreeBlocks:
      return Loaded::FreeBlocks;
    case QNXReader::DirectoryLoad::TooLarge:
      return Loaded::TooLarge;
    default:
      return Loaded::Failed;
    }
  }
  qnx4::appendChildren(dir, chain);
  return how == QNXReader::DirectoryLoad::Incomplete ? Loaded::Incomplete : Loaded::Complete;
}

void unloadChildren(qnx4::DirNode *dir) {
  if (dir->firstChild != nullptr)
    qnx4::releaseChain(dir->firstChild);
  // Both ends are cleared: firstChild would point at released nodes, and loadDirectory would take
  // the directory as loaded.
  dir->firstChild = nullptr;
  dir->lastChild = nullptr;
}

DotEntries ownDotEntries(const qnx4::DirNode *dir) {
  DotEntries own;
  for (const qnx4::DirNode *child = dir->firstChild; child != nullptr; child = child->next) {
    if (qnx4::kindOf(child->entry.mode) != qnx4::FileKind::Directory)
      continue;
    if (own.self == nullptr && child->storedName == ".")
      own.self = child;
    else if (own.parent == nullptr && child->storedName == "..")
      own.parent = child;
  }
  return own;
}

std::vector<qnx4::DirNode *> sortedChildren(qnx4::DirNode *dir) {
  std::vector<qnx4::DirNode *> children;
  const DotEntries own = ownDotEntries(dir);
  for (qnx4::DirNode *child = dir->firstChild; child != nullptr; child = child->next)
    if (!own.isOwn(child))
      children.push_back(child);
  // Stable, so that equal display names stay in their on-disk order.
  std::stable_sort(children.begin(), children.end(),
                   [](const auto *a, const auto *b) { return a->displayName < b->displayName; });
  return children;
}

std::size_t StringTarget::write(const platform::WriteSpan *pieces, std::size_t count) {
  std::size_t taken = 0;
  for (std::size_t i = 0; i < count; ++i) {
    m_bytes.append(static_cast<const char *>(pieces[i].bytes), pieces[i].count);
    taken += pieces[i].count;
  }
  return taken;
}

} // namespace volume
