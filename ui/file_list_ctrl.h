// The file list of the main dialog: a virtual list over the shown
// directory's files, so a row costs nothing until it is drawn. What it
// shows is decided by the dialog's handlers (showFiles).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <wx/listctrl.h>

#include "qnx4/dir_node.h"

class CFileListCtrl : public wxListCtrl {
public:
  CFileListCtrl(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size,
                long style);

  // The rows from now on: one per node of the chain from first on that is
  // not a directory, in chain order.
  void showFiles(qnx4::DirNode *first);
  // A row's node, as a pointer value; 0 outside the rows. The rows' data of
  // a list that holds its own items.
  wxUIntPtr GetItemData(long item) const;
  // No rows; the nodes of the old ones are no longer looked at.
  bool DeleteAllItems();

#ifdef __WXMSW__
  // Set by toolkit::watchHeaderDoubleClick: the native header's double click.
  std::function<void(int)> m_onHeaderDoubleClick;

protected:
  bool MSWOnNotify(int idCtrl, WXLPARAM lParam, WXLPARAM *result) override;
#endif

private:
  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;
  qnx4::DirNode *rowNode(long item) const;

  std::vector<qnx4::DirNode *> m_rows;

  wxDECLARE_EVENT_TABLE();
};

// The list's size text of an entry's size (a signed 32-bit byte count).
wxString sizeText(std::int32_t size);
