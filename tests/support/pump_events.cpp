#include "tests/support/pump_events.h"

#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

void pumpEvents(int milliseconds) {
  wxEventLoopGuarantor loop;
  wxStopWatch watch;
  do {
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxMilliSleep(5);
  } while (watch.Time() < milliseconds);
}
