// Opening a SOURCE on the reader's tree, for the check and the mount; the
// other commands open it on the volume layer (volume_source.h).
#pragma once

#include "qnx4/dir_node.h"
#include "reader/qnx_reader.h"
#include "volume/qnx4_tree.h"

#include <string>

namespace cli {

struct Source {
  QNXReader reader;
  qnx4::DirNode root;
  std::string label; // as the user gave it
};

// "N:S": slot S of drive N. A file of that name is reached as "./N:S".
bool parsePartitionName(const std::string &text, int &drive, int &slot);

// "IMAGE@SECTOR": a filesystem starting at that sector of an image or disk.
bool parseSectorSource(const std::string &text, std::string &image, std::uint64_t &sector);

// Opens the source and loads the root entry; reports and returns false on
// failure.
bool openSource(const std::string &sourceArg, Source &source);

// What to tell the user about a directory at path that did not load whole;
// call it right after the load (it takes the system's text).
using volume::Loaded;
std::string loadProblem(Loaded loaded, const std::string &path);

inline bool isDirectory(const qnx4::DirNode *node) {
  return qnx4::kindOf(node->entry.mode) == qnx4::FileKind::Directory;
}

} // namespace cli
