// The main dialog as it lies on the screen: the template's positions where
// the toolkit's controls fit them, no two controls over each other, and a
// progress bar that looks like one.
#include "tests/support/dialog_harness.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <sstream>

#include "ui/ids.h"
#include "ui/progress_bar.h"

namespace uitest {

namespace {

// Where the control lies on the screen: the dialog's client area there plus
// the control's place in it (GTK's own screen position of a bordered
// window is that of its inner area).
wxRect onScreen(const wxWindow *w) {
  return wxRect(w->GetParent()->ClientToScreen(w->GetPosition()), w->GetSize());
}

std::string describe(const wxWindow *w) {
  std::ostringstream out;
  const wxRect r = onScreen(w);
  out << wxString(w->GetClassInfo()->GetClassName()).utf8_string() << " " << w->GetId() << " \""
      << w->GetLabel().utf8_string() << "\" at " << r.x << "," << r.y << " " << r.width << "x"
      << r.height;
  return out.str();
}

bool frames(const wxWindow *box, const wxWindow *control) {
  return dynamic_cast<const wxStaticBox *>(box) != nullptr &&
         onScreen(box).Contains(onScreen(control));
}

// Shown, on top and painted.
void bringUp(CKelvoDlg &dlg) {
  dlg.Move(0, 0);
  showOnScreen(dlg);
}

wxImage grabScreen() {
  const wxRect all = wxDisplay().GetGeometry();
  wxBitmap bitmap(all.width, all.height);
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, all.width, all.height, &screen, 0, 0);
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage();
}

// Not "near": <windows.h> defines that away.
bool looksLike(const wxImage &image, int x, int y, const wxColour &c) {
  return std::abs(image.GetRed(x, y) - c.Red()) < 16 &&
         std::abs(image.GetGreen(x, y) - c.Green()) < 16 &&
         std::abs(image.GetBlue(x, y) - c.Blue()) < 16;
}

} // namespace

TEST_F(DialogTest, NoTwoControlsOverlapAndEachLiesInTheWindow) {
  mapDisk(0, {qnx4img::PartitionPlan{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  bringUp(dlg);
  const wxRect client(dlg.ClientToScreen(wxPoint(0, 0)), dlg.GetClientSize());
  std::vector<wxWindow *> controls(dlg.GetChildren().begin(), dlg.GetChildren().end());
  ASSERT_GE(controls.size(), 19u);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    EXPECT_TRUE(client.Contains(onScreen(controls[i]))) << describe(controls[i]);
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      const wxWindow *a = controls[i], *b = controls[j];
      if (frames(a, b) || frames(b, a))
        continue;
      EXPECT_FALSE(onScreen(a).Intersects(onScreen(b)))
          << describe(a) << "\n  overlaps " << describe(b);
    }
  }
}

// What fits stays where the template has it; the right column keeps its
// order from the top.
TEST_F(DialogTest, ControlsThatFitKeepTheTemplatesPositions) {
  mapDisk(0, {qnx4img::PartitionPlan{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  bringUp(dlg);
  struct Place {
    int id;
    wxPoint at; // dialog units
  };
  const Place kept[] = {
      {IDC_TREE, {0, 0}},         {IDC_LIST, {130, 10}},     {IDC_DISK, {430, 15}},
      {IDC_PARTITION, {430, 40}}, {IDC_OPEN_QFS, {430, 80}}, {IDC_COPY, {430, 105}},
      {IDC_ABOUT, {430, 215}},    {ID_HELP, {430, 235}},     {IDOK, {430, 255}},
      {IDC_PROGRESS, {0, 280}},   {IDC_DEBUG, {0, 295}}};
  for (const Place &p : kept) {
    wxWindow *w = dlg.FindWindow(p.id);
    ASSERT_NE(w, nullptr) << p.id;
    EXPECT_EQ(w->GetPosition(), dlg.ConvertDialogToPixels(p.at)) << describe(w);
  }
  const int column[] = {IDC_DISK,      IDC_PARTITION,  IDC_GO,    IDC_OPEN_QFS, IDC_COPY,
                        IDC_TO_FOLDER, IDC_INDIVIDUAL, IDC_ABOUT, ID_HELP,      IDOK};
  for (std::size_t i = 1; i < std::size(column); ++i)
    EXPECT_LT(dlg.FindWindow(column[i - 1])->GetRect().GetBottom(),
              dlg.FindWindow(column[i])->GetPosition().y)
        << describe(dlg.FindWindow(column[i]));
}

// A full bar is a row of blocks in a sunken frame, as a progress bar is
// drawn, not a band in the selection colour that passes for a selected line.
TEST_F(DialogTest, FullProgressBarIsDrawnInBlocks) {
  mapDisk(0, {qnx4img::PartitionPlan{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  bringUp(dlg);
  dlg.setProgress(100);
  drawNow(dlg);
  const wxImage screen = grabScreen();
  const wxColour fill = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  const wxRect bar(dlg.m_progress->ClientToScreen(wxPoint(0, 0)), dlg.m_progress->GetClientSize());
  // Along the middle: fill, then a gap, again and again.
  int blocks = 0, gaps = 0;
  bool inBlock = false;
  for (int x = bar.x + 2; x < bar.GetRight() - 2; ++x) {
    const bool filled = looksLike(screen, x, bar.y + bar.height / 2, fill);
    blocks += filled && !inBlock ? 1 : 0;
    gaps += !filled && inBlock ? 1 : 0;
    inBlock = filled;
  }
  EXPECT_GT(blocks, 10);
  EXPECT_GE(gaps, blocks - 1);
  // The frame's own edge is not filled.
  EXPECT_FALSE(looksLike(screen, bar.x + bar.width / 2, bar.y, fill));
  // The status line above it shows no selection colour at all.
  const wxRect status = onScreen(dlg.m_statusText->GetParent());
  for (int x = status.x; x < status.GetRight(); x += 3)
    for (int y = status.y; y < status.GetBottom(); ++y)
      ASSERT_FALSE(looksLike(screen, x, y, fill)) << x << "," << y;
}

} // namespace uitest
