#include "app/kelvo_app.h"

#include "ui/ids.h"
#include "ui/kelvo_dlg.h"
#include "ui/prompts.h"

const char *const kHelpText =
    "Opening a source\n"
    "At start Tarnwick looks for QNX partitions on drives 0 to 3 and opens the first one. "
    "Choose another drive under Disk and a partition under Partition, then press Go. "
    "Open QFS... opens an image file of a QNX partition instead.\n\n"
    "Browsing\n"
    "The tree on the left shows the directories. A directory is read when you first expand or "
    "select it; the list on the right then shows its files and their sizes. The line above the "
    "list shows the selected directory's path.\n\n"
    "Copying\n"
    "Select one or more files in the list and press Copy File. With To Folder you choose one "
    "folder and every file keeps its name; you are asked before a file there is overwritten. "
    "With Individual you choose a name for each file. The bar below the tree shows the "
    "progress; the pane at the bottom keeps a log.\n\n"
    "Exit (or Enter) asks before quitting; Escape closes at once.";

wxBEGIN_EVENT_TABLE(CKelvoApp, wxApp) EVT_BUTTON(ID_HELP, CKelvoApp::OnHelp) wxEND_EVENT_TABLE()

    bool CKelvoApp::OnInit() {
  InitInstance();
  return true;
}

// The dialog's run is the whole program; there is no main loop after it.
int CKelvoApp::OnRun() { return m_nExitCode; }

// OLE and the automation class factory belong to the automation layer; on
// this platform there is no registry to refresh.
bool CKelvoApp::InitInstance() {
  CKelvoDlg dlg;
  SetTopWindow(&dlg);
  dlg.ShowModal();
  SetTopWindow(nullptr);
  return false;
}

void CKelvoApp::OnHelp(wxCommandEvent &) {
  prompts::messageBox(kHelpText, wxOK | wxICON_INFORMATION, GetTopWindow());
}
