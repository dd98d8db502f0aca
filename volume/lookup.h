// Finding entries by path, and the listings a walk reads on its way.
#pragma once

#include "volume/volume.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace volume {

// The listings of the directories a command has read, each read once and
// kept until forgotten, so that a walk that passes a directory again (a
// path's "..", a link back) does not read its blocks twice.
class Listings {
public:
  explicit Listings(Volume &volume) : m_volume(volume) {}
  Volume &volume() { return m_volume; }
  // dir's listing. One read now tells what was lost; one kept from before
  // tells nothing lost (whoever read it has said so). A failure is not kept.
  Result<Listing> of(const Entry &dir, const std::string &path);
  // Drops a kept listing, to keep a long walk's memory to its current path.
  void forget(const Entry &dir);

private:
  Volume &m_volume;
  std::map<std::uint64_t, std::vector<Entry>> m_kept;
};

// Why a path found nothing.
enum class Miss {
  None,
  NotADirectory,      // a step below something that is no directory (at)
  NotADirectoryAtEnd, // a trailing "/" after something that is no directory (at)
  Unlisted,           // a directory on the way could not be listed (at, failure)
  NoSuchEntry,        // no entry of that name (at; failure: what its directory lost)
  Ambiguous,          // the step names more than one entry (at, names)
  TooManyLinks,       // symbolic links followed past the limit (at)
  UnreadableLink,     // a link's target could not be read (at, failure)
  LinkHoldsNul,       // a link's target holds a NUL byte (at)
};

struct Found {
  std::optional<Entry> entry; // unset: not found, miss says why
  bool isRoot = false;        // the root, which has no name of its own
  std::string path;           // "/a/b" ("/" for the root), in display names
  std::string rawPath;        // the same in stored bytes, escaped (rawName)
  Miss miss = Miss::None;
  std::string at;                 // the path the miss is about, in display names
  std::vector<std::string> names; // Ambiguous: the display names it matches
  std::optional<Failure> failure;
};

// Symbolic links followed in one lookup at most, as Linux does.
constexpr int kMaxLinkHops = 40;

// Walks from the root by names, "." and ".." taken as the path's own steps;
// symbolic links on the way are followed inside the volume, the last one
// only when followLast. A step matches an entry's display name, else its
// stored bytes, else its other name; a step that matches two entries is
// ambiguous.
Found lookup(Listings &listings, const std::string &path, bool followLast);

} // namespace volume
