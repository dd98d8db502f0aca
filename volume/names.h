// Rules on entry names that hold for every format: which a walk takes,
// which cannot be shown as a path, the name a copy gets on this side.
#pragma once

#include "volume/volume.h"

#include <string>
#include <string_view>
#include <vector>

namespace volume {

// "." and "..", which every directory holds.
bool isDotName(std::string_view name);

// Why an entry cannot be shown as a path of its own (a "/" would make
// another path, a dot name another entry), or nullptr when it can.
const char *unshowableReason(const Entry &entry);

// Gives each of a directory's entries its displayName, the stored name as
// shown, unique among them through a "~N" suffix (nameSuffix) for a name
// that comes to the same text as an earlier one: for a format's list.
void assignDisplayNames(std::vector<Entry> &entries);

// The name a copy of entry gets on this side: its decoded stored name and
// the suffix that keeps it apart from its siblings.
std::string hostName(const Entry &entry);

// A stored name as ls --raw shows it: bytes outside printable ASCII, "\\"
// and "/" as \xNN.
std::string rawName(std::string_view stored);

// The path of a child of the directory at dirPath.
std::string childPath(const std::string &dirPath, const std::string &name);

} // namespace volume
