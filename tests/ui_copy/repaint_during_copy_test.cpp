// The window while Copy File runs, as the X server holds it: a second
// connection of our own covers part of it, or reads it, during the copy.
#include "tests/support/dialog_harness.h"

#include "platform/native_hooks.h"
#include "ui/ids.h"
#include "ui/progress_bar.h"

#include <wx/stattext.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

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
    m_dlg->Raise();
    for (int i = 0; i < 200 && !m_dlg->IsShownOnScreen(); ++i)
      pumpEvents(10);
    pumpEvents(300);
  }

  BuiltImage m_image;
  fs::path m_out;
  std::atomic<bool> m_copying{false};
};

// A window that covered the list and went away is drawn over within the
// 100 ms repaint, though neither the bar (stuck below 1 %) nor the status
// line changes all the while: no ghost of it stays until the copy is over.
TEST_F(RepaintDuringCopy, AWindowThatWentAwayLeavesNoGhostDuringTheCopy) {
  qnx4img::ImagePlan plan;
  plan.addFile("big.bin", qnx4img::patternBytes(4u << 20, 3));
  // The size claims 4 GiB: the bar stays at 0 and the copy fails at the end.
  start(plan, [](BuiltImage &image) {
    ASSERT_TRUE(qnx4img::damage::setSize(image.bytes, image.layout, "big.bin", 0xFFFFFFFFu));
  });
  selectRows({"big.bin"});
  // About 2 s for the 410 reads of 20 blocks.
  platform::delayNativeReads(4000);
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

  enum class Seen { NotLooked, Ghost, Redrawn, CopyEnded };
  std::atomic<Seen> seen{Seen::NotLooked};
  std::atomic<bool> stop{false};
  std::thread user([&] {
    Screen own;
    while (!stop && !m_copying)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    own.cover(patch, kMagenta);
    std::this_thread::sleep_for(50ms);
    own.hide();
    // Three times the longest a repaint may wait.
    std::this_thread::sleep_for(300ms);
    const bool ghost = own.read(inner) != before;
    seen = !m_copying ? Seen::CopyEnded : ghost ? Seen::Ghost : Seen::Redrawn;
  });
  std::vector<std::string> boxes;
  m_copying = true;
  const auto started = std::chrono::steady_clock::now();
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()),
                ExpectMessage(&boxes, wxYES_NO | wxICON_EXCLAMATION, wxNO));
  m_copying = false;
  platform::delayNativeReads(0);
  const auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  user.join();
  ASSERT_NE(seen, Seen::NotLooked);
  ASSERT_NE(seen, Seen::CopyEnded)
      << "the copy ended before the screen was read, after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(seen, Seen::Redrawn)
      << "the covered part of the list was not drawn again during the copy";
  EXPECT_EQ(m_dlg->m_progress->GetValue(), 0);
  ASSERT_EQ(boxes.size(), 1u);
}

// One-chunk files keep the bar at 100: the status line still follows the
// files on screen, not only the first of them.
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
  std::atomic<bool> stop{false};
  std::set<std::string> during;
  std::thread reader([&] {
    Screen own;
    while (!stop) {
      const bool copying = m_copying;
      std::string pixels = own.read(status);
      if (copying && !pixels.empty())
        during.insert(std::move(pixels));
    }
  });
  Screen screen;
  ASSERT_TRUE(screen.ok());
  const std::string blank = screen.read(status);
  m_copying = true;
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()));
  m_copying = false;
  stop = true;
  reader.join();
  during.erase(blank);
  EXPECT_GE(during.size(), 3u) << "distinct status lines on screen during the copy";
  for (const std::string &name : {names.front(), names.back()})
    EXPECT_EQ(readWhole(m_out / name), m_image.files.at(name));
}

} // namespace
} // namespace uitest
