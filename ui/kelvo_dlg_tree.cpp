// The directory tree and the file list: load on demand, path line, list rows.
#include "ui/kelvo_dlg.h"

#include <vector>

#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include "reader/qnx_reader.h"
#include "ui/node_names.h"
#include "ui/prompts.h"

namespace {

bool loadOnDemand(QNXReader *reader, qnx4::DirNode *node) {
  if (!node->isDirectory() || node->firstChild != nullptr)
    return true;
  qnx4::DirNode *chain = reader != nullptr ? reader->readDirectory(node) : nullptr;
  if (chain == nullptr)
    return false;
  qnx4::appendChildren(node, chain);
  return true;
}

} // namespace

// An item does not point to its node: the node is found again by the labels
// of the item and its ancestors, from the current root down. Labels are
// unique among siblings, so two names that are equal once cut still lead to
// their own nodes.
bool CKelvoDlg::nodeForItem(const wxTreeItemId &item, qnx4::DirNode *&node, wxString &path) {
  if (!item.IsOk() || m_nDisk < 0 || m_nPartition < 0)
    return false;
  std::vector<wxString> names;
  const wxTreeItemId top = m_tree->GetRootItem();
  for (wxTreeItemId it = item; it.IsOk() && it != top; it = m_tree->GetItemParent(it))
    names.push_back(m_tree->GetItemText(it));

  qnx4::DirNode *current = m_pRoot[m_nDisk][m_nPartition];
  if (current == nullptr)
    return false;
  path.clear();
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    // Compared as UTF-8, converted once: the level may hold thousands.
    const std::string utf8 = name->utf8_string();
    qnx4::DirNode *found = current->firstChild;
    while (found != nullptr && !hasLabel(*found, utf8))
      found = found->next;
    if (found == nullptr)
      return false;
    path += "/" + *name;
    current = found;
  }
  if (path.empty())
    path = "/";
  node = current;
  return true;
}

void CKelvoDlg::loadItemLevel(const wxTreeItemId &item) {
  qnx4::DirNode *node = nullptr;
  wxString path;
  if (!nodeForItem(item, node, path) || !node->isDirectory())
    return;
  if (!loadOnDemand(m_pReader, node)) {
    m_strStatus = wxString::Format("Error reading directory (%s)(%o) : %s", nodeLabel(*node),
                                   static_cast<unsigned>(node->entry.mode),
                                   nodeText(QNXReader::lastErrorText()));
    UpdateData(false);
    return;
  }
  if (!m_tree->ItemHasChildren(item))
    m_tree->insertSubtree(node->firstChild, item);
}

void CKelvoDlg::OnItemExpandingTree(wxTreeEvent &event) { loadItemLevel(event.GetItem()); }

void CKelvoDlg::OnSelChangingTree(wxTreeEvent &event) { loadItemLevel(event.GetItem()); }

void CKelvoDlg::OnItemExpandedTree(wxTreeEvent &) {}

void CKelvoDlg::OnSelChangedTree(wxTreeEvent &event) {
  qnx4::DirNode *node = nullptr;
  wxString path;
  if (!nodeForItem(event.GetItem(), node, path))
    return;
  m_strPath = " " + path;
  UpdateData(false);
  if (!node->isDirectory())
    return;
  if (!loadOnDemand(m_pReader, node)) {
    m_strStatus = wxString::Format("Error reading directory (%s) : %s", nodeLabel(*node),
                                   nodeText(QNXReader::lastErrorText()));
    UpdateData(false);
    return;
  }
  fillList(node);
}

void CKelvoDlg::fillList(qnx4::DirNode *dir) {
  m_list->DeleteAllItems();
  while (m_list->GetColumnCount() > 0)
    m_list->DeleteColumn(0);
  m_list->InsertColumn(0, "Name", wxLIST_FORMAT_LEFT, 200);
  m_list->InsertColumn(1, "Size", wxLIST_FORMAT_RIGHT, 100);
  // One row per child that is not a directory, in chain order; a row is
  // drawn from its node when it comes into view (a virtual list).
  m_list->showFiles(dir->firstChild);
}

void CKelvoDlg::OnItemDblClickList(int column) {
  m_strStatus = wxString::Format("Click on item %d", column);
  UpdateData(false);
}

void CKelvoDlg::OnOutOfMemoryTree() { prompts::messageBox("LTree Out of memory!!", wxOK, this); }
