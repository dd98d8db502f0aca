/*
 * Keeps the process-wide count of active objects and passes the new value to the platform's back
 * end after each lock and unlock.
 */
#include "app/afx_ole.h"

#include "app/automation.h"

namespace {

long g_nObjectCount = 0;

} // namespace

namespace automation {

std::function<bool()> initialiseLayer = [] { return automationBackEnd().initialise(); };

} // namespace automation

bool AfxOleInit() { return automation::initialiseLayer(); }

void AfxOleLockApp() { automationBackEnd().objectCountChanged(++g_nObjectCount); }

void AfxOleUnlockApp() {
  // An unlock at zero leaves the count at zero, though the back end is still told.
  if (g_nObjectCount > 0)
    --g_nObjectCount;
  automationBackEnd().objectCountChanged(g_nObjectCount);
}

long AfxOleGetObjectCount() { return g_nObjectCount; }
