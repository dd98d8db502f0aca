// The window while Copy File runs, as the X server holds it: the copy stops
// at chosen reads, and a second connection of our own covers part of the
// window or reads it there.
#include "tests/support/dialog_harness.h"

#include "tests/hooks/native_hooks.h"
#include "ui/ids.h"
#include "ui/progress_bar.h"

#include <wx/stattext.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace uitest {
namespace {

using namespace std::chrono_literals;

// A connection of the test's own to the display the dialog is on.
class Screen {
public:
  Screen() : m_display(XOpenDisplay(std::getenv("DISPLAY"))) {}
  ~Screen() {
    if (m_display != nullptr)
      XCloseDisplay(m_display);
  }
  bool ok() const { return m_display != nullptr; }

  // The pixels of rect as one string of 24-bit values; empty when unreadable.
  std::string read(const wxRect &rect) {
    XImage *image = XGetImage(m_display, DefaultRootWindow(m_display), rect.x, rect.y,
                              static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
      return {};
    std::string pixels;
    for (int y = 0; y < rect.height; ++y)
      for (int x = 0; x < rect.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
        pixels.append({char(p >> 16), char(p >> 8), char(p)});
      }
    XDestroyImage(image);
    return pixels;
  }

  // A window of one plain colour over rect, shown until hide().
  void cover(const wxRect &rect, unsigned long rgb) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    m_cover = XCreateWindow(m_display, DefaultRootWindow(m_display), rect.x, rect.y,
                            static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height),
                            0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(m_display, m_cover);
    XSync(m_display, False);
  }
  void hide() {
    XDestroyWindow(m_display, m_cover);
    XSync(m_display, False);
  }

private:
  Display *m_display;
  Window m_cover = 0;
};

bool holdsColour(const std::string &pixels, unsigned long rgb) {
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const unsigned long p =
        static_cast<unsigned long>(static_cast<unsigned char>(pixels[i])) << 16 |
        static_cast<unsigned long>(static_cast<unsigned char>(pixels[i + 1])) << 8 |
        static_cast<unsigned char>(pixels[i + 2]);
    if (p == rgb)
      return true;
  }
  return false;
}

wxRect onScreen(const wxWindow &window) {
  return wxRect(window.ClientToScreen(wxPoint(0, 0)), window.GetClientSize());
}

class RepaintDuringCopy : public DialogTest {
protected:
  void start(const qnx4img::ImagePlan &plan, const std::function<void(BuiltImage &)> &damage) {
    m_image = buildImage(plan);
    if (damage)
      damage(m_image);
    mapDisk(0, oneSlot(m_image.bytes));
    m_image.bytes.clear();
    m_image.bytes.shrink_to_fit();
    open();
    ASSERT_TRUE(selectDir("/"));
    m_out = m_dir / "out";
    fs::create_directory(m_out);
    m_dlg->m_nCopyMode = 0;
    m_dlg->UpdateData(false);
    m_dlg->Move(0, 0);
    showOnScreen(*m_dlg);
    // Repaints come only when the bar moves or the test moves the clock on.
    testhooks::freezeClock();
    // What the dialog drew before a stop has reached the server.
    testhooks::readStop().onStop(syncDisplay);
  }

  void TearDown() override {
    testhooks::readStop().disarm();
    if (m_user.joinable())
      m_user.join();
    testhooks::resetNativeHooks();
    DialogTest::TearDown();
  }

  // The dialog's own connection has been answered by the server.
  static void syncDisplay() { XSync(wxGetX11Display(), False); }

  BuiltImage m_image;
  fs::path m_out;
  std::thread m_user;
};

// A window that covered the list and went away is drawn over at the next
// repaint, though neither the bar (stuck below 1 %) nor the status line
// changes all the while: no ghost of it stays until the copy is over.
TEST_F(RepaintDuringCopy, AWindowThatWentAwayLeavesNoGhostDuringTheCopy) {
  qnx4img::ImagePlan plan;
  plan.addFile("big.bin", qnx4img::patternBytes(4u << 20, 3));
  // The size claims 4 GiB: the bar stays at 0 and the copy fails at the end.
  start(plan, [](BuiltImage &image) {
    ASSERT_TRUE(qnx4img::damage::setSize(image.bytes, image.layout, "big.bin", 0xFFFFFFFFu));
  });
  selectRows({"big.bin"});
  const unsigned long kMagenta = 0xFF00FF;
  const wxRect list = onScreen(*m_dlg->m_list);
  const wxRect patch(list.x + list.width / 4, list.y + list.height / 4, list.width / 2,
                     list.height / 2);
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "no X display";
  // Compared inside the cover's edges, where only the cover ever drew.
  const wxRect inner = wxRect(patch).Deflate(4);
  const std::string before = screen.read(inner);
  ASSERT_FALSE(holdsColour(before, kMagenta));

  // The 4 MiB are 410 reads of 20 blocks: the copy stops at the 100th, where
  // the window is covered and uncovered, and at the 200th, where it is read.
  enum class Seen { NotStopped, Covered, NotStoppedAgain, Ghost, Redrawn };
  std::atomic<Seen> seen{Seen::NotStopped};
  testhooks::ReadStop &stop = testhooks::readStop();
  stop.arm(100);
  m_user = std::thread([&] {
    Screen own;
    if (!stop.waitUntilStopped())
      return;
    own.cover(patch, kMagenta);
    seen = holdsColour(own.read(inner), kMagenta) ? Seen::Covered : Seen::NotStopped;
    own.hide();
    testhooks::advanceClock(std::chrono::seconds(1));
    stop.release(100);
    if (!stop.waitUntilStopped()) {
      seen = Seen::NotStoppedAgain;
      return;
    }
    seen = own.read(inner) != before ? Seen::Ghost : Seen::Redrawn;
    stop.disarm();
  });
  std::vector<std::string> boxes;
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()),
                ExpectMessage(&boxes, wxYES_NO | wxICON_EXCLAMATION, wxNO));
  stop.disarm();
  m_user.join();
  ASSERT_NE(seen, Seen::NotStopped) << "the copy did not stop, or the cover did not show";
  ASSERT_NE(seen, Seen::NotStoppedAgain) << "the copy did not stop a second time";
  EXPECT_EQ(seen, Seen::Redrawn)
      << "the covered part of the list was not drawn again during the copy";
  EXPECT_EQ(m_dlg->m_progress->GetValue(), 0);
  ASSERT_EQ(boxes.size(), 1u);
}

// One-chunk files keep the bar at 100: the status line still follows the
// files on screen, not only the first of them. The copy stops three times,
// 300 files apart; at each stop the status line is read, and the clock moves
// on so that the next file's line is due.
TEST_F(RepaintDuringCopy, StatusLineFollowsARunOfSmallFiles) {
  qnx4img::ImagePlan plan;
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    names.push_back("f" + std::to_string(1000 + i));
    plan.addFile(names.back(), qnx4img::patternBytes(700, static_cast<unsigned>(i)));
  }
  start(plan, nullptr);
  selectRows(names);
  const wxRect status = onScreen(*m_dlg->m_statusText);
  Screen screen;
  ASSERT_TRUE(screen.ok());
  const std::string blank = screen.read(status);
  testhooks::ReadStop &stop = testhooks::readStop();
  stop.arm(300);
  std::vector<std::string> lines;
  m_user = std::thread([&] {
    Screen own;
    for (int i = 0; i < 3 && stop.waitUntilStopped(); ++i) {
      lines.push_back(own.read(status));
      testhooks::advanceClock(std::chrono::seconds(1));
      stop.release(i < 2 ? 300 : 0);
    }
  });
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()));
  stop.disarm();
  m_user.join();
  ASSERT_EQ(lines.size(), 3u) << "stops reached";
  const std::set<std::string> distinct(lines.begin(), lines.end());
  EXPECT_EQ(distinct.size(), 3u) << "distinct status lines on screen at the stops";
  EXPECT_EQ(distinct.count(blank), 0u) << "a blank status line during the copy";
  for (const std::string &name : {names.front(), names.back()})
    EXPECT_EQ(readWhole(m_out / name), m_image.files.at(name));
}

} // namespace
} // namespace uitest
