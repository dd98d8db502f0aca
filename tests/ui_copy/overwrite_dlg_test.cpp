// The overwrite prompt, shown for real and answered with real input.
#include "tests/support/case_names.h"
#include "tests/support/expect_dialogs.h"
#include "ui/overwrite_dlg.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

namespace uitest {
namespace {

// Calls the button's handler directly, so neither focus nor pointer position matters.
void click(wxDialog *dialog, int id) {
  wxWindow *button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

// Sends a real key press to whatever window has the focus, so Enter and Escape go through the
// dialog's own key handling. The dialog argument is unused.
void key(wxDialog *, int keycode) {
  wxUIActionSimulator sim;
  sim.Char(keycode);
}

// act runs on the shown dialog and has to close it; expected is both DoModal's return value and
// m_nResult.
struct AnswerCase {
  const char *way;
  std::function<void(wxDialog *)> act;
  int expected;
};

// GoogleTest finds this by argument lookup and prints the short name instead of the raw bytes of
// the struct.
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.way; }

class OverwritePromptAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(OverwritePromptAnswers, EachWayOutGivesItsAnswer) {
  const AnswerCase &c = GetParam();
  COverwriteDlg dlg(nullptr);
  dlg.m_strText = "Overwrite file \"/tmp/x/a.txt\" ?";
  wxString shown;
  // The actor must exist before DoModal, which blocks until the dialog closes.
  ActOnShownDialog actor([&](wxDialog *d) {
    // The label is read before act runs, since act closes the dialog.
    shown = static_cast<wxStaticText *>(d->FindWindow(IDC_OVERWRITE_TEXT))->GetLabelText();
    c.act(d);
  });
  int answer = dlg.DoModal();
  // Checked first because without the callback the shown text and the answer would mean nothing.
  ASSERT_TRUE(actor.acted()) << c.way;
  EXPECT_FALSE(actor.timedOut()) << c.way;
  EXPECT_EQ(answer, c.expected) << c.way;
  EXPECT_EQ(dlg.m_nResult, c.expected);
  EXPECT_EQ(shown, "Overwrite file \"/tmp/x/a.txt\" ?");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OverwritePromptAnswers,
    ::testing::Values(AnswerCase{"Yes", [](wxDialog *d) { click(d, kOverwriteYesId); }, 0},
                      AnswerCase{"No", [](wxDialog *d) { click(d, kOverwriteNoId); }, 1},
                      AnswerCase{"All", [](wxDialog *d) { click(d, kOverwriteAllId); }, 2},
                      AnswerCase{"Cancel", [](wxDialog *d) { click(d, kOverwriteCancelId); }, 3},
                      AnswerCase{"Enter", [](wxDialog *d) { key(d, WXK_RETURN); }, 0},
                      AnswerCase{"Escape", [](wxDialog *d) { key(d, WXK_ESCAPE); }, 3},
                      AnswerCase{"CloseBox", [](wxDialog *d) { d->Close(); }, 3}),
    testsupport::CaseName());

TEST(OverwritePrompt, TemplateButtonsTextsAndDefault) {
  COverwriteDlg dlg(nullptr);
  dlg.m_strText = "Overwrite file \"/tmp/x\" ?";
  ActOnShownDialog actor([&](wxDialog *d) {
    EXPECT_EQ(d->GetTitle(), "Dialog");
    // Positions and widths are in dialog units, with y 50 and height 14 shared by all four. Yes
    // covers 5 to 55 and No starts at 65; Cancel ends at 245, inside the client width of 252.
    const struct {
      int id;
      const char *label;
      int x, width;
    } buttons[] = {{kOverwriteYesId, "Yes", 5, 50},
                   {kOverwriteNoId, "No", 65, 50},
                   {kOverwriteAllId, "All", 125, 50},
                   {kOverwriteCancelId, "Cancel", 190, 55}};
    wxWindowList::compatibility_iterator node = d->GetChildren().GetFirst();
    for (const auto &b : buttons) {
      auto *button = dynamic_cast<wxButton *>(d->FindWindow(b.id));
      // A failed ASSERT leaves only this lambda, and does so before the click at its end that
      // closes the dialog.
      ASSERT_NE(button, nullptr) << b.label;
      EXPECT_EQ(button->GetLabel(), b.label);
      // Dialog units scale with the font, so the expected pixels are converted at run time, not
      // written as fixed numbers.
      EXPECT_EQ(button->GetPosition(), d->ConvertDialogToPixels(wxPoint(b.x, 50)));
      EXPECT_EQ(button->GetSize(), d->ConvertDialogToPixels(wxSize(b.width, 14)));
      // Children in creation (and tab) order: Yes, No, All, Cancel, text.
      ASSERT_TRUE(node);
      EXPECT_EQ(node->GetData(), button);
      node = node->GetNext();
    }
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetData()->GetId(), IDC_OVERWRITE_TEXT);
    auto *yes = static_cast<wxButton *>(d->FindWindow(kOverwriteYesId));
    EXPECT_EQ(d->GetDefaultItem(), yes);
    // Being the default item and having the focus are separate properties, so both are checked.
    EXPECT_EQ(wxWindow::FindFocus(), yes);
    EXPECT_EQ(d->GetClientSize(), d->ConvertDialogToPixels(wxSize(252, 66)));
    click(d, kOverwriteNoId);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
}

TEST(OverwritePrompt, LongPathIsWrappedWithinTheTextBox) {
  // The 150 letters have no blank to break at, so wrapping must also cut inside a word. The blanks
  // in the file name show whether a break swallows one.
  std::string path = "/tmp/" + std::string(150, 'p') + "/name with blanks.txt";
  COverwriteDlg dlg(nullptr);
  dlg.m_strText = "Overwrite file \"" + path + "\" ?";
  ActOnShownDialog actor([&](wxDialog *d) {
    auto *text = static_cast<wxStaticText *>(d->FindWindow(IDC_OVERWRITE_TEXT));
    wxString label = text->GetLabelText();
    // Without at least one break the checks below would prove nothing about wrapping.
    EXPECT_GT(label.Freq('\n'), 0);
    wxString joined = label;
    // Taking out the line breaks must give back the exact text, so wrapping may neither drop a
    // blank nor add a hyphen.
    joined.Replace("\n", "");
    EXPECT_EQ(joined, dlg.m_strText);
    for (const wxString &line : wxSplit(label, '\n'))
      EXPECT_LE(text->GetTextExtent(line).GetWidth(), text->GetSize().GetWidth());
    click(d, kOverwriteYesId);
  });
  EXPECT_EQ(dlg.DoModal(), 0);
}

// A prompt that never came on screen leaves its initial answer.
TEST(OverwritePrompt, NotShownGivesMinusOne) {
  COverwriteDlg dlg(nullptr);
  dlg.m_strText = "Overwrite file \"/tmp/x\" ?";
  // The modal hook takes over the call, so no button is pressed. The -1 stays distinct from the
  // real answers 0 to 3.
  wxTEST_DIALOG(EXPECT_EQ(dlg.DoModal(), -1), wxExpectModal<COverwriteDlg>());
}

} // namespace
} // namespace uitest
