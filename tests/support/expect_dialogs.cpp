/*
 * Answers modal dialogs through wxWidgets' modal hooks, so that tests need no user. The two
 * OnInvoked handlers compare what a dialog would show with what the test expects, then return the
 * id its caller gets as the result of showing it. A dialog left unanswered really shows, and the
 * timer of the fallback hook sends it Escape.
 */
#include "tests/support/expect_dialogs.h"

#include "ui/kelvo_dlg.h"

namespace uitest {

int ExpectMessage::OnInvoked(wxMessageDialog *dlg) const {
  if (m_seen)
    m_seen->push_back(dlg->GetMessage().utf8_string());
  else
    EXPECT_EQ(dlg->GetMessage().utf8_string(), m_text);
  if (m_checkStyle) {
    const long buttons = wxOK | wxCANCEL | wxYES_NO;
    const long icons = wxICON_EXCLAMATION | wxICON_QUESTION | wxICON_ERROR | wxICON_INFORMATION;
    EXPECT_EQ(dlg->GetMessageDialogStyle() & buttons, m_style & buttons) << m_text;
    if (m_style & icons) {
      EXPECT_EQ(dlg->GetMessageDialogStyle() & icons, m_style & icons) << m_text;
    }
  }
  // Flags such as wxOK differ from the ids a dialog returns, so they are translated; other values
  // pass through as button ids.
  switch (m_answer) {
  case wxOK:
    return wxID_OK;
  case wxCANCEL:
    return wxID_CANCEL;
  case wxYES:
    return wxID_YES;
  case wxNO:
    return wxID_NO;
  default:
    return m_answer;
  }
}

wxString ExpectMessage::GetDefaultDescription() const {
  return m_seen ? wxString("any message box")
                : "message box \"" + wxString::FromUTF8(m_text) + "\"";
}

int ExpectFileDialog::OnInvoked(wxFileDialog *dlg) const {
  EXPECT_EQ(dlg->GetMessage().utf8_string(), m_title);
  EXPECT_EQ(dlg->GetFilename().utf8_string(), m_name);
  if (!m_wildcard.empty()) {
    EXPECT_EQ(dlg->GetWildcard().utf8_string(), m_wildcard);
  }
  if (m_id != wxID_OK)
    return m_id;
  // GTK's chooser takes the path over asynchronously, from its own events.
  const wxString path = wxString::FromUTF8(m_path);
  dlg->SetPath(path);
  // The limit only turns a chooser that never takes it into a failure.
  for (int i = 0; i < 12000 && dlg->GetPath() != path; ++i) {
    wxYield();
    wxMilliSleep(5);
  }
  EXPECT_EQ(dlg->GetPath(), path);
  return m_id;
}

DismissUnexpectedDialogs::DismissUnexpectedDialogs() {
  m_timer.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
  });
  Register();
}

int DismissUnexpectedDialogs::Enter(wxDialog *dialog) {
  // The main dialog is tested first, so it is never counted. For nested dialogs the depth goes 1,
  // 2, 1, 0: the first starts the timer and the last to close stops it.
  if (dynamic_cast<CKelvoDlg *>(dialog) == nullptr && m_depth++ == 0)
    m_timer.Start(1000);
  return wxID_NONE;
}

void DismissUnexpectedDialogs::Exit(wxDialog *dialog) {
  if (dynamic_cast<CKelvoDlg *>(dialog) == nullptr && --m_depth == 0)
    m_timer.Stop();
}

} // namespace uitest
