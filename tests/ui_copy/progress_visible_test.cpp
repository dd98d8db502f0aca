// The progress bar during one synchronous copy, as the X server holds it: a
// second connection of our own reads the screen while the dialog's thread is
// stopped inside Copy File.
#include "tests/support/dialog_harness.h"

#include "tests/hooks/native_hooks.h"
#include "ui/ids.h"
#include "ui/progress_bar.h"

#include <wx/settings.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace uitest {
namespace {

constexpr double kProbes[] = {0.25, 0.5, 0.75};
constexpr unsigned kAllFilled = (1u << std::size(kProbes)) - 1;

// Which probe points of the bar show the fill colour, read from the server.
class ScreenProbe {
public:
  ScreenProbe(const wxRect &client, const wxColour &fill) : m_fill(fill) {
    const char *name = std::getenv("DISPLAY");
    m_display = XOpenDisplay(name);
    if (m_display == nullptr)
      return;
    m_y = client.y + client.height / 2;
    m_left = client.x;
    m_width = client.width;
    for (double at : kProbes)
      m_columns.push_back(static_cast<int>(client.width * at));
  }
  ~ScreenProbe() {
    if (m_display != nullptr)
      XCloseDisplay(m_display);
  }
  bool ok() const { return m_display != nullptr; }

  // One bit per probe point; false when the screen could not be read.
  bool read(unsigned &filled) {
    XImage *row = XGetImage(m_display, DefaultRootWindow(m_display), m_left, m_y, m_width, 1,
                            AllPlanes, ZPixmap);
    if (row == nullptr)
      return false;
    filled = 0;
    // The bar is drawn in blocks two pixels apart: a probe looks at three.
    for (std::size_t i = 0; i < m_columns.size(); ++i)
      for (int dx = 0; dx < 3; ++dx)
        if (m_columns[i] + dx < m_width && isFill(row, XGetPixel(row, m_columns[i] + dx, 0)))
          filled |= 1u << i;
    XDestroyImage(row);
    return true;
  }

private:
  static int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0)
      return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
      ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
  }
  bool isFill(const XImage *image, unsigned long pixel) const {
    const int r = channel(pixel, image->red_mask);
    const int g = channel(pixel, image->green_mask);
    const int b = channel(pixel, image->blue_mask);
    return std::abs(r - m_fill.Red()) < 16 && std::abs(g - m_fill.Green()) < 16 &&
           std::abs(b - m_fill.Blue()) < 16;
  }

  Display *m_display = nullptr;
  wxColour m_fill;
  int m_left = 0, m_y = 0, m_width = 0;
  std::vector<int> m_columns;
};

std::string describe(const std::set<unsigned> &states) {
  std::string text;
  for (unsigned s : states)
    text += std::bitset<std::size(kProbes)>(s).to_string() + " ";
  return text;
}

class ProgressVisibleTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    qnx4img::ImagePlan plan;
    // 1,639 reads of 20 blocks, with the bar drawn at each percent.
    plan.addFile("big.bin", qnx4img::patternBytes(16u << 20, 7));
    m_image = buildImage(plan);
    mapDisk(0, oneSlot(m_image.bytes));
    m_image.bytes.clear();
    m_image.bytes.shrink_to_fit();
    open();
    ASSERT_TRUE(selectDir("/"));
    selectRows({"big.bin"});
    m_out = m_dir / "out";
    fs::create_directory(m_out);
    m_dlg->m_nCopyMode = 0;
    m_dlg->UpdateData(false);
    m_dlg->Move(0, 0);
    showOnScreen(*m_dlg);
  }

  void TearDown() override {
    testhooks::resetNativeHooks();
    DialogTest::TearDown();
  }

  // The dialog's own connection has been answered by the server.
  static void syncDisplay() { XSync(wxGetX11Display(), False); }

  // The bar's drawing area in screen pixels.
  wxRect barOnScreen() const {
    const CProgressCtrl &bar = *m_dlg->m_progress;
    return wxRect(bar.ClientToScreen(wxPoint(0, 0)), bar.GetClientSize());
  }

  BuiltImage m_image;
  fs::path m_out;
};

TEST_F(ProgressVisibleTest, BarMovesOnScreenDuringTheCopyAndNoInputIsHandled) {
  const wxRect bar = barOnScreen();
  ASSERT_GT(bar.width, 100) << "bar not laid out";
  const wxColour fill = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);

  {
    // Empty before the copy, or the probes do not look at the bar.
    ScreenProbe probe(bar, fill);
    ASSERT_TRUE(probe.ok()) << "no X display";
    unsigned before = kAllFilled;
    ASSERT_TRUE(probe.read(before));
    ASSERT_EQ(before, 0u) << "bar not empty before the copy";
  }

  // A click on the bar queued before the copy starts reaches the dialog's
  // connection during the copy: it may only be handled once the copy is over.
  enum Phase { Before, During, After };
  Phase phase = Before;
  std::vector<Phase> clicks;
  m_dlg->m_progress->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent &event) {
    clicks.push_back(phase);
    event.Skip();
  });

  // The copy stops at its 1,000th read, about 61 % of the way.
  testhooks::ReadStop &stop = testhooks::readStop();
  stop.onStop(syncDisplay);
  stop.arm(1000);
  bool stopped = false;
  bool readFailed = false;
  unsigned during = 0;
  // Its results are read only after the join.
  std::thread looker([&] {
    ScreenProbe probe(bar, fill);
    stopped = stop.waitUntilStopped();
    if (stopped)
      readFailed = !probe.read(during);
    stop.disarm();
  });

  // Queued into the X server now; the dialog reads it from inside the copy.
  const wxPoint centre(bar.x + bar.width / 2, bar.y + bar.height / 2);
  wxUIActionSimulator sim;
  sim.MouseMove(centre);
  auto runCopy = [&] {
    phase = During;
    click(IDC_COPY);
  };
  sim.MouseClick();
  wxTEST_DIALOG(runCopy(), wxExpectModal<wxDirDialog>(m_out.string()));
  stop.disarm();
  looker.join();

  // No event has run since the copy returned: what the server shows now was
  // drawn inside it.
  syncDisplay();
  unsigned atEnd = 0;
  {
    ScreenProbe probe(bar, fill);
    readFailed = readFailed || !probe.read(atEnd);
  }
  phase = After;
  for (int i = 0; i < 500 && clicks.empty(); ++i)
    pumpEvents(10);
  pumpEvents(50);

  ASSERT_TRUE(stopped) << "the copy did not stop";
  ASSERT_FALSE(readFailed);
  EXPECT_TRUE(during != 0 && during != kAllFilled)
      << "bar on screen at the stop: " << describe({during});
  EXPECT_EQ(atEnd, kAllFilled) << "bar on screen when the copy returned";
  EXPECT_EQ(m_dlg->m_progress->GetValue(), 100);

  EXPECT_EQ(std::count(clicks.begin(), clicks.end(), Before), 0)
      << "the click was handled before the copy started";
  EXPECT_EQ(std::count(clicks.begin(), clicks.end(), During), 0) << "input handled during the copy";
  EXPECT_EQ(std::count(clicks.begin(), clicks.end(), After), 1) << "the click never arrived";

  const fs::path target = m_out / "big.bin";
  ASSERT_TRUE(fs::exists(target));
  EXPECT_TRUE(readWhole(target) == m_image.files.at("big.bin")) << "copy differs";
}

} // namespace
} // namespace uitest
