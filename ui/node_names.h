// The names the dialog gives a node: the text its tree item or list row
// shows, which also finds the node again, and the file name a copy gets.
#pragma once

#include <string>
#include <string_view>

#include <wx/string.h>

#include "qnx4/dir_node.h"

// The node's display name: its stored name decoded, unique among its
// siblings. A node that was never read from a disk (no stored name) shows
// its name.
wxString nodeLabel(const qnx4::DirNode &node);

// Whether utf8 (an item's or row's text as UTF-8) is node's label. Siblings
// never share a label, so a walk by labels always ends at the node itself.
bool hasLabel(const qnx4::DirNode &node, std::string_view utf8);

// "." or ".." as shown: a stored ".\xE9" is neither, though its cut name is.
bool isDotLabel(const qnx4::DirNode &node);

// The file name a copy of node gets on this side, in UTF-8 (the label's
// text without the "?" of control bytes).
std::string copyName(const qnx4::DirNode &node);
