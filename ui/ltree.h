// The directory tree of the main dialog: one item per loaded directory.
#pragma once

#include <functional>
#include <vector>

#include <wx/treectrl.h>

#include "qnx4/dir_node.h"

class LTree : public wxTreeCtrl {
public:
  LTree() = default;
  LTree(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size, long style);

  // Shows root as the single top-level item with every loaded level below it.
  int setRoot(qnx4::DirNode *root);
  // Adds the directories of the chain starting at first under parent (none:
  // top level), and their loaded levels; -1 when first is null.
  int insertSubtree(qnx4::DirNode *first, wxTreeItemId parent);

  // Called when the control could not make an item.
  std::function<void()> onOutOfMemory;
  // Runs before every item is made. The generic control throws
  // std::bad_alloc when memory runs out; tests throw it here to stand for
  // that, since nothing else makes the control refuse an item.
  static std::function<void()> beforeNewItem;

  void OnInternalIdle() override;

private:
  struct LevelEntry {
    wxString text;
    qnx4::DirNode *node;
  };
  void insertLevel(wxTreeItemId parent, const std::vector<LevelEntry> &level);
  void addItem(qnx4::DirNode *node, wxTreeItemId item);
  // No item (an invalid id) when the control ran out of memory.
  wxTreeItemId newItem(wxTreeItemId parent, size_t position, const wxString &text);

  wxDECLARE_EVENT_TABLE();
};

// The text an on-disk name is shown with: UTF-8 when it is valid UTF-8,
// else its bytes as Latin-1.
wxString nodeText(const char *name);
