/*
 * Runs wxWidgets events for tests that may have no loop of their own, by time or until a window is
 * drawn.
 */
#include "tests/support/pump_events.h"

#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <X11/Xlib.h>
#endif
#ifdef __WXMSW__
#include <windows.h>
#endif

void pumpEvents(int milliseconds) {
  wxEventLoopGuarantor loop;
  wxStopWatch watch;
  // One round runs even for 0 milliseconds.
  do {
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxMilliSleep(5);
  } while (watch.Time() < milliseconds);
}

void drawNow(wxWindow &window) {
  {
    wxEventLoopGuarantor loop;
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
  }
  window.Update();
#ifdef __WXGTK__
  // False keeps the events already queued.
  XSync(wxGetX11Display(), False);
#endif
#ifdef __WXMSW__
  ::GdiFlush();
#endif
}

void showOnScreen(wxWindow &window) {
  window.Raise();
  // Mapping is the server's answer: its event comes within a few rounds.
  for (int i = 0; i < 500 && !window.IsShownOnScreen(); ++i)
    pumpEvents(10);
  // Reached even if the window never showed: the wait ends after 500 rounds of at least 10 ms.
  pumpEvents(50);
  drawNow(window);
}
