// The file list of the main dialog; its behaviour is in the dialog's handlers.
#pragma once

#include <functional>

#include <wx/listctrl.h>

class CFileListCtrl : public wxListCtrl {
public:
  using wxListCtrl::wxListCtrl;

#ifdef __WXMSW__
  // Set by toolkit::watchHeaderDoubleClick: the native header's double click.
  std::function<void(int)> m_onHeaderDoubleClick;

protected:
  bool MSWOnNotify(int idCtrl, WXLPARAM lParam, WXLPARAM *result) override;
#endif

private:
  wxDECLARE_EVENT_TABLE();
};
