// The file list of the main dialog; its behaviour is in the dialog's handlers.
#pragma once

#include <wx/listctrl.h>

class CFileListCtrl : public wxListCtrl {
public:
  using wxListCtrl::wxListCtrl;

private:
  wxDECLARE_EVENT_TABLE();
};
