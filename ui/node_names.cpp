/*
 * Labels, label matching and copy names share one test: nodes with on-disk names use those, others
 * derive their text from node.name.
 */
#include "ui/node_names.h"

#include "qnx4/names.h"

namespace {

bool readFromDisk(const qnx4::DirNode &node) {
  return !node.displayName.empty() || !node.storedName.empty();
}

std::string labelBytes(const qnx4::DirNode &node) {
  return readFromDisk(node) ? node.displayName : qnx4::displayText(node.name);
}

} // namespace

wxString nodeLabel(const qnx4::DirNode &node) {
  return wxString::FromUTF8(readFromDisk(node) ? node.displayName : labelBytes(node));
}

bool hasLabel(const qnx4::DirNode &node, std::string_view utf8) {
  // Compares displayName in place; going through labelBytes would copy the string for every
  // sibling a lookup passes.
  return readFromDisk(node) ? node.displayName == utf8 : labelBytes(node) == utf8;
}

bool isDotLabel(const qnx4::DirNode &node) { return hasLabel(node, ".") || hasLabel(node, ".."); }

std::string copyName(const qnx4::DirNode &node) {
  return readFromDisk(node) ? qnx4::hostName(node) : qnx4::decodeName(node.name);
}
