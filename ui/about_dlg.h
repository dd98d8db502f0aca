// The About box.
#pragma once

#include <wx/dialog.h>

// Declares a dialog whose text lives twice, in m_strText and in the edit control; UpdateData
// copies it between them in the direction its flag gives.
class wxTextCtrl;
class CDataExchange;

class CAboutDlg : public wxDialog {
public:
  CAboutDlg();

  // Returns false if a row of the exchange failed.
  bool UpdateData(bool saveAndValidate);

  wxString m_strText;
  wxTextCtrl *m_licenseEdit = nullptr;

protected:
  void DoDataExchange(CDataExchange *pDX);
  bool OnInitDialog();

private:
  void onInitDialogEvent(wxInitDialogEvent &event);
  void onOk(wxCommandEvent &event);
  void onCharHook(wxKeyEvent &event);
  void onClose(wxCloseEvent &event);
  void OnCancelMode(wxMouseCaptureLostEvent &event);

  wxDECLARE_EVENT_TABLE();
};

// The notice the box shows.
extern const char *const kLicenseNotice;
