// The Yes/No/All/Cancel question the copy command asks for a target that
// exists already.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxStaticText;

constexpr int IDD_OVERWRITE = 138;
constexpr int IDC_OVERWRITE_TEXT = 1021;

class COverwriteDlg : public wxDialog {
public:
  // Answers of DoModal; -1 stays when no button ended the dialog.
  enum { kYes = 0, kNo = 1, kAll = 2, kCancel = 3 };

  explicit COverwriteDlg(wxWindow *parent = nullptr);

  // Creates the window from the template and runs it; returns m_nResult.
  int DoModal();

  wxString m_strText;
  int m_nResult = -1;

protected:
  virtual void DoDataExchange(bool saveAndValidate);
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

private:
  bool createFromTemplate();
  // What CDialog::OnOK does: read the controls back, end the modal run.
  void endDialog();

  void onInitDialog(wxInitDialogEvent &event);
  void onButtonOk(wxCommandEvent &event);
  void onButtonCancel(wxCommandEvent &event);
  void OnNo(wxCommandEvent &event);
  void OnAll(wxCommandEvent &event);
  void onClose(wxCloseEvent &event);

  wxWindow *m_pParentWnd;
  wxStaticText *m_pText = nullptr;

  wxDECLARE_EVENT_TABLE();
};

// Button ids of the template, as wx ids (Yes 1, No 7, All 3, Cancel 2 there).
constexpr int kOverwriteYesId = wxID_OK;
constexpr int kOverwriteNoId = wxID_NO;
constexpr int kOverwriteAllId = wxID_ABORT;
constexpr int kOverwriteCancelId = wxID_CANCEL;

// Breaks text into lines no wider than width pixels in window's font; a word
// longer than a line (a path, mostly) is broken between characters.
wxString wrapToWidth(const wxString &text, const wxWindow &window, int width);
