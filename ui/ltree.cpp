#include "ui/ltree.h"

#include <cstring>

wxString nodeText(const char *name) {
  wxString text = wxString::FromUTF8(name);
  if (text.empty() && name[0] != '\0')
    text = wxString::From8BitData(name);
  return text;
}

LTree::LTree(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size, long style)
    : wxTreeCtrl(parent, id, pos, size, style) {}

int LTree::setRoot(qnx4::DirNode *root) {
  DeleteAllItems();
  insertSubtree(root, wxTreeItemId());
  // The generic tree selects a new top-level item silently; a native tree
  // starts with nothing selected.
  Unselect();
  return 0;
}

int LTree::insertSubtree(qnx4::DirNode *first, wxTreeItemId parent) {
  if (first == nullptr)
    return -1;
  // Every directory of the chain is shown, also when the chain starts with
  // a file: a directory left out could never be opened from the tree.
  for (qnx4::DirNode *node = first; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, ".") == 0 || std::strcmp(node->name, "..") == 0)
      continue;
    if (!node->isDirectory())
      continue;
    wxTreeItemId item = insertSorted(parent, nodeText(node->name));
    if (!item.IsOk()) {
      if (onOutOfMemory)
        onOutOfMemory();
      continue;
    }
    insertSubtree(node->firstChild, item);
  }
  return 0;
}

// The generic tree has no sorted insertion: find the place among the
// siblings, by code points, case-sensitive.
wxTreeItemId LTree::insertSorted(wxTreeItemId parent, const wxString &text) {
  if (!parent.IsOk()) {
    if (GetRootItem().IsOk())
      return wxTreeItemId(); // the control holds one top-level item only
    return AddRoot(text, 0, 1);
  }
  size_t position = 0;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk();
       child = GetNextChild(parent, cookie)) {
    if (GetItemText(child).compare(text) > 0)
      break;
    ++position;
  }
  return InsertItem(parent, position, text, 0, 1);
}

// clang-format off
wxBEGIN_EVENT_TABLE(LTree, wxTreeCtrl)
wxEND_EVENT_TABLE()
