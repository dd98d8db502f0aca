#include "reader/debug_pane.h"

#include "platform/win32.h"

DebugPane *g_pMainDlg = nullptr;

// The pane is a window: on Windows its calls may set the thread's last
// error, which here still holds the cause of the failure being reported.
void debugAppend(const char *text) {
  if (g_pMainDlg == nullptr)
    return;
  const DWORD cause = GetLastError();
  g_pMainDlg->appendDebug(text);
  SetLastError(cause);
}

void debugPush() {
  if (g_pMainDlg == nullptr)
    return;
  const DWORD cause = GetLastError();
  g_pMainDlg->pushDebug();
  SetLastError(cause);
}
