// The dialog suites' harness: the real main dialog over disk and image files
// built for the test (from the image cache), its tree, list and combos read
// and driven as a user would, and the exit sequence recorded in place of
// the process's end.
#pragma once

#include "tests/support/expect_dialogs.h"
#include "tests/support/pump_events.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"
#include "ui/kelvo_dlg.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/treebase.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uitest {

namespace fs = std::filesystem;

// An image built from plan, with the bytes of every file put in it.
struct BuiltImage {
  std::vector<std::uint8_t> bytes;
  qnx4img::Layout layout;
  std::map<std::string, std::string> files; // path in the image -> contents
};
// From the image cache: each plan is built once for all the dialog tests.
BuiltImage buildImage(const qnx4img::ImagePlan &plan, const qnx4img::BuildOptions &options = {});
void writeBytes(const fs::path &path, const std::vector<std::uint8_t> &bytes);
std::string readWhole(const fs::path &path);

// Copies name bytes over the inode entry's fileName of path (at most 16).
void renameEntry(BuiltImage &image, const std::string &path, const std::string &name);

// A disk whose only slot holds image, as a partition of this type.
std::vector<qnx4img::PartitionPlan> oneSlot(const std::vector<std::uint8_t> &image,
                                            std::uint8_t type = 77);

// Entries for a small tree: directories at two levels, a few files.
qnx4img::ImagePlan samplePlan();

// The main dialog, shown and initialised, over the drives mapped before.
class DialogTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Maps drive n to a whole-disk image of slots written into the temp folder.
  fs::path mapDisk(int drive, const std::vector<qnx4img::PartitionPlan> &slots);
  // Maps drive n to path as it is (an image of the build, or one not there).
  void mapDrive(int drive, const fs::path &path);
  // Creates the dialog and shows it, which initialises it. A drive must be
  // mapped first: with none named, the scan would read the machine's disks.
  CKelvoDlg &open();

  void click(int id);
  void choose(int comboId, int index); // a choice made by the user, with its event

  // The child item of parent with this text; fails the test when none has it.
  wxTreeItemId child(wxTreeItemId parent, const std::string &text);
  std::vector<std::string> childTexts(wxTreeItemId parent);
  // Selects the tree item at path ("/" or "/a/b"), opening the items on the
  // way; false when it is not there.
  bool selectDir(const std::string &path);
  // Paths of the tree's items below the top-level item, depth first.
  std::vector<std::string> treeItems() const;

  // Selects exactly the named list rows.
  void selectRows(const std::vector<std::string> &names);
  std::vector<std::string> listNames() const;

  std::vector<std::string> comboTexts(wxChoice *combo) const;
  std::vector<int> comboData(wxChoice *combo) const;
  wxString status() const;
  wxString path() const;

  testsupport::TempDir m_temp{"tarnwick-ui-"};
  fs::path m_dir = m_temp.path();
  CKelvoDlg *m_dlg = nullptr;
  // The status the exit sequence would have ended the process with.
  std::optional<int> m_exitStatus;

private:
  std::unique_ptr<DismissUnexpectedDialogs> m_dismiss;
  bool m_drivesNamed = false;
};

} // namespace uitest
