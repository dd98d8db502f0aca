// Tab and Shift+Tab in the main dialog, pressed as a user presses them: the
// focus goes round the template's tab stops only, the tree, the list and
// About..., in template order.
#include "tests/support/dialog_harness.h"

#include "ui/ids.h"

#include <wx/uiaction.h>

namespace uitest {
namespace {

// The dialog's own control that holds the focus (a generic control's inner
// window stands for the control); wxID_NONE when none does.
int focusedControl(wxWindow *dialog) {
  for (wxWindow *w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent())
    if (w->GetParent() == dialog)
      return w->GetId();
  return wxID_NONE;
}

TEST_F(DialogTest, TabGoesRoundTheTreeTheListAndAboutOnly) {
  mapDisk(0, oneSlot(buildImage(samplePlan()).bytes));
  CKelvoDlg &dlg = open();
  dlg.Raise();
  pumpEvents(20);
  struct Case {
    const char *keys;
    int modifier;
    std::vector<int> order; // the focus after each press
  };
  const Case cases[] = {
      {"Tab", wxMOD_NONE, {IDC_LIST, IDC_ABOUT, IDC_TREE, IDC_LIST}},
      {"Shift+Tab", wxMOD_SHIFT, {IDC_ABOUT, IDC_LIST, IDC_TREE, IDC_ABOUT}},
  };
  for (const Case &c : cases) {
    dlg.FindWindow(IDC_TREE)->SetFocus();
    pumpEvents(20);
    ASSERT_EQ(focusedControl(&dlg), IDC_TREE);
    std::vector<int> seen;
    wxUIActionSimulator sim;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      sim.Char(WXK_TAB, c.modifier);
      pumpEvents(20);
      seen.push_back(focusedControl(&dlg));
    }
    EXPECT_EQ(seen, c.order) << c.keys;
  }
}

} // namespace
} // namespace uitest
