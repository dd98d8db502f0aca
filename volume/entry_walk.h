// Every entry of a volume from its root down, live and removed, through the
// volume API alone: what the timeline, the hashes, the listings of removed
// entries and their recovery stand on.
#pragma once

#include "volume/volume.h"

#include <string>
#include <vector>

namespace volume {

// The folder that orphans are listed under: entries no name reaches.
constexpr const char *kOrphanFolder = "/$OrphanFiles";

// What tells an entry's inode apart from others: its id, or for a format
// that gives none its inode address.
std::string entryKey(const Entry &entry);

struct WalkedEntry {
  std::string path; // "/a/b" in display names, from the root
  Entry entry;
};

struct WalkOptions {
  // Removed entries beside the live ones, and the orphans under
  // kOrphanFolder, each with its recovery weighed.
  bool removed = false;
  // Only below this directory (a path as lookup() takes it); "/" for all.
  std::string under = "/";
};

struct Walked {
  // Depth first; in each directory its live entries in on-disk order, then
  // its removed ones, then what is below each subdirectory. The root itself
  // is not among them.
  std::vector<WalkedEntry> entries;
  // Directories that could not be listed, and other things the walk passed
  // over: said to the user, not the end of the walk.
  std::vector<Failure> problems;
};

// Fails only when the starting directory cannot be listed. Removed
// directories are listed, not entered.
Result<Walked> walkEntries(Volume &volume, const WalkOptions &options);

// The live entry at path ("/" the root), links inside followed except the
// last; names are display names, else stored bytes.
Result<Entry> lookup(Volume &volume, const std::string &path);

// The blocks in use, by the bitmap and by live files, against which a
// removed entry is weighed.
class BlockUse {
public:
  // live: the entries a walk found; each file's runs are taken once.
  static Result<BlockUse> of(Volume &volume, const std::vector<WalkedEntry> &live);
  // Free, Reallocated or Unrecoverable for a removed entry at path.
  Recovery weigh(Volume &volume, const Entry &entry, const std::string &path) const;
  bool inUse(const Run &run) const;

private:
  Bitmap m_bitmap;
  std::vector<Run> m_live; // sorted, merged
};

// Whether text ("@4:7", "4-7", "@4-7") is the address of id ("4:7"): the
// '@' is optional and any separator stands for any other, as the body
// file writes ids with dashes.
bool isAddressOf(const std::string &text, const std::string &id);

// The removed entries at path ("/a/gone.txt", "/$OrphanFiles/x") or at an
// address ("@BLOCK:SLOT"), from a walk with removed entries: removed names
// may repeat in a folder.
Result<std::vector<WalkedEntry>> findRemoved(Volume &volume, const std::string &pathOrAddress);

// The words the Sleuth Kit's fls uses: "(deleted)", "(deleted-realloc)";
// empty for a live entry.
const char *recoveryMark(Recovery recovery);

} // namespace volume
