// Entry names: the bytes a directory stores, the text shown for them and the
// name a copy gets on this side.
#pragma once

#include "qnx4/dir_node.h"

#include <string>
#include <string_view>
#include <vector>

namespace qnx4 {

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The name as UTF-8 text: valid UTF-8 as it is, anything else read as ISO 8859-1.
std::string decodeName(std::string_view stored);

// The text a listing shows: decodeName with the control characters (C0, DEL
// and C1) as "?".
std::string displayText(std::string_view stored);

// Gives every node of a chain its displayName, unique within the chain: a
// name that comes to the same text as an earlier one gets "~2", "~3"... in
// chain order. "." and ".." keep theirs.
void assignDisplayNames(DirNode *head);

// The rule behind it for any list of names as shown: the suffix each needs
// (0 for none), never one that makes a name the list holds already.
std::vector<std::uint32_t> uniqueSuffixes(const std::vector<std::string> &texts);

// The name a copy of node gets on this side: its decoded stored name and
// the suffix that keeps it apart from its siblings.
std::string hostName(const DirNode &node);

// Why a name cannot be a file name on this side (it must name one entry
// inside the target folder), or nullptr when it can.
const char *unusableHostName(std::string_view name);

} // namespace qnx4
