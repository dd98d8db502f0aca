#include "ui/ltree.h"

#include <algorithm>
#include <new>

#include "ui/node_names.h"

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
  if (!parent.IsOk()) {
    // The top level holds the one root item, in chain order.
    for (qnx4::DirNode *node = first; node != nullptr; node = node->next)
      if (node->isDirectory() && !isDotLabel(*node))
        addItem(node, GetRootItem().IsOk() ? wxTreeItemId() : newItem({}, 0, nodeLabel(*node)));
    return 0;
  }
  // Counted first: growing the vector would copy every wxString in it.
  size_t directories = 0;
  for (qnx4::DirNode *node = first; node != nullptr; node = node->next)
    directories += node->isDirectory() ? 1 : 0;
  std::vector<LevelEntry> level;
  level.reserve(directories);
  for (qnx4::DirNode *node = first; node != nullptr; node = node->next)
    if (node->isDirectory() && !isDotLabel(*node))
      level.push_back({nodeLabel(*node), node});
  insertLevel(parent, level);
  return 0;
}

// One sorted pass: the level's names are sorted once, then appended, so a
// level of n directories costs n log n, not the n * n of finding each one's
// place among its siblings. Code-point order, case-sensitive; equal names
// keep their chain order.
void LTree::insertLevel(wxTreeItemId parent, const std::vector<LevelEntry> &level) {
  // Pointers are sorted: moving a wxString copies it.
  std::vector<const LevelEntry *> sorted;
  sorted.reserve(level.size());
  for (const LevelEntry &entry : level)
    sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(), [](const LevelEntry *a, const LevelEntry *b) {
    return a->text.compare(b->text) < 0;
  });
  // Items already under parent (none in the dialog's own calls) are merged
  // with the sorted names in the same pass.
  std::vector<wxString> present;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk();
       child = GetNextChild(parent, cookie))
    present.push_back(GetItemText(child));
  size_t before = 0; // present items placed before the next name
  size_t added = 0;
  for (const LevelEntry *entry : sorted) {
    while (before < present.size() && present[before].compare(entry->text) <= 0)
      ++before;
    const size_t position = before == present.size() ? size_t(-1) : before + added;
    wxTreeItemId item = newItem(parent, position, entry->text);
    added += item.IsOk() ? 1 : 0;
    addItem(entry->node, item);
  }
}

std::function<void()> LTree::beforeNewItem;

wxTreeItemId LTree::newItem(wxTreeItemId parent, size_t position, const wxString &text) {
  try {
    if (beforeNewItem)
      beforeNewItem();
    if (!parent.IsOk())
      return AddRoot(text, 0, 1);
    return position == size_t(-1) ? AppendItem(parent, text, 0, 1)
                                  : InsertItem(parent, position, text, 0, 1);
  } catch (const std::bad_alloc &) {
    return wxTreeItemId();
  }
}

// The item made for node, and node's own loaded levels below it.
void LTree::addItem(qnx4::DirNode *node, wxTreeItemId item) {
  if (!item.IsOk()) {
    if (onOutOfMemory)
      onOutOfMemory();
    return;
  }
  insertSubtree(node->firstChild, item);
}

// The generic tree selects its top item at idle time whenever nothing is
// selected, which would undo setRoot's Unselect after every switch. A native
// tree keeps no selection until the user or the program makes one.
void LTree::OnInternalIdle() {
#ifndef __WXMSW__
  if (!GetSelection().IsOk()) {
    const long style = m_windowStyle;
    m_windowStyle = style | wxTR_MULTIPLE; // the idle selection is for single-selection trees
    wxTreeCtrl::OnInternalIdle();
    m_windowStyle = style;
    return;
  }
#endif
  wxTreeCtrl::OnInternalIdle();
}

// clang-format off
wxBEGIN_EVENT_TABLE(LTree, wxTreeCtrl)
wxEND_EVENT_TABLE()
