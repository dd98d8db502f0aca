// What reaches the screen: the progress bar inside one synchronous call, and
// a picture of the started dialog (saved as an artifact of the build).
#include "tests/support/dialog_harness.h"

#include "ui/progress_bar.h"
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace uitest {

namespace {

// The whole screen, then the part wanted: a blit of a part of the screen
// into a smaller bitmap comes out shifted on GTK 3.
bool sameShade(const wxColour &a, const wxColour &b) {
  return std::abs(a.Red() - b.Red()) <= 8 && std::abs(a.Green() - b.Green()) <= 8 &&
         std::abs(a.Blue() - b.Blue()) <= 8;
}

wxImage grab(const wxRect &rect) {
  const wxRect all = wxDisplay().GetGeometry();
  wxBitmap bitmap(all.width, all.height);
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, all.width, all.height, &screen, 0, 0);
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage().GetSubImage(rect.Intersect(all));
}

// What an area of a picture shows: its commonest colour, and how many of
// its pixels differ from that colour by more than a shade.
struct Content {
  wxColour ground;
  long marks = 0;
};

Content contentOf(const wxImage &picture, const wxRect &area) {
  std::map<std::uint32_t, long> counts;
  const wxRect r = area.Intersect(wxRect(picture.GetSize()));
  for (int y = r.y; y < r.GetBottom(); ++y)
    for (int x = r.x; x < r.GetRight(); ++x)
      ++counts[std::uint32_t(picture.GetRed(x, y)) << 16 | picture.GetGreen(x, y) << 8 |
               picture.GetBlue(x, y)];
  Content content;
  if (counts.empty())
    return content;
  const auto commonest = std::max_element(counts.begin(), counts.end(),
                                          [](auto &a, auto &b) { return a.second < b.second; });
  content.ground =
      wxColour(commonest->first >> 16, (commonest->first >> 8) & 0xFF, commonest->first & 0xFF);
  for (const auto &[rgb, count] : counts)
    if (!sameShade(wxColour(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF), content.ground))
      content.marks += count;
  return content;
}

// Shown, on top and painted.
void bringUp(CKelvoDlg &dlg) { showOnScreen(dlg); }

} // namespace

// The copy runs inside one handler: the bar must be painted before
// setProgress returns, not when the handler is done.
TEST_F(DialogTest, ProgressBarIsRepaintedInsideTheCall) {
  mapDisk(0, {qnx4img::PartitionPlan{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  bringUp(dlg);
  dlg.setProgress(0);
  drawNow(dlg);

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
    mapDrive(0, sample);
  } else {
    const auto fs = buildImage(samplePlan()).bytes;
    mapDisk(0, {qnx4img::PartitionPlan{77, fs}, qnx4img::PartitionPlan{78, fs}});
  }
  CKelvoDlg &dlg = open();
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

  // The tree and the list are drawn: each on its own background, with the
  // text and icons of its items on it, not a blank or a leftover area.
  for (wxWindow *control :
       {static_cast<wxWindow *>(dlg.m_tree), static_cast<wxWindow *>(dlg.m_list)}) {
    SCOPED_TRACE(control == dlg.m_tree ? "tree" : "list");
    wxRect area = control->GetScreenRect();
    area.Offset(-dlg.GetScreenPosition());
    const Content content = contentOf(picture, area.Deflate(3));
    EXPECT_TRUE(sameShade(content.ground, control->GetBackgroundColour()))
        << content.ground.GetAsString(wxC2S_HTML_SYNTAX) << " is not "
        << control->GetBackgroundColour().GetAsString(wxC2S_HTML_SYNTAX);
    EXPECT_GT(content.marks, 150) << "pixels of items drawn";
  }
}

} // namespace uitest
