// A close request while Copy File runs: the copy finishes untouched and the
// quit question comes once it is over, whichever way the request arrived.
#include "tests/support/dialog_harness.h"

#include "tests/hooks/native_hooks.h"
#include "ui/ids.h"
#include "ui/progress_bar.h"
#include "ui/prompts.h"

#include <wx/msgdlg.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace uitest {
namespace {

const char *const kQuestion = "Do you really want to quit ?";

// The quit question, answered; check runs when it shows.
class ExpectQuit : public wxExpectModalBase<wxMessageDialog, ExpectQuit> {
public:
  ExpectQuit(int answer, std::function<void()> check)
      : m_answer(answer), m_check(std::move(check)) {}

protected:
  int OnInvoked(wxMessageDialog *dlg) const override {
    EXPECT_EQ(dlg->GetMessage(), kQuestion);
    m_check();
    return m_answer == wxOK ? wxID_OK : wxID_CANCEL;
  }
  wxString GetDefaultDescription() const override { return "the quit question"; }

private:
  int m_answer;
  std::function<void()> m_check;
};

// The top-level X window with this title, found as a window manager would.
Window windowNamed(Display *display, const std::string &title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char *name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name)
        found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr)
    XFree(children);
  return found;
}

// What the close box of a window manager sends: WM_DELETE_WINDOW.
bool sendCloseRequest(const std::string &title) {
  Display *display = XOpenDisplay(std::getenv("DISPLAY"));
  if (display == nullptr)
    return false;
  const Window window = windowNamed(display, title);
  bool sent = false;
  if (window != 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
  }
  XCloseDisplay(display);
  return sent;
}

class CloseDuringCopy : public DialogTest {
protected:
  void start(std::uint32_t size) {
    qnx4img::ImagePlan plan;
    plan.addFile("big.bin", qnx4img::patternBytes(size, 7));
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
    prompts::endProcess = [this](int status) { m_exitStatus = status; };
    // Painted during the copy: the bar's value is what the copy reached.
    m_dlg->m_progress->Bind(wxEVT_PAINT, [this](wxPaintEvent &event) {
      m_painted = m_dlg->m_progress->GetValue();
      if (m_duringCopy && m_onPaint)
        m_onPaint(m_painted);
      event.Skip();
    });
  }

  // Copy File with the folder chosen; the quit question is answered by quit.
  void copyAndAnswer(ExpectQuit quit) {
    m_duringCopy = true;
    wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()), quit);
    m_duringCopy = false;
  }

  // The target is whole and byte-identical.
  bool copyIsComplete() const {
    const fs::path target = m_out / "big.bin";
    return fs::exists(target) && readWhole(target) == m_image.files.at("big.bin");
  }

  BuiltImage m_image;
  fs::path m_out;
  std::atomic<int> m_painted{-1};
  std::atomic<bool> m_duringCopy{false};
  std::function<void(int)> m_onPaint;
  std::optional<int> m_exitStatus;
};

// The user's way: the window manager's close request, sent from another
// connection while the copy stops at a read a quarter of the way through.
TEST_F(CloseDuringCopy, CloseBoxDuringALongCopyAsksOnlyOnceTheCopyIsOver) {
  start(16u << 20);
  showOnScreen(*m_dlg);
  const std::string title = m_dlg->GetTitle().utf8_string();

  // 16 MiB are 1,639 reads of 20 blocks.
  testhooks::ReadStop &stop = testhooks::readStop();
  std::atomic<int> stoppedAt{-1};
  std::atomic<bool> sent{false};
  stop.onStop([&] { stoppedAt = m_dlg->m_progress->GetValue(); });
  stop.arm(400);
  std::thread closer([&] {
    if (stop.waitUntilStopped())
      sent = sendCloseRequest(title);
    stop.disarm();
  });
  QNXReader *reader = m_dlg->m_pReader;
  bool asked = false;
  copyAndAnswer(ExpectQuit(wxCANCEL, [&] {
    asked = true;
    EXPECT_TRUE(sent) << "asked before the close was sent";
    EXPECT_FALSE(m_dlg->readerBusy()) << "asked while the copy ran";
    EXPECT_EQ(m_dlg->m_progress->GetValue(), 100);
    EXPECT_TRUE(copyIsComplete()) << "asked before the copy was done";
  }));
  stop.disarm();
  closer.join();
  testhooks::resetNativeHooks();
  ASSERT_TRUE(sent) << "the close request was not sent during the copy";
  EXPECT_GE(stoppedAt, 10);
  EXPECT_LT(stoppedAt, 100);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(copyIsComplete());
  // Cancel: all as it was.
  EXPECT_EQ(m_dlg->m_pReader, reader);
  EXPECT_FALSE(m_exitStatus.has_value());
  EXPECT_TRUE(m_dlg->IsShown());
  pumpEvents(200);

  // The question answers as usual: OK ends the program.
  wxTEST_DIALOG(m_dlg->Close(), ExpectQuit(wxOK, [] {}));
  EXPECT_EQ(m_exitStatus, 0);
  EXPECT_EQ(m_dlg->m_pReader, nullptr);
}

// Whatever reaches the dialog while the copy runs (here called from a paint
// during it): the exit sequence waits, and the reader lives on under its call.
TEST_F(CloseDuringCopy, ExitRequestedInsideTheCopyWaitsForItsEnd) {
  start(6u << 20);
  QNXReader *reader = m_dlg->m_pReader;
  bool requested = false;
  m_onPaint = [&](int percent) {
    if (requested || percent < 20 || percent >= 100)
      return;
    requested = true;
    m_dlg->OnOK();
    m_dlg->Close();
    EXPECT_EQ(m_dlg->m_pReader, reader) << "the reader was released during its copy";
  };
  int questions = 0;
  copyAndAnswer(ExpectQuit(wxOK, [&] {
    ++questions;
    EXPECT_FALSE(m_dlg->readerBusy());
    EXPECT_TRUE(copyIsComplete());
    EXPECT_FALSE(m_exitStatus.has_value());
  }));
  ASSERT_TRUE(requested) << "the bar was not painted during the copy";
  EXPECT_EQ(questions, 1) << "both requests are one question";
  EXPECT_TRUE(copyIsComplete());
  EXPECT_EQ(m_exitStatus, 0);
  EXPECT_EQ(m_dlg->m_pReader, nullptr);
}

} // namespace
} // namespace uitest
