/*
 * Builds fixture disks as image files in the test's temporary folder, maps them as drives and runs
 * the real dialog on them. A test calls mapDisk first and start after it, because start shows the
 * dialog at once; the lookup helpers then read the live controls through m_dlg, so they need start
 * to have run. Drive map and native hooks are process-wide, so they are reset both before and
 * after a test.
 */
#include "tests/ui/ui_fixture.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "platform/devices.h"
#include "tests/hooks/native_hooks.h"
#include "ui/prompts.h"

void DialogTest::SetUp() {
  platform::clearDriveMap();
  testhooks::resetNativeHooks();
  prompts::endProcess = [this](int status) { m_exitStatus = status; };
}

void DialogTest::TearDown() {
  // Cleared before the dialog goes.
  LTree::beforeNewItem = nullptr;
  delete m_dlg;
  m_dlg = nullptr;
  platform::clearDriveMap();
  testhooks::resetNativeHooks();
}

std::vector<std::uint8_t> DialogTest::partition(const qnx4img::ImagePlan &plan,
                                                qnx4img::Layout *layout) {
  // A failed build is reported but does not stop the test; the caller then gets whatever image
  // holds.
  std::vector<std::uint8_t> image;
  std::string error;
  EXPECT_TRUE(qnx4img::buildImage(plan, {}, image, layout, &error)) << error;
  return image;
}

void DialogTest::mapDisk(int drive, const std::vector<qnx4img::PartitionPlan> &slots) {
  const std::string file = (m_dir / ("disk" + std::to_string(drive) + ".img")).string();
  std::string error;
  // A failed write leaves this function only: the drive stays unmapped and uncounted, and the
  // caller runs on.
  ASSERT_TRUE(qnx4img::writeFile(file, qnx4img::buildDisk(slots), &error)) << error;
  platform::mapDrive(drive, file);
  ++m_mappedDisks;
}

CKelvoDlg &DialogTest::start() {
  // With no drive named, the scan would read the machine's own disks.
  EXPECT_GT(m_mappedDisks, 0);
  m_dlg = new CKelvoDlg();
  m_dlg->Show();
  pumpEvents(20);
  return *m_dlg;
}

wxTreeItemId DialogTest::child(wxTreeItemId parent, const wxString &text) {
  // The cookie carries the position from GetFirstChild to GetNextChild. Only direct children are
  // compared, and the first exact match wins.
  wxTreeItemIdValue cookie;
  for (wxTreeItemId it = m_dlg->m_tree->GetFirstChild(parent, cookie); it.IsOk();
       it = m_dlg->m_tree->GetNextChild(parent, cookie))
    if (m_dlg->m_tree->GetItemText(it) == text)
      return it;
  ADD_FAILURE() << "no tree item " << text;
  return wxTreeItemId();
}

std::vector<wxString> DialogTest::childTexts(wxTreeItemId parent) {
  std::vector<wxString> texts;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId it = m_dlg->m_tree->GetFirstChild(parent, cookie); it.IsOk();
       it = m_dlg->m_tree->GetNextChild(parent, cookie))
    texts.push_back(m_dlg->m_tree->GetItemText(it));
  return texts;
}

std::vector<wxString> DialogTest::comboTexts(wxChoice *combo) {
  std::vector<wxString> texts;
  for (unsigned i = 0; i < combo->GetCount(); ++i)
    texts.push_back(combo->GetString(i));
  return texts;
}

std::vector<int> DialogTest::comboData(wxChoice *combo) {
  std::vector<int> data;
  // The client data is a number stored in the pointer itself, so it is converted and never
  // dereferenced.
  for (unsigned i = 0; i < combo->GetCount(); ++i)
    data.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(combo->GetClientData(i))));
  return data;
}

wxString DialogTest::status() { return m_dlg->m_statusText->GetLabelText(); }

wxString DialogTest::path() { return m_dlg->m_pathText->GetLabelText(); }

// Parents come before their children. bin/sh takes six 512-byte blocks: 5 * 512 = 2560, and 440
// bytes remain.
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
