// Switching the source: another drive and partition, or an image file.
#include "ui/kelvo_dlg.h"

#include "platform/win32.h"
#include "reader/qnx_reader.h"
#include "ui/prompts.h"
#include "ui/toolkit.h"

#include <cstdint>
#include <string>

#include <wx/choice.h>
#include <wx/filedlg.h>

namespace {

// Item data of a combo's item; -1 (as CB_ERR) for an index that names none.
int itemData(const wxChoice *combo, int index) {
  if (index < 0 || index >= static_cast<int>(combo->GetCount()))
    return -1;
  return static_cast<int>(reinterpret_cast<std::intptr_t>(combo->GetClientData(index)));
}

wxString errorText() { return nodeText(QNXReader::lastErrorText()); }

// Reads the root entry and the root directory of the open source into node;
// on failure the status line holds the failing step.
bool loadRoot(CKelvoDlg &dlg, qnx4::DirNode *node) {
  if (dlg.m_pReader->readRoot(node) < 0) {
    dlg.m_strStatus = "Error while reading root inode : " + errorText();
    return false;
  }
  qnx4::DirNode *chain = dlg.m_pReader->readDirectory(node);
  if (chain == nullptr) {
    dlg.m_strStatus = "Error while reading root directory : " + errorText();
    return false;
  }
  qnx4::appendChildren(node, chain);
  return true;
}

// The list's rows point into the old tree: they go before anything else.
void clearTreeAndList(CKelvoDlg &dlg) {
  dlg.m_list->DeleteAllItems();
  dlg.m_tree->DeleteAllItems();
}

void showRoot(CKelvoDlg &dlg, qnx4::DirNode *root) {
  clearTreeAndList(dlg);
  dlg.m_tree->setRoot(root);
  dlg.UpdateData(false);
}

} // namespace

void CKelvoDlg::OnSelchangeDisk(wxCommandEvent &) {
  if (m_nDisk == -1 || m_nPartition == -1)
    return;
  UpdateData(true);
  int d = itemData(m_diskCombo, m_nDiskSel);
  m_partCombo->Clear();
  for (int j = 0; d >= 0 && d < 4 && j < 4; ++j)
    if (isQnxPartitionType(m_partType[d][j]))
      m_partCombo->Append(wxString::Format("%d", j),
                          reinterpret_cast<void *>(static_cast<std::intptr_t>(j)));
  m_nPartSel = 0;
  UpdateData(false);
}

void CKelvoDlg::OnGo(wxCommandEvent &) {
  // The source is not closed under a running copy.
  if (m_nDisk == -1 || m_nPartition == -1 || readerBusy())
    return;
  UpdateData(true);
  int drive = itemData(m_diskCombo, m_nDiskSel);
  int slot = itemData(m_partCombo, m_nPartSel);
  if (drive == m_nDisk && slot == m_nPartition) {
    prompts::messageBox("You are already there", wxOK, this);
    return;
  }
  m_pReader->close();
  // The range check keeps the root table's index sound whatever the open does;
  // no such partition exists, which is what the message must say.
  const bool known = drive >= 0 && drive <= 3 && slot >= 0 && slot <= 3;
  if (!known)
    SetLastError(ERROR_FILE_NOT_FOUND);
  if (!known || m_pReader->openPartition(drive, slot) < 0) {
    m_strStatus =
        wxString::Format("Error while opening Disk %d Part %d : %s", drive, slot, errorText());
    switchFailed();
    return;
  }
  qnx4::DirNode *&root = m_pRoot[drive][slot];
  if (root == nullptr || root->firstChild == nullptr) {
    // A root left without children by a failed visit is read again.
    if (root == nullptr)
      root = new qnx4::DirNode();
    if (!loadRoot(*this, root)) {
      switchFailed();
      return;
    }
  }
  m_nDisk = drive;
  m_nPartition = slot;
  m_strImagePath.clear();
  showRoot(*this, root);
}

void CKelvoDlg::OnOpenQfs(wxCommandEvent &) {
  if (readerBusy())
    return;
  // Image files have no fixed extension: the one filter lists every file.
  wxFileDialog chooser(this, "Open File...", wxEmptyString, wxEmptyString, "QNX Filesystem Files|*",
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (chooser.ShowModal() != wxID_OK)
    return;
  std::string path = toolkit::fileSystemBytes(chooser.GetPath());
  if (m_pReader == nullptr)
    m_pReader = new QNXReader();
  m_pReader->close();
  if (m_pReader->openImage(path.c_str()) < 0) {
    m_strStatus = wxString::Format("Error while opening file \"%s\" : %s", nodeText(path.c_str()),
                                   errorText());
    switchFailed();
    return;
  }
  // Always this file's own root, read fresh: a root kept from an earlier
  // image would show that file's tree while reads go to this one. The old
  // tree stays until the new root has loaded, for the way back.
  auto *root = new qnx4::DirNode();
  if (!loadRoot(*this, root)) {
    delete root;
    switchFailed();
    return;
  }
  m_nDisk = 4;
  m_nPartition = 0;
  m_strImagePath = path;
  m_nDiskSel = -1;
  m_nPartSel = -1;
  clearTreeAndList(*this);
  delete m_pRoot[4][0];
  m_pRoot[4][0] = root;
  showRoot(*this, root);
}

void CKelvoDlg::switchFailed() {
  UpdateData(false);
  if (m_nDisk == -1) {
    // Nothing was open before the attempt, so there is nothing to go back to.
    m_pReader->close();
    clearTreeAndList(*this);
    prompts::messageBox("As you can see in message bar, operation was unsuccessful.\r\n "
                        "No disk/partition was open before, so none is open now.",
                        wxOK, this);
    return;
  }
  prompts::messageBox("As you can see in message bar, operation was unsuccessful.\r\n I will "
                      "retry to get back to previous disk/partition.",
                      wxOK, this);
  m_pReader->close();
  bool image = m_nDisk == 4;
  int rc = image ? m_pReader->openImage(m_strImagePath.c_str())
                 : m_pReader->openPartition(m_nDisk, m_nPartition);
  if (rc >= 0)
    return;
  if (image)
    m_strStatus = wxString::Format("Error while opening file \"%s\" : %s",
                                   nodeText(m_strImagePath.c_str()), errorText());
  else
    m_strStatus = wxString::Format("Error while opening Disk %d Part %d : %s", m_nDisk,
                                   m_nPartition, errorText());
  UpdateData(false);
  prompts::messageBox(
      "I regret to tell, previous disk/partition could not be re-opened. Application will "
      "terminate!",
      wxOK, this);
  OnOK();
}
