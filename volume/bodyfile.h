// The Sleuth Kit's body file (3.x) of a volume, as its fls -m writes one:
// MD5|name|inode|mode_as_string|UID|GID|size|atime|mtime|ctime|crtime
// a line per live and removed entry, which its mactime turns into a timeline.
#pragma once

#include "volume/entry_walk.h"
#include "volume/volume.h"

#include <functional>
#include <string>
#include <vector>

namespace volume {

struct BodyOptions {
  bool md5 = false;   // the first column; "0" without
  std::string prefix; // before every name, as fls -m's mount point
};

// fls's mode string: the name's type, "/", then the entry's as ls shows it
// ("r/rrw-r--r--", "d/drwxr-xr-x", "l/lrwxrwxrwx").
std::string modeString(Kind kind, std::uint32_t mode);

// The line of one walked entry, without its line end. md5 is the digest or
// empty; target a symbolic link's target (fls shows "name -> target").
std::string bodyLine(const WalkedEntry &walked, const BodyOptions &options, const std::string &md5,
                     const std::string &target);

// Walks volume and hands each line to put; what the walk passed over, and
// files whose bytes could not be hashed, go to problems. Fails only when
// the root cannot be listed.
Status writeBodyFile(Volume &volume, const BodyOptions &options,
                     const std::function<void(const std::string &)> &put,
                     std::vector<Failure> &problems);

} // namespace volume
