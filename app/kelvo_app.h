// The application: start-up, the modal run of the main dialog, the help
// command.
#pragma once

#include <wx/app.h>

class CKelvoApp : public wxApp {
public:
  bool OnInit() override;
  int OnRun() override;

  // Creates the main dialog and runs it; false: the application ends.
  bool InitInstance();
  // The Help button: a short guide, as there is no help system behind it.
  void OnHelp(wxCommandEvent &event);

protected:
  int m_nExitCode = 0;

private:
  wxDECLARE_EVENT_TABLE();
};

// The guide the Help button shows.
extern const char *const kHelpText;
