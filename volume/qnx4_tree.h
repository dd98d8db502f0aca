// Loading a QNX4 tree through the reader, for the walks that keep one:
// a directory's entries once, its own "." and "..", a file's bytes into
// memory.
#pragma once

#include "qnx4/dir_node.h"
#include "reader/extract_target.h"
#include "reader/qnx_reader.h"

#include <string>
#include <vector>

namespace volume {

// Loads a directory's entries once, telling how: Complete also when it was
// loaded already (whoever loaded it has reported how that went).
// FreeBlocks and TooLarge are damage found before the directory is read:
// the bitmap marks blocks of it free, or its runs pass
// QNXReader::kMaxDirectoryBlocks.
enum class Loaded { Complete, Incomplete, Failed, Overlapping, FreeBlocks, TooLarge };
Loaded loadDirectory(QNXReader &reader, qnx4::DirNode *dir);
inline bool isLoaded(Loaded loaded) {
  return loaded == Loaded::Complete || loaded == Loaded::Incomplete;
}
// Forgets them again, to keep a long walk's memory to the current path.
void unloadChildren(qnx4::DirNode *dir);

// A loaded directory's own "." and "..": the first entry of each name (null
// when there is none). Any later entry of such a name, or one that is no
// directory, is no entry a walk may take.
struct DotEntries {
  const qnx4::DirNode *self = nullptr;
  const qnx4::DirNode *parent = nullptr;
  bool isOwn(const qnx4::DirNode *child) const { return child == self || child == parent; }
};
DotEntries ownDotEntries(const qnx4::DirNode *dir);

// A loaded directory's entries without its own "." and "..", in byte order
// of name.
std::vector<qnx4::DirNode *> sortedChildren(qnx4::DirNode *dir);

// A file's bytes into memory, piece by piece as the reader hands them over.
class StringTarget final : public ExtractTarget {
public:
  explicit StringTarget(std::string &bytes) : m_bytes(bytes) {}
  std::size_t write(const platform::WriteSpan *pieces, std::size_t count) override;

private:
  std::string &m_bytes;
};

} // namespace volume
