// What reaches the screen: the progress bar inside one synchronous call, and
// a picture of the started dialog (saved as an artifact of the build).
#include "tests/ui/ui_fixture.h"

#include "ui/progress_bar.h"
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <cstring>

#include "platform/devices.h"

namespace {

// The whole screen, then the part wanted: a blit of a part of the screen
// into a smaller bitmap comes out shifted on GTK 3.
wxImage grab(const wxRect &rect) {
  const wxRect all = wxDisplay().GetGeometry();
  wxBitmap bitmap(all.width, all.height);
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, all.width, all.height, &screen, 0, 0);
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage().GetSubImage(rect.Intersect(all));
}

// Shown, on top and painted.
void bringUp(CKelvoDlg &dlg) {
  dlg.Raise();
  for (int i = 0; i < 100 && !dlg.IsShownOnScreen(); ++i)
    pumpEvents(10);
  pumpEvents(300);
}

} // namespace

// The copy runs inside one handler: the bar must be painted before
// setProgress returns, not when the handler is done.
TEST_F(DialogTest, ProgressBarIsRepaintedInsideTheCall) {
  mapDisk(0, {qnx4img::PartitionPlan{77, partition(samplePlan())}});
  CKelvoDlg &dlg = start();
  bringUp(dlg);
  dlg.setProgress(0);
  pumpEvents(100);

  std::vector<int> painted;
  dlg.m_progress->Bind(wxEVT_PAINT, [&](wxPaintEvent &event) {
    painted.push_back(dlg.m_progress->GetValue());
    event.Skip();
  });
  for (int percent : {10, 60, 100}) {
    EXPECT_TRUE(dlg.setProgress(percent));
    ASSERT_FALSE(painted.empty()) << percent << "% was not painted inside the call";
    EXPECT_EQ(painted.back(), percent);
  }
  EXPECT_TRUE(dlg.setProgress(150)); // out of range: the bar stays full
  EXPECT_EQ(dlg.m_progress->GetValue(), 100);
}

TEST_F(DialogTest, ScreenshotOfTheStartedDialog) {
  const std::string sample = TARNWICK_SAMPLE_DISK;
  if (std::filesystem::exists(sample)) {
    platform::mapDrive(0, sample);
    ++m_mappedDisks;
  } else {
    const auto fs = partition(samplePlan());
    mapDisk(0, {qnx4img::PartitionPlan{77, fs}, qnx4img::PartitionPlan{78, fs}});
  }
  CKelvoDlg &dlg = start();
  ASSERT_TRUE(dlg.m_tree->GetRootItem().IsOk()) << status();
  dlg.Move(0, 0);
  bringUp(dlg);
  wxImage picture = grab(dlg.GetScreenRect());
  wxInitAllImageHandlers();
  // wxMSW is built without libpng here: its picture is a BMP.
  const bool png = wxImage::FindHandler(wxBITMAP_TYPE_PNG) != nullptr;
  const std::string file = std::string(TARNWICK_ARTIFACT_DIR) +
                           (png ? "/tarnwick-started.png" : "/tarnwick-started.bmp");
  EXPECT_TRUE(picture.SaveFile(file, png ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_BMP)) << file;
}
