#include "ui/overwrite_dlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>

namespace {

// One control of the template; positions and sizes in dialog units.
struct TemplateControl {
  int id;
  const char *text;
  bool isDefault; // BS_DEFPUSHBUTTON
  int x, y, width, height;
};

// Creation and tab order of template 138; the static text comes last.
constexpr TemplateControl kButtons[] = {
    {kOverwriteYesId, "Yes", true, 5, 50, 50, 14},
    {kOverwriteNoId, "No", false, 65, 50, 50, 14},
    {kOverwriteAllId, "All", false, 125, 50, 50, 14},
    {kOverwriteCancelId, "Cancel", false, 190, 50, 55, 14},
};
constexpr TemplateControl kText = {IDC_OVERWRITE_TEXT, "", false, 10, 10, 230, 30};
constexpr int kTemplateWidth = 252;
constexpr int kTemplateHeight = 66;

} // namespace

COverwriteDlg::COverwriteDlg(wxWindow *parent) : m_pParentWnd(parent) {}

int COverwriteDlg::DoModal() {
  if (!createFromTemplate())
    return m_nResult;
  ShowModal();
  return m_nResult;
}

bool COverwriteDlg::createFromTemplate() {
  if (!Create(m_pParentWnd, IDD_OVERWRITE, "Dialog", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX))
    return false;
  for (const TemplateControl &c : kButtons) {
    auto *button = new wxButton(this, c.id, c.text, ConvertDialogToPixels(wxPoint(c.x, c.y)),
                                ConvertDialogToPixels(wxSize(c.width, c.height)));
    if (c.isDefault)
      button->SetDefault();
  }
  m_pText = new wxStaticText(
      this, kText.id, kText.text, ConvertDialogToPixels(wxPoint(kText.x, kText.y)),
      ConvertDialogToPixels(wxSize(kText.width, kText.height)), wxALIGN_LEFT | wxST_NO_AUTORESIZE);
  SetClientSize(ConvertDialogToPixels(wxSize(kTemplateWidth, kTemplateHeight)));
  // A template at 0, 0 sits at the top left of its owner's client area.
  wxWindow *owner = m_pParentWnd ? m_pParentWnd : wxTheApp->GetTopWindow();
  if (owner && owner != this)
    Move(owner->ClientToScreen(wxPoint(0, 0)));
  return true;
}

void COverwriteDlg::DoDataExchange(bool saveAndValidate) {
  // The static text is never edited, so reading it back changes nothing.
  if (!saveAndValidate && m_pText)
    m_pText->SetLabelText(wrapToWidth(m_strText, *m_pText, m_pText->GetSize().GetWidth()));
}

bool COverwriteDlg::OnInitDialog() {
  DoDataExchange(false);
  return true;
}

void COverwriteDlg::OnOK() {
  m_nResult = kYes;
  endDialog();
}

void COverwriteDlg::OnCancel() {
  // Every way out ends the dialog alike; only m_nResult tells them apart.
  m_nResult = kCancel;
  endDialog();
}

void COverwriteDlg::OnNo(wxCommandEvent &) {
  m_nResult = kNo;
  endDialog();
}

void COverwriteDlg::OnAll(wxCommandEvent &) {
  m_nResult = kAll;
  endDialog();
}

void COverwriteDlg::endDialog() {
  DoDataExchange(true);
  if (IsModal())
    EndModal(wxID_OK);
}

void COverwriteDlg::onInitDialog(wxInitDialogEvent &) {
  OnInitDialog();
  // Enter answers Yes as long as the user has not moved the focus.
  if (wxWindow *yes = FindWindow(kOverwriteYesId))
    yes->SetFocus();
}

void COverwriteDlg::onButtonOk(wxCommandEvent &) { OnOK(); }

void COverwriteDlg::onButtonCancel(wxCommandEvent &) { OnCancel(); }

void COverwriteDlg::onClose(wxCloseEvent &) { OnCancel(); }

wxString wrapToWidth(const wxString &text, const wxWindow &window, int width) {
  wxString wrapped;
  wxString line;
  auto fits = [&](const wxString &candidate) {
    return window.GetTextExtent(candidate).GetWidth() <= width;
  };
  for (wxUniChar c : text) {
    if (line.empty() || fits(line + c)) {
      line += c;
      continue;
    }
    // Prefer breaking after the last blank or path separator of the line.
    size_t cut = line.find_last_of(" /\\");
    wxString carry;
    if (cut != wxString::npos && cut + 1 < line.length()) {
      carry = line.Mid(cut + 1);
      line.Truncate(cut + 1);
    }
    wrapped += line;
    wrapped += '\n';
    line = carry + c;
  }
  return wrapped + line;
}

// clang-format off
wxBEGIN_EVENT_TABLE(COverwriteDlg, wxDialog)
  EVT_INIT_DIALOG(COverwriteDlg::onInitDialog)
  EVT_BUTTON(kOverwriteYesId, COverwriteDlg::onButtonOk)
  EVT_BUTTON(kOverwriteCancelId, COverwriteDlg::onButtonCancel)
  EVT_BUTTON(kOverwriteNoId, COverwriteDlg::OnNo)
  EVT_BUTTON(kOverwriteAllId, COverwriteDlg::OnAll)
  EVT_CLOSE(COverwriteDlg::onClose)
wxEND_EVENT_TABLE()
