// The Copy File command: the selected list rows out to files, into one
// chosen folder or each to a path of its own.
#include "ui/kelvo_dlg.h"

#include "platform/host_files.h"
#include "platform/win32.h"
#include "reader/qnx_reader.h"
#include "ui/node_names.h"
#include "ui/overwrite_dlg.h"
#include "ui/prompts.h"
#include "ui/toolkit.h"

#include <filesystem>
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
  bool overwriteAll = false;
};

// A name read from the image is outside input: it may only ever be one
// component of a path, never climb out of the folder or into a subfolder.
bool isSafeFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

wxString shownText(const std::string &bytes) { return nodeText(bytes.c_str()); }

bool pathExists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(platform::hostPath(path), ec);
}

void removeFile(const std::string &path) { (void)platform::removeHostFile(path); }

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

// The file name the target path ends in.
std::string_view lastComponent(const std::string &path) {
  const std::size_t cut = path.find_last_of(toolkit::kPathSeparator == '/' ? "/" : "/\\");
  return cut == std::string::npos ? std::string_view(path) : std::string_view(path).substr(cut + 1);
}

// A new file of its own at target, or INVALID_HANDLE_VALUE with why not. A
// name the system would take for a device, a stream or another name is
// never opened; a handle that turns out not to be a disk file (a device, a
// pipe) is closed before anything is written into it.
HANDLE createTarget(const std::string &target, wxString &reason) {
  if (const char *refused = platform::hostRefusesName(lastComponent(target))) {
    reason = refused;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE out = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // The system's text ends in a line break on Windows.
    reason = wxString(QNXReader::lastErrorText()).Trim();
    return out;
  }
  if (GetFileType(out) != FILE_TYPE_DISK) {
    CloseHandle(out);
    reason = "it is not a disk file";
    return INVALID_HANDLE_VALUE;
  }
  return out;
}

// Shows the transfer and copies; a failure is reported in the debug pane and
// a box. The caller closes the output.
struct Transfer {
  bool failed = false;
  RowOutcome outcome = RowOutcome::Next;
};

Transfer transfer(CKelvoDlg &dlg, qnx4::DirNode *node, const std::string &target, HANDLE out) {
  dlg.m_strStatus =
      wxString::Format("Transferring : \"%s\" => \"%s\"", nodeLabel(*node), shownText(target));
  dlg.UpdateData(false);
  int code = -1;
  if (dlg.m_pReader != nullptr) {
    CKelvoDlg::ReaderCall call(dlg);
    code = dlg.m_pReader->copyFile(node, out, &dlg);
  }
  wxString errorText = QNXReader::lastErrorText();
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
  if (!cmd.overwriteAll && pathExists(target)) {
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
  HANDLE out = createTarget(target, reason);
  if (out == INVALID_HANDLE_VALUE)
    return couldNotCreate(dlg, target, reason);
  Transfer t = transfer(dlg, node, target, out);
  CloseHandle(out);
  // In this mode no partial file is left in the folder.
  if (t.failed)
    removeFile(target);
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
  wxString reason;
  HANDLE out = createTarget(target, reason);
  if (out == INVALID_HANDLE_VALUE)
    return couldNotCreate(dlg, target, reason);
  // Here the partial file stays where the user put it.
  Transfer t = transfer(dlg, node, target, out);
  CloseHandle(out);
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
