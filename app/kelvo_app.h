// The application: start-up (the automation layer, the factory's
// registration), the modal run of the main dialog, the help command.
#pragma once

#include <string>

#include <wx/app.h>

class CKelvoApp : public wxApp {
public:
  bool OnInit() override;
  int OnRun() override;

  // Starts automation, registers the factory or refreshes its
  // registration, creates the main dialog and runs it; false, always: the
  // application ends.
  bool InitInstance();
  // True when the command line starts with "/Embedding" or "-Embedding"
  // (resp. "Automation"), in any case; the flag is taken off the line.
  bool RunEmbedded();
  bool RunAutomated();
  // The Help button: a short guide, as there is no help system behind it.
  void OnHelp(wxCommandEvent &event);

  // The arguments after the program's name, separated by blanks.
  std::string m_lpCmdLine;
  // The main dialog while it runs.
  wxWindow *m_pMainWnd = nullptr;

protected:
  int m_nExitCode = 0;

private:
  wxDECLARE_EVENT_TABLE();
};

// The guide the Help button shows.
extern const char *const kHelpText;
// IDP_OLE_INIT_FAILED (100).
extern const char *const kOleInitFailed;
