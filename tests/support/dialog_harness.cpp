/*
 * Builds images for the dialog tests and drives the main dialog over them. A test maps its drives,
 * then calls open, which creates the dialog that the clicking, selecting and reading methods work
 * on; they use m_dlg unchecked, so open must come first. Clicks and choices go straight to the
 * control's event handler, which has run by the time the call returns. The drive map, the native
 * hooks and the exit handler outlive a single test, so SetUp and TearDown both set them.
 */
#include "tests/support/dialog_harness.h"

#include "platform/devices.h"
#include "platform/host_files.h"
#include "tests/hooks/native_hooks.h"
#include "ui/prompts.h"

#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <fstream>
#include <sstream>

namespace uitest {

BuiltImage buildImage(const qnx4img::ImagePlan &plan, const qnx4img::BuildOptions &options) {
  BuiltImage built;
  built.bytes = testsupport::cachedImage(plan, options, &built.layout);
  for (const qnx4img::Entry &e : plan.entries)
    if (e.kind == qnx4img::Entry::Kind::File)
      built.files[e.path] = e.data;
  return built;
}

void writeBytes(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
  std::string error;
  ASSERT_TRUE(qnx4img::writeFile(platform::utf8Path(path), bytes, &error)) << error;
}

// A file that cannot be opened reads as empty, so the result does not tell a missing file from an
// empty one.
std::string readWhole(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Changes the image's bytes only: layout and files keep the old path as their key, so later
// lookups must still use it.
void renameEntry(BuiltImage &image, const std::string &path, const std::string &name) {
  const qnx4img::Placement &p = image.layout.entries.at(path);
  ASSERT_FALSE(p.viaLink) << path;
  ASSERT_LE(name.size(), 16u);
  // Blocks count from 1 and entries take 64 bytes: block 5, slot 3 is at 4 * 512 + 3 * 64 = 2240.
  std::uint64_t at = (std::uint64_t(p.entryBlock) - 1) * 512 + p.entrySlot * 64;
  ASSERT_LE(at + 16, image.bytes.size());
  // A shorter name is padded with zeros, so that nothing of the old one is left after it.
  for (std::size_t i = 0; i < 16; ++i)
    image.bytes[at + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
}

std::vector<qnx4img::PartitionPlan> oneSlot(const std::vector<std::uint8_t> &image,
                                            std::uint8_t type) {
  qnx4img::PartitionPlan slot;
  slot.type = type;
  slot.image = image;
  return {slot};
}

qnx4img::ImagePlan samplePlan() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("usr")
      .addDirectory("bin")
      .addDirectory("Home")
      .addDirectory("usr/lib")
      .addDirectory("usr/lib/cache")
      .addDirectory("usr/local")
      .addFile("motd", "hello\n")
      .addFile("usr/readme", "about usr\n")
      .addFile("bin/sh", std::string(3000, 'x'), 0755);
  return plan;
}

void DialogTest::SetUp() {
  // Hooks are asked in the reverse order of their registration, so this one, registered first,
  // comes after the expectations a test sets up later.
  m_dismiss = std::make_unique<DismissUnexpectedDialogs>();
  platform::clearDriveMap();
  testhooks::resetNativeHooks();
  // The exit sequence must not end the test run.
  prompts::endProcess = [this](int status) { m_exitStatus = status; };
}

void DialogTest::TearDown() {
  LTree::beforeNewItem = nullptr;
  // Deleted while m_dismiss is still registered, so a dialog shown during destruction would still
  // be dismissed.
  delete m_dlg;
  m_dlg = nullptr;
  m_dismiss.reset();
  // The handler from SetUp captures this, so it must not outlive the fixture.
  prompts::endProcess = [](int) {};
  platform::clearDriveMap();
  testhooks::resetNativeHooks();
}

fs::path DialogTest::mapDisk(int drive, const std::vector<qnx4img::PartitionPlan> &slots) {
  fs::path path = m_dir / ("disk" + std::to_string(drive) + ".img");
  writeBytes(path, qnx4img::buildDisk(slots));
  mapDrive(drive, path);
  return path;
}

void DialogTest::mapDrive(int drive, const fs::path &path) {
  platform::mapDrive(drive, path.string());
  m_drivesNamed = true;
}

CKelvoDlg &DialogTest::open() {
  EXPECT_TRUE(m_drivesNamed) << "no drive mapped";
  m_dlg = new CKelvoDlg(nullptr);
  m_dlg->Show();
  // Where showing did not initialise it already; a second call does nothing.
  m_dlg->InitDialog();
  pumpEvents(20);
  return *m_dlg;
}

// ProcessEvent does not look at whether the button is enabled; a test that cares must check that
// itself.
void DialogTest::click(int id) {
  wxWindow *button = m_dlg->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

void DialogTest::choose(int comboId, int index) {
  auto *combo = dynamic_cast<wxChoice *>(m_dlg->FindWindow(comboId));
  ASSERT_NE(combo, nullptr);
  // SetSelection sends no event, so the one a user's choice would cause is made by hand.
  combo->SetSelection(index);
  wxCommandEvent event(wxEVT_CHOICE, comboId);
  event.SetEventObject(combo);
  event.SetInt(index);
  combo->GetEventHandler()->ProcessEvent(event);
}

namespace {

wxTreeItemId findChild(const LTree &tree, wxTreeItemId parent, const std::string &text) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId it = tree.GetFirstChild(parent, cookie); it.IsOk();
       it = tree.GetNextChild(parent, cookie))
    if (tree.GetItemText(it).utf8_string() == text)
      return it;
  return wxTreeItemId();
}

// Adds each path before those below it, as in /usr, /usr/lib, /usr/lib/cache; item itself is not
// added.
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

// The failure does not end the test: the caller gets an invalid item back.
wxTreeItemId DialogTest::child(wxTreeItemId parent, const std::string &text) {
  const wxTreeItemId item = findChild(*m_dlg->m_tree, parent, text);
  if (!item.IsOk())
    ADD_FAILURE() << "no tree item " << text;
  return item;
}

std::vector<std::string> DialogTest::childTexts(wxTreeItemId parent) {
  std::vector<std::string> texts;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId it = m_dlg->m_tree->GetFirstChild(parent, cookie); it.IsOk();
       it = m_dlg->m_tree->GetNextChild(parent, cookie))
    texts.push_back(m_dlg->m_tree->GetItemText(it).utf8_string());
  return texts;
}

// Empty parts are skipped, so "/" selects the root item and "/a/b" goes down two levels. When a
// part is missing nothing is selected, but items opened on the way stay open.
bool DialogTest::selectDir(const std::string &path) {
  LTree &tree = *m_dlg->m_tree;
  wxTreeItemId item = tree.GetRootItem();
  if (!item.IsOk())
    return false;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty())
      continue;
    // Opened before the search, so that children added on expansion can be found.
    tree.Expand(item);
    item = findChild(tree, item, part);
    if (!item.IsOk())
      return false;
  }
  tree.SelectItem(item);
  return true;
}

std::vector<std::string> DialogTest::treeItems() const {
  std::vector<std::string> out;
  wxTreeItemId root = m_dlg->m_tree->GetRootItem();
  if (root.IsOk())
    collect(*m_dlg->m_tree, root, "", out);
  return out;
}

void DialogTest::selectRows(const std::vector<std::string> &names) {
  CFileListCtrl &list = *m_dlg->m_list;
  for (long i = 0; i < list.GetItemCount(); ++i) {
    bool wanted = false;
    for (const std::string &n : names)
      wanted = wanted || list.GetItemText(i).utf8_string() == n;
    // Rows not named are deselected; a name that matches no row is passed over without a failure.
    list.SetItemState(i, wanted ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
}

std::vector<std::string> DialogTest::listNames() const {
  std::vector<std::string> names;
  for (long i = 0; i < m_dlg->m_list->GetItemCount(); ++i)
    names.push_back(m_dlg->m_list->GetItemText(i).utf8_string());
  return names;
}

std::vector<std::string> DialogTest::comboTexts(wxChoice *combo) const {
  std::vector<std::string> texts;
  for (unsigned i = 0; i < combo->GetCount(); ++i)
    texts.push_back(combo->GetString(i).utf8_string());
  return texts;
}

std::vector<int> DialogTest::comboData(wxChoice *combo) const {
  std::vector<int> data;
  // The client data is read as an integer kept in the pointer itself, never dereferenced; intptr_t
  // holds it at full width before it is narrowed to int.
  for (unsigned i = 0; i < combo->GetCount(); ++i)
    data.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(combo->GetClientData(i))));
  return data;
}

// GetLabelText leaves out mnemonic ampersands, unlike GetLabel.
wxString DialogTest::status() const { return m_dlg->m_statusText->GetLabelText(); }

wxString DialogTest::path() const { return m_dlg->m_pathText->GetLabelText(); }

} // namespace uitest
