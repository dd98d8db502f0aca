/*
 * Builds disk images for tests, drives the main dialog over them and answers the modal dialogs
 * that come up on the way. A test maps its drives with mapDisk and then calls open; the clicking,
 * selecting and listing helpers use m_dlg unchecked, so they must come after it. User input is
 * imitated by sending command events to the controls, so the dialog's own handlers run. The drive
 * map and the native hooks live outside the fixture and are reset both before and after a test.
 */
#include "tests/ui_copy/dialog_fixture.h"

#include "platform/devices.h"
#include "platform/host_files.h"
#include "tests/hooks/native_hooks.h"
#include "ui/ids.h"
#include "ui/prompts.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/utils.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace uitest {

BuiltImage buildImage(const qnx4img::ImagePlan &plan, const qnx4img::BuildOptions &options) {
  BuiltImage built;
  std::string error;
  // ASSERT_TRUE needs a void function, so a failed build is only reported here and the caller
  // still gets a BuiltImage back.
  EXPECT_TRUE(qnx4img::buildImage(plan, options, built.bytes, &built.layout, &error)) << error;
  for (const qnx4img::Entry &e : plan.entries)
    if (e.kind == qnx4img::Entry::Kind::File)
      built.files[e.path] = e.data;
  return built;
}

void writeBytes(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
  std::string error;
  ASSERT_TRUE(qnx4img::writeFile(platform::utf8Path(path), bytes, &error)) << error;
}

std::string readWhole(const fs::path &path) {
  // Binary mode keeps line ends untranslated on Windows, so contents compare byte for byte. A file
  // that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Only the raw bytes change: layout and files keep the old path as their key.
void renameEntry(BuiltImage &image, const std::string &path, const std::string &name) {
  const qnx4img::Placement &p = image.layout.entries.at(path);
  ASSERT_FALSE(p.viaLink) << path;
  ASSERT_LE(name.size(), 16u);
  // Blocks count from 1 and hold 512 bytes, entries take 64. Block 3, slot 2 gives (3 - 1) * 512 +
  // 2 * 64 = 1152.
  std::uint64_t at = (std::uint64_t(p.entryBlock) - 1) * 512 + p.entrySlot * 64;
  ASSERT_LE(at + 16, image.bytes.size());
  // The zero padding wipes what is left of a longer old name; a name of 16 bytes gets no
  // terminator.
  for (std::size_t i = 0; i < 16; ++i)
    image.bytes[at + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
}

int ExpectMessage::OnInvoked(wxMessageDialog *dlg) const {
  if (m_seen)
    m_seen->push_back(dlg->GetMessage().utf8_string());
  else
    EXPECT_EQ(dlg->GetMessage().utf8_string(), m_text);
  const long buttons = wxOK | wxCANCEL | wxYES_NO;
  const long icons = wxICON_EXCLAMATION | wxICON_QUESTION | wxICON_ERROR | wxICON_INFORMATION;
  // Style bits outside the two masks are ignored, and the icon is compared only when the expected
  // style names one.
  EXPECT_EQ(dlg->GetMessageDialogStyle() & buttons, m_style & buttons) << m_text;
  if (m_style & icons) {
    EXPECT_EQ(dlg->GetMessageDialogStyle() & icons, m_style & icons) << m_text;
  }
  // m_answer holds a style flag, but a modal dialog returns a window id, hence the mapping.
  switch (m_answer) {
  case wxYES:
    return wxID_YES;
  case wxNO:
    return wxID_NO;
  case wxCANCEL:
    return wxID_CANCEL;
  default:
    return wxID_OK;
  }
}

int ExpectFileDialog::OnInvoked(wxFileDialog *dlg) const {
  EXPECT_EQ(dlg->GetMessage().utf8_string(), m_title);
  EXPECT_EQ(dlg->GetFilename().utf8_string(), m_name);
  if (!m_wildcard.empty()) {
    EXPECT_EQ(dlg->GetWildcard().utf8_string(), m_wildcard);
  }
  if (m_id != wxID_OK)
    return m_id;
  // GTK's chooser takes the path over asynchronously, from its own events.
  const wxString path = wxString::FromUTF8(m_path);
  dlg->SetPath(path);
  // Waits at most 400 rounds of 5 ms, about 2 seconds plus the time spent on events.
  for (int i = 0; i < 400 && dlg->GetPath() != path; ++i) {
    wxYield();
    wxMilliSleep(5);
  }
  EXPECT_EQ(dlg->GetPath(), path);
  return m_id;
}

std::vector<qnx4img::PartitionPlan> oneSlot(const std::vector<std::uint8_t> &image) {
  qnx4img::PartitionPlan slot;
  slot.image = image;
  return {slot};
}

void DialogTest::SetUp() {
  m_dismiss = std::make_unique<DismissUnexpectedDialogs>();
  testhooks::resetNativeHooks();
  platform::clearDriveMap();
  // The exit sequence must not end the test run.
  prompts::endProcess = [](int) {};
}

void DialogTest::TearDown() {
  // The dialog is destroyed while the dismisser, drive map and hooks are still in place. The
  // pointer is null when a test never called open.
  delete m_dlg;
  m_dlg = nullptr;
  m_dismiss.reset();
  platform::clearDriveMap();
  testhooks::resetNativeHooks();
}

fs::path DialogTest::mapDisk(int drive, const std::vector<qnx4img::PartitionPlan> &slots) {
  fs::path path = m_dir / ("disk" + std::to_string(drive) + ".img");
  writeBytes(path, qnx4img::buildDisk(slots));
  platform::mapDrive(drive, path.string());
  return path;
}

CKelvoDlg &DialogTest::open() {
  m_dlg = new CKelvoDlg(nullptr);
  m_dlg->Show();
  m_dlg->InitDialog();
  wxYield();
  return *m_dlg;
}

void DialogTest::click(int id) {
  wxWindow *button = m_dlg->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  // ProcessEvent runs the handler before it returns, so a modal dialog opens inside this call and
  // its expectation must be registered beforehand.
  button->GetEventHandler()->ProcessEvent(event);
}

void DialogTest::choose(int comboId, int index) {
  auto *combo = dynamic_cast<wxChoice *>(m_dlg->FindWindow(comboId));
  ASSERT_NE(combo, nullptr);
  // SetSelection sends no event itself, so the one a user's choice would cause is sent after it,
  // when the control already holds the new index.
  combo->SetSelection(index);
  wxCommandEvent event(wxEVT_CHOICE, comboId);
  event.SetEventObject(combo);
  event.SetInt(index);
  combo->GetEventHandler()->ProcessEvent(event);
}

bool DialogTest::selectDir(const std::string &path) {
  LTree &tree = *m_dlg->m_tree;
  wxTreeItemId item = tree.GetRootItem();
  if (!item.IsOk())
    return false;
  std::stringstream parts(path);
  std::string part;
  // "/a/b" splits into "", "a" and "b"; skipping empty parts makes "/" stay at the root.
  while (std::getline(parts, part, '/')) {
    if (part.empty())
      continue;
    // Expanding before the lookup also finds children that a tree adds only on opening.
    tree.Expand(item);
    wxTreeItemIdValue cookie;
    wxTreeItemId child = tree.GetFirstChild(item, cookie);
    while (child.IsOk() && tree.GetItemText(child).utf8_string() != part)
      child = tree.GetNextChild(item, cookie);
    if (!child.IsOk())
      return false;
    item = child;
  }
  tree.SelectItem(item);
  return true;
}

void DialogTest::selectRows(const std::vector<std::string> &names) {
  CFileListCtrl &list = *m_dlg->m_list;
  for (long i = 0; i < list.GetItemCount(); ++i) {
    bool wanted = false;
    for (const std::string &n : names)
      wanted = wanted || list.GetItemText(i).utf8_string() == n;
    // The mask limits the change to the selection bit, and unwanted rows are deselected. A name
    // without a row is passed over silently.
    list.SetItemState(i, wanted ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
}

std::vector<std::string> DialogTest::listNames() const {
  std::vector<std::string> names;
  for (long i = 0; i < m_dlg->m_list->GetItemCount(); ++i)
    names.push_back(m_dlg->m_list->GetItemText(i).utf8_string());
  return names;
}

namespace {
// Nothing is expanded here, so only items already in the tree are found. A parent comes before its
// children: "/a", then "/a/b".
void collect(const LTree &tree, wxTreeItemId item, const std::string &prefix,
             std::vector<std::string> &out) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree.GetFirstChild(item, cookie); c.IsOk();
       c = tree.GetNextChild(item, cookie)) {
    std::string path = prefix + "/" + tree.GetItemText(c).utf8_string();
    out.push_back(path);
    collect(tree, c, path, out);
  }
}
} // namespace

std::vector<std::string> DialogTest::treeItems() const {
  std::vector<std::string> out;
  wxTreeItemId root = m_dlg->m_tree->GetRootItem();
  if (root.IsOk())
    collect(*m_dlg->m_tree, root, "", out);
  return out;
}

} // namespace uitest
