// Data exchange between a dialog's members and its controls, with the
// meaning the dialog code relies on: one function moves every member in
// both directions, a failed check stops the rows after it.
#pragma once

#include <wx/string.h>

class wxChoice;
class wxRadioButton;
class wxWindow;

class CDataExchange {
public:
  explicit CDataExchange(bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate) {}

  // true: controls to members (read-back); false: members to controls (push).
  const bool m_bSaveAndValidate;
  // Set by the first failed check; every later row does nothing.
  bool m_bFailed = false;
};

// Window text of an edit control or a static text, shown as it is.
void DDX_Text(CDataExchange *pDX, wxWindow *control, wxString &value);
// On read-back: at most maxChars characters, else the standard message and a
// failed exchange.
void DDV_MaxChars(CDataExchange *pDX, const wxString &value, int maxChars);
// Selected index of a choice control, -1 = none.
void DDX_CBIndex(CDataExchange *pDX, wxChoice *control, int &index);
// Index of the selected radio button of the group that starts at first.
void DDX_Radio(CDataExchange *pDX, wxRadioButton *first, int &index);
