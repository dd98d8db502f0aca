// The main dialog: drive scan, the source's tree and file list, the
// reporting channels and the exit sequence.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/iconbndl.h>

#include "qnx4/dir_node.h"
#include "reader/debug_pane.h"
#include "reader/progress_sink.h"
#include "ui/file_list_ctrl.h"
#include "ui/ltree.h"

class CDataExchange;
class CKelvoDlgAutoProxy;
class QNXReader;
class wxChoice;
class CProgressCtrl;
class wxImageList;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class wxTreeEvent;
class wxListEvent;

class CKelvoDlg : public wxDialog, public ProgressSink, public DebugPane {
public:
  explicit CKelvoDlg(wxWindow *parent = nullptr);
  ~CKelvoDlg() override;

  bool UpdateData(bool saveAndValidate);

  // ProgressSink.
  bool setProgress(int percent) override;
  // DebugPane: the reader's trace lines.
  void appendDebug(const char *text) override;
  void pushDebug() override;

  void OnOK();
  void OnCancel();
  bool confirmQuit();
  void OnSysCommand(unsigned id, long extra);
  void OnAbout();
  void OnItemDblClickList(int column);
  void OnOutOfMemoryTree();

  // Current source: (-1, -1) none, (drive, slot) a partition, (4, 0) the image.
  int m_nPartition = -1;
  int m_nDisk = -1;
  QNXReader *m_pReader = nullptr;
  int m_qnxCount[4]{};
  int m_partType[4][4]{};
  qnx4::DirNode *m_pRoot[5][4]{};
  CProgressCtrl *m_progress = nullptr;
  CFileListCtrl *m_list = nullptr;
  wxTextCtrl *m_debugEdit = nullptr;
  wxChoice *m_diskCombo = nullptr;
  wxChoice *m_partCombo = nullptr;
  LTree *m_tree = nullptr;
  int m_nPartSel = -1;
  int m_nDiskSel = -1;
  wxString m_strStatus;
  wxString m_strPath;
  wxString m_strDebug;
  int m_nCopyMode = -1;
  CKelvoDlgAutoProxy *m_pAutoProxy = nullptr;
  // The folder last chosen for a copy in this run; the chooser opens there.
  wxString m_strLastFolder;
  wxIconBundle m_hIcon;

  // A reader call that lets the window repaint while it runs (a copy): for
  // its lifetime no command may use or release the reader, and a close
  // request waits until it is over.
  class ReaderCall {
  public:
    explicit ReaderCall(CKelvoDlg &dlg) : m_dlg(dlg) { ++m_dlg.m_nReaderCalls; }
    ~ReaderCall() { --m_dlg.m_nReaderCalls; }
    ReaderCall(const ReaderCall &) = delete;
    ReaderCall &operator=(const ReaderCall &) = delete;

  private:
    CKelvoDlg &m_dlg;
  };
  bool readerBusy() const { return m_nReaderCalls > 0; }
  // Acts on a close request that came while the reader was busy: the quit
  // question. False when the program is ending (the question answered OK).
  bool closeIfRequested();

  // Controls without a member of their own in the template.
  wxStaticText *m_statusText = nullptr;
  wxStaticText *m_pathText = nullptr;
  wxRadioButton *m_toFolderRadio = nullptr;

protected:
  void DoDataExchange(CDataExchange *pDX);
#ifdef __WXMSW__
  // The session's end during a copy (WM_QUERYENDSESSION, WM_ENDSESSION).
  WXLRESULT MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) override;
#endif
  bool OnInitDialog();

private:
  void createControls();
  void loadFirstPartition();

  // Message map.
  void onSystemMenu(wxCommandEvent &event);
  void onClose(wxCloseEvent &event);
  void OnDestroy(wxWindowDestroyEvent &event);
  void OnCopyFile(wxCommandEvent &event);
  void OnGo(wxCommandEvent &event);
  void OnSelchangeDisk(wxCommandEvent &event);
  void OnSelchangePartition(wxCommandEvent &event);
  void OnItemExpandingTree(wxTreeEvent &event);
  void OnItemExpandedTree(wxTreeEvent &event);
  void OnSelChangedTree(wxTreeEvent &event);
  void OnSelChangingTree(wxTreeEvent &event);
  void OnToFolder(wxCommandEvent &event);
  void OnIndividual(wxCommandEvent &event);
  void OnOpenQfs(wxCommandEvent &event);
  void onAboutButton(wxCommandEvent &event);
  void onOkButton(wxCommandEvent &event);
  void onCharHook(wxKeyEvent &event);
  void onInitDialogEvent(wxInitDialogEvent &event);

  // Tree and list.
  bool nodeForItem(const wxTreeItemId &item, qnx4::DirNode *&node, wxString &path);
  void loadItemLevel(const wxTreeItemId &item);
  void fillList(qnx4::DirNode *dir);

  std::unique_ptr<wxImageList> m_imageList;
  bool m_bInitDone = false;
  // What the window showed at its last repaint during a copy.
  int m_nShownPercent = -1;
  wxString m_strShownStatus;
  std::chrono::steady_clock::time_point m_lastRepaint;
  int m_nReaderCalls = 0;
  bool m_bCloseRequested = false;

  // Source switching: the way back after a failed switch, and the image
  // file's path while it is the current source, so that way can re-open it.
  void switchFailed();
  std::string m_strImagePath;

  wxDECLARE_EVENT_TABLE();
};
