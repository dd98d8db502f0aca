// The About box on screen, ended as a user ends it: a key or the close box.
#include "tests/support/dialog_harness.h"

#include "ui/about_dlg.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

#include <wx/uiaction.h>

namespace uitest {
namespace {

struct WayOut {
  const char *name;
  std::function<void(wxDialog *)> act;
  int result;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const WayOut &c, std::ostream *os) { *os << c.name; }

class AboutWaysOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(AboutWaysOut, EndTheBoxWithTheirResult) {
  // Twice: the next opening builds the box afresh.
  for (int opening = 0; opening < 2; ++opening) {
    CAboutDlg about;
    // Must exist before ShowModal, which blocks until the box ends; the action has to run from
    // inside that modal loop.
    ActOnShownDialog act(GetParam().act);
    const int result = about.ShowModal();
    // Checked apart from the result, so an action that never ran or a box that stayed open is
    // reported as such, not just as a wrong code.
    EXPECT_TRUE(act.acted()) << GetParam().name;
    EXPECT_FALSE(act.timedOut()) << GetParam().name << ": the box stayed open";
    EXPECT_EQ(result, GetParam().result) << GetParam().name;
    // Still readable after the box has ended: the dialog lives on the stack until this round is
    // over.
    EXPECT_EQ(toolkit::editText(about.m_licenseEdit), kLicenseNotice);
  }
}

// Escape and the close box share IDCANCEL; only Enter gives IDOK.
INSTANTIATE_TEST_SUITE_P(Keys, AboutWaysOut,
                         ::testing::Values(WayOut{"Escape",
                                                  [](wxDialog *) {
                                                    // The simulated key goes to whatever holds the
                                                    // keyboard focus, so the dialog pointer is not
                                                    // needed here.
                                                    wxUIActionSimulator sim;
                                                    sim.Char(WXK_ESCAPE);
                                                  },
                                                  IDCANCEL},
                                           WayOut{"Enter on the default button",
                                                  [](wxDialog *) {
                                                    // No button is focused or clicked first: the result
                                                    // depends on what Enter does in the box as it opens.
                                                    wxUIActionSimulator sim;
                                                    sim.Char(WXK_RETURN);
                                                  },
                                                  IDOK},
                                           WayOut{"close box", [](wxDialog *dlg) { dlg->Close(); },
                                                  IDCANCEL}),
                         testsupport::CaseName());

} // namespace
} // namespace uitest
