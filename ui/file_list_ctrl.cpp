/*
 * Answers the virtual list's requests for text and pictures from m_rows, a vector of pointers into
 * a directory's node chain. showFiles fills it, and drawing later reads the nodes through rowNode.
 * The nodes are not copied, so they must stay alive until the next showFiles or DeleteAllItems.
 */
#include "ui/file_list_ctrl.h"

#include "ui/node_names.h"

CFileListCtrl::CFileListCtrl(wxWindow *parent, wxWindowID id, const wxPoint &pos,
                             const wxSize &size, long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_VIRTUAL) {}

void CFileListCtrl::showFiles(qnx4::DirNode *first) {
  // The buffer keeps its capacity from one directory to the next.
  m_rows.clear();
  for (qnx4::DirNode *node = first; node != nullptr; node = node->next)
    if (!node->isDirectory())
      m_rows.push_back(node);
  SetItemCount(static_cast<long>(m_rows.size()));
  // Two directories can have the same number of files, so the repaint is asked for in any case.
  Refresh();
}

wxUIntPtr CFileListCtrl::GetItemData(long item) const {
  return reinterpret_cast<wxUIntPtr>(rowNode(item));
}

bool CFileListCtrl::DeleteAllItems() {
  m_rows.clear();
  return wxListCtrl::DeleteAllItems();
}

qnx4::DirNode *CFileListCtrl::rowNode(long item) const {
  // Both limits are checked, as the rows and the item count change one after the other.
  if (item < 0 || item >= GetItemCount() || static_cast<size_t>(item) >= m_rows.size())
    return nullptr;
  return m_rows[static_cast<size_t>(item)];
}

wxString CFileListCtrl::OnGetItemText(long item, long column) const {
  const qnx4::DirNode *node = rowNode(item);
  if (node == nullptr)
    return wxString();
  if (column == 0)
    return nodeLabel(*node);
  if (column == 1)
    return sizeText(static_cast<std::int32_t>(node->entry.size));
  return wxString();
}

int CFileListCtrl::OnGetItemImage(long item) const {
  const qnx4::DirNode *node = rowNode(item);
  if (node == nullptr)
    return -1;
  return (node->entry.mode & qnx4::kModeExecute) != 0 ? 2 : 3;
}

// Each limit itself stays in the smaller unit, and division drops the remainder: 1024 gives "1024
// B ", while 1025 and 2047 both give "1 KB".
wxString sizeText(std::int32_t size) {
  if (size > 1073741824)
    return wxString::Format("%d %s", size / 1073741824, "GB");
  if (size > 1048576)
    return wxString::Format("%d %s", size / 1048576, "MB");
  if (size > 1024)
    return wxString::Format("%d %s", size / 1024, "KB");
  return wxString::Format("%d %s", size, "B ");
}

// clang-format off
wxBEGIN_EVENT_TABLE(CFileListCtrl, wxListCtrl)
wxEND_EVENT_TABLE()
