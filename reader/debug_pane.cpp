#include "reader/debug_pane.h"

DebugPane *g_pMainDlg = nullptr;

void debugAppend(const char *text) {
  if (g_pMainDlg != nullptr)
    g_pMainDlg->appendDebug(text);
}

void debugPush() {
  if (g_pMainDlg != nullptr)
    g_pMainDlg->pushDebug();
}
