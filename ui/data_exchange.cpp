/*
 * Moves values between dialog members and controls, one function per kind of control, in the
 * direction the shared CDataExchange gives. Each row looks at m_bFailed first, so a failed length
 * check leaves later members and controls untouched. A check belongs right after the row that read
 * its value, since it tests the member, not the control.
 */
#include "ui/data_exchange.h"

#include <vector>

#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/prompts.h"
#include "ui/toolkit.h"

namespace {

// The group runs from first through the siblings after it, up to a control that is no radio button
// or one that starts a new group. The order of the parent's child list therefore decides the
// indexes.
std::vector<wxRadioButton *> radioGroup(wxRadioButton *first) {
  std::vector<wxRadioButton *> group{first};
  wxWindowList &siblings = first->GetParent()->GetChildren();
  auto it = siblings.Find(first);
  for (it = it->GetNext(); it != nullptr; it = it->GetNext()) {
    auto *radio = dynamic_cast<wxRadioButton *>(it->GetData());
    if (radio == nullptr || radio->HasFlag(wxRB_GROUP))
      break;
    group.push_back(radio);
  }
  return group;
}

} // namespace

void DDX_Text(CDataExchange *pDX, wxWindow *control, wxString &value) {
  if (pDX->m_bFailed)
    return;
  if (auto *edit = dynamic_cast<wxTextCtrl *>(control)) {
    if (pDX->m_bSaveAndValidate)
      value = toolkit::editText(edit);
    else if (toolkit::editText(edit) != value)
      toolkit::setEditText(edit, value);
  } else if (auto *label = dynamic_cast<wxStaticText *>(control)) {
    // A name from a disk may hold '&': it is shown, not taken as a mnemonic.
    if (pDX->m_bSaveAndValidate)
      value = label->GetLabelText();
    else if (label->GetLabelText() != value)
      label->SetLabelText(value);
  } else if (pDX->m_bSaveAndValidate) {
    value = control->GetLabel();
  } else {
    control->SetLabel(value);
  }
}

void DDV_MaxChars(CDataExchange *pDX, const wxString &value, int maxChars) {
  if (pDX->m_bFailed || !pDX->m_bSaveAndValidate)
    return;
  // With maxChars 8, 8 characters pass and 9 fail; the member keeps the long text either way.
  if (value.length() > static_cast<size_t>(maxChars)) {
    prompts::messageBox(wxString::Format("Please enter no more than %d characters.", maxChars),
                        wxOK | wxICON_EXCLAMATION);
    pDX->m_bFailed = true;
  }
}

void DDX_CBIndex(CDataExchange *pDX, wxChoice *control, int &index) {
  if (pDX->m_bFailed)
    return;
  if (pDX->m_bSaveAndValidate) {
    index = control->GetSelection();
  } else if (index >= 0 && static_cast<unsigned>(index) < control->GetCount()) {
    control->SetSelection(index);
  } else {
    // An index of -1 or one past the end, such as 3 in a list of 3, clears the selection.
    control->SetSelection(wxNOT_FOUND);
  }
}

void DDX_Radio(CDataExchange *pDX, wxRadioButton *first, int &index) {
  if (pDX->m_bFailed)
    return;
  std::vector<wxRadioButton *> group = radioGroup(first);
  if (pDX->m_bSaveAndValidate) {
    // Stays -1 if no button is on.
    index = -1;
    for (size_t i = 0; i < group.size(); ++i)
      if (group[i]->GetValue())
        index = static_cast<int>(i);
    return;
  }
  // A GTK radio group always has one button on, so "none" leaves it as it is.
  if (index >= 0 && static_cast<size_t>(index) < group.size())
    group[static_cast<size_t>(index)]->SetValue(true);
}
