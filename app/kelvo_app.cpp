#include "app/kelvo_app.h"

#include "app/afx_ole.h"
#include "app/auto_proxy.h"
#include "app/command_line.h"
#include "app/ole_object_factory.h"
#include "ui/ids.h"
#include "ui/kelvo_dlg.h"
#include "ui/prompts.h"

// Defined here, with the application, so that it is linked wherever the
// application is; constructed before the application object, which the
// toolkit makes at its start.
COleObjectFactory CKelvoDlgAutoProxy::factory(CLSID_KelvoApplication,
                                              &CKelvoDlgAutoProxy::classCKelvoDlgAutoProxy, true,
                                              "Kelvo.Application");

const char *const kOleInitFailed =
    "OLE initialization failed.  Make sure that the OLE libraries are the correct version.";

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

bool CKelvoApp::OnInit() {
  InitInstance();
  return true;
}

// The dialog's run is the whole program; there is no main loop after it.
int CKelvoApp::OnRun() { return m_nExitCode; }

bool CKelvoApp::InitInstance() {
  if (!AfxOleInit()) {
    prompts::messageBox(kOleInitFailed, wxOK);
    return false;
  }
  // No control container and no 3-D controls to enable with this toolkit.
  if (RunEmbedded() || RunAutomated())
    COleObjectFactory::RegisterAll();
  else
    COleObjectFactory::UpdateRegistryAll(true);
  CKelvoDlg dlg;
  m_pMainWnd = &dlg;
  SetTopWindow(&dlg);
  dlg.ShowModal();
  // A creation request after the run must not attach to a dialog that is going.
  m_pMainWnd = nullptr;
  SetTopWindow(nullptr);
  return false;
}

namespace {

// The framework's test: leading blanks, then the flag, which is taken off.
bool takeFlag(std::string &cmdLine, const char *word) {
  const size_t start = cmdLine.find_first_not_of(' ');
  if (start == std::string::npos || !isServerFlag(cmdLine.substr(start), word))
    return false;
  cmdLine.erase(0, start + 1 + std::char_traits<char>::length(word));
  return true;
}

} // namespace

bool CKelvoApp::RunEmbedded() { return takeFlag(m_lpCmdLine, "Embedding"); }

bool CKelvoApp::RunAutomated() { return takeFlag(m_lpCmdLine, "Automation"); }

void CKelvoApp::OnHelp(wxCommandEvent &) {
  prompts::messageBox(kHelpText, wxOK | wxICON_INFORMATION, GetTopWindow());
}

// clang-format off
wxBEGIN_EVENT_TABLE(CKelvoApp, wxApp)
  EVT_BUTTON(ID_HELP, CKelvoApp::OnHelp)
wxEND_EVENT_TABLE()
