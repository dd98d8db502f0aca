/*
 * Browses a partition image through QNXReader within the given limits and counts what it met.
 * walkImage opens the image, reads the root, then takes directories off a stack, hangs each chain
 * of children under its directory and copies the regular files among them to one shared output.
 * The stack holds plain pointers into the tree under root, so root has to outlive the loop.
 */
#include "fuzz/image_walk.h"

#include "reader/qnx_reader.h"

#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace imagewalk {
namespace {

using DirectoryKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// A directory is known by where its data lies, not by name or parent, so two entries with the same
// first extent and extent block count as one.
DirectoryKey keyOf(const qnx4::DirNode &node) {
  return {node.entry.firstExtent.firstBlock, node.entry.firstExtent.blockCount,
          node.entry.extentBlock};
}

bool isSelfOrParent(const qnx4::DirNode &node) {
  return std::strcmp(node.name, ".") == 0 || std::strcmp(node.name, "..") == 0;
}

// What the dialog's copy takes: the regular bit without the directory bit.
bool isRegularFile(const qnx4::DirNode &node) {
  return (node.entry.mode & qnx4::kModeRegular) != 0 &&
         (node.entry.mode & qnx4::kModeDirectory) == 0;
}

} // namespace

Summary walkImage(const char *imagePath, HANDLE out, const Limits &limits) {
  Summary summary;
  QNXReader reader;
  summary.openResult = reader.openImage(imagePath);
  if (summary.openResult != 0)
    return summary;

  auto root = std::make_unique<qnx4::DirNode>();
  summary.rootResult = reader.readRoot(root.get());
  if (summary.rootResult != 0)
    return summary;

  std::set<DirectoryKey> visited;
  std::vector<std::pair<qnx4::DirNode *, int>> pending{{root.get(), 0}};
  visited.insert(keyOf(*root));
  // Only directories that load count towards the limit; one that fails stays in visited and is not
  // tried again.
  while (!pending.empty() && summary.directoriesLoaded < limits.maxDirectories) {
    auto [dir, depth] = pending.back();
    pending.pop_back();
    qnx4::DirNode *chain = reader.readDirectory(dir);
    if (chain == nullptr)
      continue;
    qnx4::appendChildren(dir, chain);
    ++summary.directoriesLoaded;
    if (dir == root.get())
      summary.rootLoaded = true;
    for (qnx4::DirNode *child = dir->firstChild; child != nullptr; child = child->next) {
      ++summary.nodes;
      if (child->isDirectory()) {
        // The depth test comes first, so a directory met too deep is not marked visited and can
        // still be loaded when met higher up. With maxDepth 16 and the root at 0, the deepest one
        // loaded is at 15.
        if (depth + 1 < limits.maxDepth && !isSelfOrParent(*child) &&
            visited.insert(keyOf(*child)).second)
          pending.emplace_back(child, depth + 1);
      } else if (isRegularFile(*child) &&
                 summary.filesCopied + summary.copyFailures < limits.maxFiles) {
        // Every copy starts at the output's beginning, as a fresh file would.
        seekFile(out, 0, 0, FILE_BEGIN);
        if (reader.copyFile(child, out, nullptr) < 0)
          ++summary.copyFailures;
        else
          ++summary.filesCopied;
        // The command line's bulk copy of the same file, over the same walk.
        seekFile(out, 0, 0, FILE_BEGIN);
        HandleTarget target(out);
        reader.extractFile(child, target, nullptr);
      }
    }
  }
  return summary;
}

HANDLE discardOutput() {
  static HANDLE out = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return out;
}

} // namespace imagewalk
