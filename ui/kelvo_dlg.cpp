#include "ui/kelvo_dlg.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/auto_proxy.h"
#include "platform/ending_output.h"
#include "platform/test_seam.h"
#include "reader/qnx_reader.h"
#include "ui/about_dlg.h"
#include "ui/data_exchange.h"
#include "ui/dialog_layout.h"
#include "ui/dialog_units.h"
#include "ui/icons.h"
#include "ui/ids.h"
#include "ui/progress_bar.h"
#include "ui/prompts.h"
#include "ui/toolkit.h"

namespace {

const char *const kCredit = "the Tarnwick developers";

// The template: 487 x 335 dialog units, no resizing, no maximise box.
const wxSize kDialogSize(487, 335);

wxString fromBytes(const char *text) { return nodeText(text); }

} // namespace

const char *const kAboutBoxText = "&About Kelvo...";

CKelvoDlg::CKelvoDlg(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, wxString("Tarnwick By ") + kCredit, wxDefaultPosition,
               wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      m_hIcon(toolkit::programIcons()) {
  // Escape is answered by onCharHook, without the question.
  SetEscapeId(wxID_NONE);
  SetClientSize(ConvertDialogToPixels(kDialogSize));
  createControls();
  CentreOnScreen();
  g_pMainDlg = this;
}

CKelvoDlg::~CKelvoDlg() {
  if (m_pAutoProxy != nullptr)
    m_pAutoProxy->m_pDialog = nullptr;
  delete m_pReader;
  m_pReader = nullptr;
  if (g_pMainDlg == this)
    g_pMainDlg = nullptr; // the reader must not write into a dialog that is gone
  for (auto &disk : m_pRoot)
    for (qnx4::DirNode *&root : disk) {
      delete root;
      root = nullptr;
    }
}

namespace {

// The frame of a status or path line: a panel that is no tab stop, which a
// panel otherwise is whenever none of its children is one.
class LineFrame : public wxPanel {
public:
  using wxPanel::wxPanel;
  bool AcceptsFocusFromKeyboard() const override { return false; }
};

// The debug pane: no tab stop either, which wxMSW's edit controls are
// whatever they are told.
class DebugEdit : public wxTextCtrl {
public:
  using wxTextCtrl::wxTextCtrl;
  bool AcceptsFocusFromKeyboard() const override { return false; }
};

} // namespace

// Controls in template order, except that the group box is made before the
// radio buttons it frames, so that GTK draws it behind them.
void CKelvoDlg::createControls() {
  auto at = [this](const DluRect &r) { return dluPos(this, r); };
  auto size = [this](const DluRect &r) { return dluSize(this, r); };
  auto button = [&](int id, const char *text, const DluRect &r) {
    return new wxButton(this, id, text, at(r), size(r));
  };
  // A bordered panel holding a static text: GTK draws no border on the text.
  auto line = [&](int id, const char *text, const DluRect &r, long align) {
    auto *panel = new LineFrame(this, wxID_ANY, at(r), size(r), wxBORDER_SUNKEN);
    wxSize inner = panel->GetClientSize();
    auto *label = new wxStaticText(panel, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   align | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    label->SetLabelText(text);
    int height = label->GetBestSize().y;
    label->SetSize(2, std::max(0, (inner.y - height) / 2), std::max(0, inner.x - 4), height);
    return label;
  };

  // GTK's font is wider than the template's: a label keeps its centre and
  // takes the width its text needs.
  auto label = [&](const char *text, const DluRect &r) {
    auto *l = new wxStaticText(this, wxID_ANY, text, at(r));
    const int centre = at(r).x + size(r).x / 2;
    l->Move(centre - l->GetSize().x / 2, at(r).y);
  };

  button(IDOK, "Exit", {430, 255, 55, 14});
  button(ID_HELP, "&Help", {430, 235, 55, 14});
  const DluRect treeRect{0, 0, 130, 270};
  m_tree = new LTree(this, IDC_TREE, at(treeRect), size(treeRect),
                     wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
  m_tree->onOutOfMemory = [this] { OnOutOfMemoryTree(); };
  button(IDC_COPY, "Copy File", {430, 105, 55, 25});
  const DluRect diskRect{430, 15, 55, 70};
  m_diskCombo = new wxChoice(this, IDC_DISK, at(diskRect), wxSize(size(diskRect).x, -1));
  const DluRect partRect{430, 40, 55, 75};
  m_partCombo = new wxChoice(this, IDC_PARTITION, at(partRect), wxSize(size(partRect).x, -1));
  label("Disk", {450, 5, 15, 8});
  label("Partition", {445, 30, 26, 8});
  button(IDC_GO, "Go", {430, 55, 55, 14});
  m_pathText = line(IDC_PATH, "Static", {130, 0, 300, 10}, wxALIGN_LEFT);
  m_statusText =
      line(IDC_STATUS, (wxString("Tarnwick : QNX Filesystem Reader by ") + kCredit).utf8_str(),
           {0, 270, 485, 10}, wxALIGN_CENTRE_HORIZONTAL);
  const DluRect debugRect{0, 295, 485, 40};
  m_debugEdit = new DebugEdit(this, IDC_DEBUG, wxEmptyString, at(debugRect), size(debugRect),
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL |
                                  wxVSCROLL | wxBORDER_SUNKEN);
  const DluRect listRect{130, 10, 300, 260};
  m_list = new CFileListCtrl(this, IDC_LIST, at(listRect), size(listRect),
                             wxLC_REPORT | wxBORDER_SUNKEN);
  const DluRect groupRect{430, 135, 55, 35};
  new wxStaticBox(this, wxID_ANY, "Copy...", at(groupRect), size(groupRect));
  const DluRect toFolderRect{435, 145, 46, 10};
  m_toFolderRadio = new wxRadioButton(this, IDC_TO_FOLDER, "To Folder", at(toFolderRect),
                                      size(toFolderRect), wxRB_GROUP);
  const DluRect individualRect{435, 155, 46, 10};
  new wxRadioButton(this, IDC_INDIVIDUAL, "Individual", at(individualRect), size(individualRect));
  const DluRect progressRect{0, 280, 485, 15};
  m_progress = new CProgressCtrl(this, IDC_PROGRESS, at(progressRect), size(progressRect));
  button(IDC_OPEN_QFS, "Open QFS...", {430, 80, 55, 14});
  wxButton *about = button(IDC_ABOUT, "About...", {430, 215, 55, 15});

  // Tab walks the template's tab stops only; the rest take the focus by a
  // click alone.
  toolkit::setTabStops(this, {m_tree, m_list, about});

  // GTK's combo boxes are taller than the template's 12 units.
  moveOverlappingControls(this, ConvertDialogToPixels(wxSize(0, 1)).y);
  toolkit::watchHeaderDoubleClick(m_list, [this](int column) { OnItemDblClickList(column); });
}

bool CKelvoDlg::UpdateData(bool saveAndValidate) {
  const size_t shownDebug = m_debugEdit->GetLastPosition();
  CDataExchange dx(saveAndValidate);
  DoDataExchange(&dx);
  // New debug text is scrolled into view.
  if (!saveAndValidate && static_cast<size_t>(m_debugEdit->GetLastPosition()) != shownDebug)
    m_debugEdit->ShowPosition(m_debugEdit->GetLastPosition());
  return !dx.m_bFailed;
}

// The six controls are bound when they are made (createControls).
void CKelvoDlg::DoDataExchange(CDataExchange *pDX) {
  DDX_CBIndex(pDX, m_partCombo, m_nPartSel);
  DDX_CBIndex(pDX, m_diskCombo, m_nDiskSel);
  DDX_Text(pDX, m_statusText, m_strStatus);
  DDV_MaxChars(pDX, m_strStatus, 128);
  DDX_Text(pDX, m_pathText, m_strPath);
  DDV_MaxChars(pDX, m_strPath, 256);
  DDX_Text(pDX, m_debugEdit, m_strDebug);
  DDX_Radio(pDX, m_toFolderRadio, m_nCopyMode);
}

void CKelvoDlg::onInitDialogEvent(wxInitDialogEvent &) {
  if (m_bInitDone)
    return;
  m_bInitDone = true;
  if (!OnInitDialog())
    return;
  // The focus goes to the first tab stop, the tree; a native tree control
  // that gets the focus with nothing selected selects its first item.
  m_tree->SetFocus();
  if (m_tree->GetRootItem().IsOk() && !m_tree->GetSelection().IsOk())
    m_tree->SelectItem(m_tree->GetRootItem());
}

bool CKelvoDlg::OnInitDialog() {
  UpdateData(false);
  // GTK gives a program no system menu of its own: there the About...
  // button is the only way in.
  const wxString aboutText = kAboutBoxText;
  if (!aboutText.empty())
    toolkit::appendSystemMenuItem(this, aboutText, IDM_ABOUTBOX);
  SetIcons(m_hIcon);
  m_imageList = makeImageList();
  m_tree->SetImageList(m_imageList.get());
  m_list->SetImageList(m_imageList.get(), wxIMAGE_LIST_SMALL);
  toolkit::enterApartment();
  m_progress->SetRange(100);
  m_nCopyMode = 0;
  UpdateData(false);
  m_strDebug = "DEBUG WINDOW\r\n-----------\r\n";
  UpdateData(false);

  m_diskCombo->Clear();
  m_partCombo->Clear();
  m_nDisk = -1;
  m_nPartition = -1;
  for (auto &disk : m_pRoot)
    for (qnx4::DirNode *&root : disk)
      root = nullptr;

  for (int i = 0; i < 4; ++i) {
    int c = QNXReader::scanDrive(i, m_partType[i]);
    m_qnxCount[i] = c == -1 ? 0 : c;
    if (m_qnxCount[i] > 0) {
      m_diskCombo->Append(wxString::Format("%d", i),
                          reinterpret_cast<void *>(static_cast<std::intptr_t>(i)));
      if (m_nDisk == -1) {
        m_nDisk = i;
        for (int j = 0; j < 4; ++j) {
          if (!isQnxPartitionType(m_partType[i][j]))
            continue;
          if (m_nPartition == -1)
            m_nPartition = j;
          m_partCombo->Append(wxString::Format("%d ", j),
                              reinterpret_cast<void *>(static_cast<std::intptr_t>(j)));
          m_pRoot[i][j] = new qnx4::DirNode();
        }
      }
    } else if (c < -1) {
      m_strStatus = wxString::Format("Error occured while scanning a partition %d!!", i);
      m_qnxCount[i] = 0;
    }
  }

  if (m_nDisk == -1)
    m_strStatus = "No QNX Partitions found !";
  else
    loadFirstPartition();

  m_nDiskSel = 0;
  m_nPartSel = 0;
  UpdateData(false);
  return true;
}

void CKelvoDlg::loadFirstPartition() {
  qnx4::DirNode *root = m_pRoot[m_nDisk][m_nPartition];
  if (m_pReader == nullptr)
    m_pReader = new QNXReader();
  if (m_pReader->openPartition(m_nDisk, m_nPartition) < 0) {
    m_strStatus = wxString::Format("Error while opening Disk %d Part %d : %s", m_nDisk,
                                   m_nPartition, fromBytes(QNXReader::lastErrorText()));
    return;
  }
  if (m_pReader->readRoot(root) < 0) {
    m_strStatus = "Error while reading root inode : " + fromBytes(QNXReader::lastErrorText());
    return;
  }
  qnx4::DirNode *chain = m_pReader->readDirectory(root);
  if (chain == nullptr) {
    m_strStatus = "Error while reading root directory : " + fromBytes(QNXReader::lastErrorText());
    return;
  }
  qnx4::appendChildren(root, chain);
  m_tree->setRoot(root);
}

void CKelvoDlg::onClose(wxCloseEvent &event) {
  // During a copy the toolkit hands the request over with the repaints; it
  // is answered once the copy is over.
  if (readerBusy() && event.CanVeto()) {
    m_bCloseRequested = true;
    event.Veto();
    return;
  }
  OnSysCommand(SC_CLOSE, 0);
  // Still here: the question was answered Cancel.
  if (event.CanVeto())
    event.Veto();
}

void CKelvoDlg::OnSysCommand(unsigned id, long) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.ShowModal();
  } else if (id == SC_CLOSE) {
    OnOK();
  }
}

void CKelvoDlg::OnDestroy(wxWindowDestroyEvent &event) {
  // No help window to close: help is a message box here.
  event.Skip();
}

void CKelvoDlg::onOkButton(wxCommandEvent &) { OnOK(); }

void CKelvoDlg::onSystemMenu(wxCommandEvent &event) {
  OnSysCommand(static_cast<unsigned>(event.GetId()), 0);
}

void CKelvoDlg::onAboutButton(wxCommandEvent &) { OnAbout(); }

void CKelvoDlg::OnAbout() {
  CAboutDlg about;
  about.ShowModal();
}

// Enter anywhere but on a push button is IDOK, as in a dialog without a
// default button; Escape ends the run without a question.
void CKelvoDlg::onCharHook(wxKeyEvent &event) {
  const int key = event.GetKeyCode();
  if (key == WXK_ESCAPE && !event.HasAnyModifiers()) {
    OnCancel();
    return;
  }
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() &&
      dynamic_cast<wxButton *>(FindFocus()) == nullptr) {
    OnOK();
    return;
  }
  event.Skip();
}

void CKelvoDlg::OnCancel() { EndDialog(IDCANCEL); }

bool CKelvoDlg::closeIfRequested() {
  if (!m_bCloseRequested || readerBusy())
    return true;
  m_bCloseRequested = false;
  OnSysCommand(SC_CLOSE, 0);
  // The exit sequence released the reader: nothing may use it any more.
  return m_pReader != nullptr;
}

void CKelvoDlg::OnOK() {
  // The reader is never released under one of its own calls.
  if (readerBusy()) {
    m_bCloseRequested = true;
    return;
  }
  if (!confirmQuit())
    return;
  toolkit::leaveApartment();
  if (m_pAutoProxy != nullptr) {
    m_pAutoProxy->m_pDialog = nullptr;
    m_pAutoProxy = nullptr;
  }
  delete m_pReader;
  m_pReader = nullptr;
  if (UpdateData(true))
    EndDialog(IDOK);
  prompts::endProcess(0);
}

#ifdef __WXMSW__
WXLRESULT CKelvoDlg::MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) {
  // A close request waits for the copy; the session's end cannot. It may
  // end: the file under copy is removed and the program ends, which Windows
  // would otherwise do with the file torn under its name. Outside a copy
  // the toolkit asks the quit question as for a close.
  if (readerBusy() && message == WM_QUERYENDSESSION)
    return TRUE;
  if (readerBusy() && message == WM_ENDSESSION) {
    if (wParam != FALSE) {
      platform::removeEndingOutput();
      prompts::endProcess(0);
    }
    return 0;
  }
  return wxDialog::MSWWindowProc(message, wParam, lParam);
}
#endif

bool CKelvoDlg::confirmQuit() {
  return prompts::messageBox("Do you really want to quit ?", wxOK | wxCANCEL, this) != wxCANCEL;
}

// The copy runs inside one handler, so the window is repainted from here:
// when the bar moved, when the status line changed, and at least every
// 100 ms, also while a run of small files keeps the bar at 100. A repaint
// costs far more than a one-chunk file, so a new status text waits until
// 50 ms have passed since the last one. Only paint and other window events
// are handled meanwhile; input waits until the copy is over, and a close
// request is kept for then (onClose).
bool CKelvoDlg::setProgress(int percent) {
  using std::chrono::milliseconds;
  m_progress->SetValue(percent);
  const auto now = platform::seam::now();
  const auto since = now - m_lastRepaint;
  const bool due = percent != m_nShownPercent || since >= milliseconds(100) ||
                   (m_strStatus != m_strShownStatus && since >= milliseconds(50));
  if (!due)
    return true;
  // A bar that moved is drawn at once; the rest is drawn by the yield.
  if (percent != m_nShownPercent) {
    m_progress->Refresh();
    m_progress->Update();
  }
  m_nShownPercent = percent;
  m_strShownStatus = m_strStatus;
  m_lastRepaint = now;
  wxEventLoopGuarantor loop;
  wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_UI);
  // What the yield left invalid (a new status line, a part of the window
  // uncovered) is drawn now, not at the toolkit's next frame, which may
  // come only after the copy.
  Update();
  return true;
}

void CKelvoDlg::appendDebug(const char *text) { m_strDebug += fromBytes(text); }

void CKelvoDlg::pushDebug() { UpdateData(false); }

void CKelvoDlg::OnSelchangePartition(wxCommandEvent &) {}

void CKelvoDlg::OnToFolder(wxCommandEvent &) {}

void CKelvoDlg::OnIndividual(wxCommandEvent &) {}

// clang-format off
// In the order of the window messages the dialog answers; painting while
// minimised and the drag icon are the window manager's on this platform.
wxBEGIN_EVENT_TABLE(CKelvoDlg, wxDialog)
  EVT_MENU(IDM_ABOUTBOX, CKelvoDlg::onSystemMenu)
  EVT_CLOSE(CKelvoDlg::onClose)
  EVT_WINDOW_DESTROY(CKelvoDlg::OnDestroy)
  EVT_BUTTON(IDC_COPY, CKelvoDlg::OnCopyFile)
  EVT_BUTTON(IDC_GO, CKelvoDlg::OnGo)
  EVT_CHOICE(IDC_DISK, CKelvoDlg::OnSelchangeDisk)
  EVT_CHOICE(IDC_PARTITION, CKelvoDlg::OnSelchangePartition)
  EVT_TREE_ITEM_EXPANDING(IDC_TREE, CKelvoDlg::OnItemExpandingTree)
  EVT_TREE_ITEM_EXPANDED(IDC_TREE, CKelvoDlg::OnItemExpandedTree)
  EVT_TREE_SEL_CHANGED(IDC_TREE, CKelvoDlg::OnSelChangedTree)
  EVT_TREE_SEL_CHANGING(IDC_TREE, CKelvoDlg::OnSelChangingTree)
  EVT_RADIOBUTTON(IDC_TO_FOLDER, CKelvoDlg::OnToFolder)
  EVT_RADIOBUTTON(IDC_INDIVIDUAL, CKelvoDlg::OnIndividual)
  EVT_BUTTON(IDC_OPEN_QFS, CKelvoDlg::OnOpenQfs)
  EVT_BUTTON(IDC_ABOUT, CKelvoDlg::onAboutButton)
  // What the dialog base class answers: IDOK, Escape, the first exchange.
  EVT_BUTTON(IDOK, CKelvoDlg::onOkButton)
  EVT_CHAR_HOOK(CKelvoDlg::onCharHook)
  EVT_INIT_DIALOG(CKelvoDlg::onInitDialogEvent)
wxEND_EVENT_TABLE()
