// The Copy File command: the selected list rows out to files, into one
// chosen folder or each to a path of its own.
#include "ui/kelvo_dlg.h"

#include "platform/ending_output.h"
#include "platform/host_dir.h"
#include "platform/host_files.h"
#include "platform/win32.h"
#include "reader/qnx_reader.h"
#include "ui/node_names.h"
#include "ui/overwrite_dlg.h"
#include "ui/prompts.h"
#include "ui/toolkit.h"

#include <string>
#include <string_view>
#include <system_error>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

namespace {

// What a row leaves for the rows after it.
enum class RowOutcome { Next, StopAfterRow, EndCommand };

// The state of one press of the button.
struct CopyCommand {
  int mode = -1;
  bool folderChosen = false;
  std::string targetFolder; // file-system bytes, without a trailing separator
  // The target folder, held open from the first file made in it on: every
  // file of the command is made and removed through it.
  platform::HostDir folder;
  std::error_code folderError;
  bool overwriteAll = false;
};

// A name read from the image is outside input: it may only ever be one
// component of a path, never climb out of the folder or into a subfolder.
bool isSafeFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

wxString shownText(const std::string &bytes) { return nodeText(bytes.c_str()); }

RowOutcome yesGoesOn(int answer) {
  return answer == wxNO ? RowOutcome::StopAfterRow : RowOutcome::Next;
}

RowOutcome refuseName(CKelvoDlg &dlg, const qnx4::DirNode &node) {
  return yesGoesOn(prompts::messageBox("The name \"" + nodeLabel(node) +
                                           "\" cannot be used as a file name, so the file is "
                                           "not copied. Continue ?",
                                       wxICON_EXCLAMATION | wxYES_NO, &dlg));
}

RowOutcome couldNotCreate(CKelvoDlg &dlg, const std::string &target, const wxString &reason) {
  // In the pane before the box, so that the reason is there to read.
  if (!reason.empty()) {
    dlg.m_strDebug +=
        "\r\nCould not create file \"" + shownText(target) + "\" : " + reason + "\r\n";
    dlg.UpdateData(false);
  }
  return yesGoesOn(
      prompts::messageBox("Could not create file \"" + shownText(target) + "\". Continue ?",
                          wxICON_EXCLAMATION | wxYES_NO, &dlg));
}

// The target path split into its folder and the file name it ends in.
void splitTarget(const std::string &path, std::string &folder, std::string &name) {
  const std::size_t cut = path.find_last_of(toolkit::kPathSeparator == '/' ? "/" : "/\\");
  if (cut == std::string::npos) {
    folder = ".";
    name = path;
    return;
  }
  // A root keeps its separator ("/", "C:\\").
  folder = path.substr(0, cut == 0 || (cut == 2 && path[1] == ':') ? cut + 1 : cut);
  name = path.substr(cut + 1);
}

wxString reasonOf(std::error_code error) {
#ifdef _WIN32
  // Only the system's own codes are last errors here.
  if (error.category() != std::system_category())
    return wxString::FromUTF8(error.message());
#endif
  SetLastError(static_cast<DWORD>(error.value()));
  // The system's text ends in a line break on Windows.
  return wxString(QNXReader::lastErrorText()).Trim();
}

// The output of one row: a new file of its own made in the folder held
// open, removed from there should the program be ended while it is
// written. A name the system would take for a device, a stream or another
// name is never opened; a handle that turns out not to be a disk file (a
// device, a pipe) is closed before anything is written into it, and a link
// at the name is not gone through.
class Output {
public:
  explicit Output(const platform::HostDir &folder) : m_folder(folder) {}
  ~Output() { close(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  bool create(const std::string &name, wxString &reason) {
    if (const char *refused = platform::hostRefusesName(name)) {
      reason = refused;
      return false;
    }
    platform::holdEnding();
    const std::error_code error = m_folder.createFile(name, m_handle);
    if (error) {
      platform::clearEndingOutput();
      reason = error == std::errc::too_many_symbolic_link_levels ? wxString("it is not a disk file")
                                                                 : reasonOf(error);
      return false;
    }
    m_name = name;
    platform::setEndingOutput(m_folder, m_name, &m_handle);
    if (GetFileType(m_handle) != FILE_TYPE_DISK) {
      close();
      reason = "it is not a disk file";
      return false;
    }
    return true;
  }
  HANDLE handle() const { return m_handle; }
  // The file stays as it is, whatever ends the program from here on.
  void keep() { platform::clearEndingOutput(); }
  void close() {
    keep();
    if (m_handle != INVALID_HANDLE_VALUE)
      CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }
  // Closed first: Windows removes no file that is open.
  void remove() {
    if (m_handle != INVALID_HANDLE_VALUE)
      CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    (void)m_folder.remove(m_name);
    keep();
  }

private:
  const platform::HostDir &m_folder;
  std::string m_name;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Shows the transfer and copies; a failure is reported in the debug pane and
// a box. The caller closes the output.
struct Transfer {
  bool failed = false;
  RowOutcome outcome = RowOutcome::Next;
};

// keepOnFailure: a failed copy's partial file stays (it is no longer
// removed if the program is ended while the failure is shown).
Transfer transfer(CKelvoDlg &dlg, qnx4::DirNode *node, const std::string &target, Output &out,
                  bool keepOnFailure) {
  dlg.m_strStatus =
      wxString::Format("Transferring : \"%s\" => \"%s\"", nodeLabel(*node), shownText(target));
  dlg.UpdateData(false);
  int code = -1;
  if (dlg.m_pReader != nullptr) {
    CKelvoDlg::ReaderCall call(dlg);
    code = dlg.m_pReader->copyFile(node, out.handle(), &dlg);
  }
  wxString errorText = QNXReader::lastErrorText();
  // Whole: nothing ends it from here on.
  if (code >= 0 || keepOnFailure)
    out.keep();
  if (code >= 0)
    return {};
  wxString text = "Error saving file \"" + shownText(target) + "\" : (" +
                  wxString::Format("%d", code) + ") : " + errorText + "\r\n" + "Continue ?";
  dlg.m_strDebug += "\r\n" + text + "\r\n";
  return {true, yesGoesOn(prompts::messageBox(text, wxICON_EXCLAMATION | wxYES_NO, &dlg))};
}

RowOutcome copyToFolder(CKelvoDlg &dlg, CopyCommand &cmd, qnx4::DirNode *node) {
  const std::string name = copyName(*node);
  if (!isSafeFileName(name))
    return refuseName(dlg, *node);
  if (!cmd.folderChosen) {
    // Without a folder to start in, GTK's chooser opens on its "Recent"
    // list, where a typed path is refused.
    const wxString start = dlg.m_strLastFolder.empty() ? wxGetHomeDir() : dlg.m_strLastFolder;
    wxDirDialog chooser(&dlg, "Select Target Folder", start, wxDD_DEFAULT_STYLE);
    if (chooser.ShowModal() != wxID_OK)
      return RowOutcome::EndCommand;
    dlg.m_strLastFolder = chooser.GetPath();
    std::string folder = toolkit::fileSystemBytes(chooser.GetPath());
    if (folder.empty())
      return RowOutcome::EndCommand;
    // Opened as chosen: a root without its separator is another folder.
    cmd.folderError = platform::HostDir::open(folder, cmd.folder);
    // A root ("/", or a drive's "C:\\") loses its separator, so that one
    // separator stands before the name.
    if (folder.back() == toolkit::kPathSeparator)
      folder.pop_back();
    cmd.targetFolder = folder;
    cmd.folderChosen = true;
  }
  // The name goes out in UTF-8, whatever the folder's own bytes are.
  std::string target = cmd.targetFolder + toolkit::kPathSeparator + name;
  // Before the existence check: Windows would find another file under a
  // name it cannot hold ("trail " is "trail" to it).
  if (const char *refused = platform::hostRefusesName(name))
    return couldNotCreate(dlg, target, refused);
  if (cmd.folderError)
    return couldNotCreate(dlg, target, reasonOf(cmd.folderError));
  platform::HostEntry existing;
  if (!cmd.overwriteAll && !cmd.folder.statChild(name, existing)) {
    COverwriteDlg prompt(nullptr);
    prompt.m_strText = "Overwrite file \"" + shownText(target) + "\" ?";
    switch (prompt.DoModal()) {
    case COverwriteDlg::kNo:
      return RowOutcome::Next;
    case COverwriteDlg::kAll:
      cmd.overwriteAll = true;
      break;
    case COverwriteDlg::kCancel:
      return RowOutcome::EndCommand;
    default: // Yes, or a prompt that could not show
      break;
    }
  }
  wxString reason;
  Output out(cmd.folder);
  if (!out.create(name, reason))
    return couldNotCreate(dlg, target, reason);
  Transfer t = transfer(dlg, node, target, out, false);
  // In this mode no partial file is left in the folder.
  if (t.failed)
    out.remove();
  else
    out.close();
  dlg.m_strStatus = "";
  dlg.UpdateData(false);
  return t.outcome;
}

RowOutcome copyIndividually(CKelvoDlg &dlg, qnx4::DirNode *node) {
  const std::string name = copyName(*node);
  if (!isSafeFileName(name))
    return refuseName(dlg, *node);
  wxFileDialog saveAs(&dlg, "Save File As...", wxEmptyString, wxString::FromUTF8(name),
                      wxEmptyString, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (saveAs.ShowModal() != wxID_OK)
    return prompts::messageBox("Continue ?", wxICON_QUESTION | wxYES_NO, &dlg) == wxNO
               ? RowOutcome::EndCommand
               : RowOutcome::Next;
  std::string target = toolkit::fileSystemBytes(saveAs.GetPath());
  std::string folderPath;
  std::string fileName;
  splitTarget(target, folderPath, fileName);
  platform::HostDir folder;
  if (const std::error_code error = platform::HostDir::open(folderPath, folder))
    return couldNotCreate(dlg, target, reasonOf(error));
  wxString reason;
  Output out(folder);
  if (!out.create(fileName, reason))
    return couldNotCreate(dlg, target, reason);
  // Here the partial file stays where the user put it, unless the program is
  // ended while it is written.
  Transfer t = transfer(dlg, node, target, out, true);
  out.close();
  dlg.m_strStatus = "";
  dlg.UpdateData(false);
  return t.outcome;
}

} // namespace

void CKelvoDlg::OnCopyFile(wxCommandEvent &) {
  if (readerBusy())
    return;
  if (m_list->GetSelectedItemCount() == 0) {
    prompts::messageBox("Please select a file", wxOK, this);
    return;
  }
  CopyCommand cmd;
  UpdateData(true);
  cmd.mode = m_nCopyMode;
  long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  while (row != -1) {
    // Taken first: the rows are handled in ascending order whatever a row does.
    long next = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    auto *node = reinterpret_cast<qnx4::DirNode *>(m_list->GetItemData(row));
    RowOutcome outcome = RowOutcome::Next;
    if (node && cmd.mode == 0)
      outcome = copyToFolder(*this, cmd, node);
    else if (node && cmd.mode == 1)
      outcome = copyIndividually(*this, node);
    // A close asked for during this file's copy is answered now.
    const bool goesOn = closeIfRequested();
    if (outcome == RowOutcome::EndCommand || !goesOn)
      return;
    row = outcome == RowOutcome::StopAfterRow ? -1 : next;
  }
}
