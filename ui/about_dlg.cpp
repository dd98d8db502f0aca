/*
 * Builds the About box from fixed dialog-unit rectangles and handles its life from opening to
 * closing. The init event puts the notice into m_strText and pushes it into the read-only edit
 * control; both directions go through DoDataExchange. OK reads the text back before ending the
 * box, while Escape and the close box end it with IDCANCEL and read nothing back.
 */
#include "ui/about_dlg.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/data_exchange.h"
#include "ui/dialog_units.h"
#include "ui/icons.h"
#include "ui/ids.h"

// The header's extern declaration gives this const external linkage; without that include the name
// would be local to this source file.
const char *const kLicenseNotice =
    "Kelvo reads QNX4 filesystems and copies files out of them.\r\n"
    "It only ever reads the QNX side and writes nothing but the files you ask for.\r\n"
    "You may use, copy and give away this program freely.\r\n"
    "It comes with no warranty of any kind: keep a copy of what matters.\r\n";

CAboutDlg::CAboutDlg()
    : wxDialog(nullptr, wxID_ANY, "About Tarnwick", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  SetClientSize(ConvertDialogToPixels(wxSize(235, 90)));

  const DluRect iconRect{11, 17, 20, 20};
  new wxStaticBitmap(this, wxID_ANY, programIcon(32), dluPos(this, iconRect),
                     dluSize(this, iconRect));
  const DluRect versionRect{40, 5, 119, 8};
  // Without wxST_NO_AUTORESIZE, setting the label below would resize the control away from its
  // rectangle.
  auto *version = new wxStaticText(this, wxID_ANY, wxEmptyString, dluPos(this, versionRect),
                                   dluSize(this, versionRect), wxST_NO_AUTORESIZE);
  version->SetLabelText("Kelvo Version 0.2 - Stable Beta");
  const DluRect okRect{178, 7, 50, 14};
  auto *ok = new wxButton(this, IDOK, "OK", dluPos(this, okRect), dluSize(this, okRect));
  ok->SetDefault();
  // Ends at 50 + 40 = 90 units, flush with the bottom of the 90-unit client area, so a taller
  // notice needs a taller dialog.
  const DluRect licenseRect{5, 50, 225, 40};
  m_licenseEdit = new wxTextCtrl(
      this, IDC_LICENSE, wxEmptyString, dluPos(this, licenseRect), dluSize(this, licenseRect),
      wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL | wxVSCROLL | wxBORDER_SUNKEN);
  // The template has no Cancel button for the toolkit's Escape handling to
  // press; onCharHook answers Escape itself.
  SetEscapeId(wxID_NONE);
  CentreOnScreen();
}

bool CAboutDlg::UpdateData(bool saveAndValidate) {
  CDataExchange dx(saveAndValidate);
  DoDataExchange(&dx);
  return !dx.m_bFailed;
}

void CAboutDlg::DoDataExchange(CDataExchange *pDX) { DDX_Text(pDX, m_licenseEdit, m_strText); }

bool CAboutDlg::OnInitDialog() {
  UpdateData(false);
  m_strText = kLicenseNotice;
  UpdateData(false);
  return true;
}

// The event is not skipped, so the base class's own init handling does not run.
void CAboutDlg::onInitDialogEvent(wxInitDialogEvent &) {
  if (OnInitDialog())
    FindWindow(IDOK)->SetFocus();
}

void CAboutDlg::onOk(wxCommandEvent &) {
  if (UpdateData(true))
    EndDialog(IDOK);
}

// Escape and the close box end the box as the base OnCancel does.
void CAboutDlg::onCharHook(wxKeyEvent &event) {
  if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
    EndDialog(IDCANCEL);
    return;
  }
  // Without Skip, other keys, and Escape with a modifier, would not reach the focused control.
  event.Skip();
}

void CAboutDlg::onClose(wxCloseEvent &) { EndDialog(IDCANCEL); }

void CAboutDlg::OnCancelMode(wxMouseCaptureLostEvent &event) { event.Skip(); }

// clang-format off
wxBEGIN_EVENT_TABLE(CAboutDlg, wxDialog)
  EVT_INIT_DIALOG(CAboutDlg::onInitDialogEvent)
  EVT_BUTTON(IDOK, CAboutDlg::onOk)
  EVT_CHAR_HOOK(CAboutDlg::onCharHook)
  EVT_CLOSE(CAboutDlg::onClose)
  EVT_MOUSE_CAPTURE_LOST(CAboutDlg::OnCancelMode)
wxEND_EVENT_TABLE()
