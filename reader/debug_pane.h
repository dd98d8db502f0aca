// Where the reader's trace lines go: the main dialog's debug pane.
#pragma once

class DebugPane {
public:
  // Appends text to the pane's member text (m_strDebug).
  virtual void appendDebug(const char *text) = 0;
  // Pushes the members to the controls (UpdateData(FALSE)).
  virtual void pushDebug() = 0;

protected:
  ~DebugPane() = default;
};

// The main dialog, set once it is constructed; while null, lines are dropped.
// Tests put a recorder of their own here.
extern DebugPane *g_pMainDlg;

// Both helpers do nothing while g_pMainDlg is null.
void debugAppend(const char *text);
void debugPush();
