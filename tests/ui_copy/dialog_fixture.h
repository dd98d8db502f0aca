// The real main dialog over real image files, for the copy and source tests.
#pragma once

#include "tests/support/test_support.h"
#include "tests/ui/pump_events.h"
#include "tests/ui_copy/expect_dialogs.h"
#include "tools/qnx4img/image_builder.h"
#include "ui/kelvo_dlg.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.

// An image built from plan, with the bytes of every file put in it.
struct BuiltImage {
  std::vector<std::uint8_t> bytes;
  qnx4img::Layout layout;
  std::map<std::string, std::string> files; // path in the image -> contents
};
BuiltImage buildImage(const qnx4img::ImagePlan &plan, const qnx4img::BuildOptions &options = {});
void writeBytes(const fs::path &path, const std::vector<std::uint8_t> &bytes);
std::string readWhole(const fs::path &path);

// Copies name bytes over the inode entry's fileName of path (at most 16).
void renameEntry(BuiltImage &image, const std::string &path, const std::string &name);

// A message box with exactly this text and these style flags, answered with
// answer (wxYES, wxNO, wxOK, wxCANCEL).
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
  ExpectMessage(std::string text, long style, int answer)
      : m_text(std::move(text)), m_style(style), m_answer(answer) {}
  // Any text, kept in seen for the test to look at.
  ExpectMessage(std::vector<std::string> *seen, long style, int answer)
      : m_style(style), m_answer(answer), m_seen(seen) {}

protected:
  int OnInvoked(wxMessageDialog *dlg) const override;
  wxString GetDefaultDescription() const override { return "message box \"" + m_text + "\""; }

private:
  std::string m_text;
  long m_style;
  int m_answer;
  std::vector<std::string> *m_seen = nullptr;
};

// A file dialog with this title, pre-filled name and wildcard, answered with
// path (or cancelled when id is wxID_CANCEL).
class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog> {
public:
  // An empty wildcard is not looked at.
  ExpectFileDialog(std::string title, std::string name, std::string wildcard, std::string path,
                   int id = wxID_OK)
      : m_title(std::move(title)), m_name(std::move(name)), m_wildcard(std::move(wildcard)),
        m_path(std::move(path)), m_id(id) {}

protected:
  int OnInvoked(wxFileDialog *dlg) const override;
  wxString GetDefaultDescription() const override { return "file dialog \"" + m_title + "\""; }

private:
  std::string m_title, m_name, m_wildcard, m_path;
  int m_id;
};

// The main dialog, shown and initialised, over the drives mapped before.
class DialogTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Maps drive n to a whole-disk image file written into the temp folder.
  fs::path mapDisk(int drive, const std::vector<qnx4img::PartitionPlan> &slots);
  // Creates the dialog (after the drives are mapped).
  CKelvoDlg &open();

  void click(int id);
  void choose(int comboId, int index); // a choice made by the user, with its event
  // Selects the tree item at path ("/" or "/a/b"); false when not there.
  bool selectDir(const std::string &path);
  // Selects exactly the named list rows.
  void selectRows(const std::vector<std::string> &names);
  std::vector<std::string> listNames() const;
  // Names of the tree's items below the top-level item, depth first.
  std::vector<std::string> treeItems() const;

  testsupport::TempDir m_temp{"tarnwick-ui-"};
  fs::path m_dir = m_temp.path();
  CKelvoDlg *m_dlg = nullptr;
  std::unique_ptr<DismissUnexpectedDialogs> m_dismiss;
};

std::vector<qnx4img::PartitionPlan> oneSlot(const std::vector<std::uint8_t> &image);

} // namespace uitest
