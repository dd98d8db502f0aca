// Opening a SOURCE and finding entries in it by path.
#pragma once

#include "qnx4/dir_node.h"
#include "reader/qnx_reader.h"
#include "volume/qnx4_tree.h"
#include "volume/volume.h"

#include <string>
#include <string_view>
#include <vector>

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

// Loads a directory's entries once; false when they cannot be read (the
// caller reports it).
bool loadChildren(QNXReader &reader, qnx4::DirNode *dir);
// The same, telling how (volume/qnx4_tree.h).
using volume::loadDirectory;
using volume::Loaded;
// What to tell the user about a directory at path that did not load whole;
// call it right after the load (it takes the system's text).
std::string loadProblem(Loaded loaded, const std::string &path);
using volume::isLoaded;
using volume::unloadChildren;

// A directory's own "." and "..", and its other entries in byte order of
// name: any later entry of such a name, or one that is no directory, is no
// entry a walk may take; it is reported and skipped.
using volume::DotEntries;
using volume::ownDotEntries;
using volume::sortedChildren;

// Reads a symbolic link's target (at most kMaxLinkTarget bytes); false with
// a reason in why.
using volume::kMaxLinkTarget;
bool readLinkTarget(Source &source, qnx4::DirNode *link, std::string &target, std::string &why);
bool readLinkTarget(QNXReader &reader, qnx4::DirNode *link, std::string &target, std::string &why);

struct Found {
  qnx4::DirNode *node = nullptr; // null: not found, error says why
  std::string path;              // "/a/b" ("/" for the root), in display names
  std::string rawPath;           // the same in stored bytes, escaped (rawName)
  std::string error;
};

// Walks from the root by names, "." and ".." taken as the path's own steps;
// symbolic links on the way are followed inside the image, the last one only
// when followLast. A step matches an entry's display name, else its stored
// bytes, else the 48-byte form of its link; a step that matches two entries
// is ambiguous and an error.
Found lookup(Source &source, const std::string &path, bool followLast);

// The path of a child of the directory at dirPath.
std::string childPath(const std::string &dirPath, const std::string &name);

// A stored name as ls --raw shows it: bytes outside printable ASCII, "\\"
// and "/" as \xNN.
std::string rawName(std::string_view stored);

// The note for an entry whose name came to the same text as an earlier
// sibling's: it is shown and written with a suffix of its own.
void noteSuffix(const qnx4::DirNode *node, const std::string &dirPath);

} // namespace cli
