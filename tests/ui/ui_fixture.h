// What the dialog tests share: fixture disks built at run time, the started
// dialog, answers for message boxes, and the recorder in place of the
// process exit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "qnx4/dir_node.h"
#include "tests/support/test_support.h"
#include "tests/ui/pump_events.h"
#include "tools/qnx4img/image_builder.h"
#include "ui/kelvo_dlg.h"

// A message box with this text, answered with answer (wxOK, wxCANCEL ...).
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
  ExpectMessage(const wxString &text, int answer) : m_text(text), m_answer(answer) {}

protected:
  int OnInvoked(wxMessageDialog *dlg) const override {
    EXPECT_EQ(dlg->GetMessage(), m_text);
    switch (m_answer) {
    case wxOK:
      return wxID_OK;
    case wxCANCEL:
      return wxID_CANCEL;
    case wxYES:
      return wxID_YES;
    case wxNO:
      return wxID_NO;
    default:
      return m_answer;
    }
  }

private:
  wxString m_text;
  int m_answer;
};

class DialogTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A partition image of plan; layout tells where its entries lie.
  std::vector<std::uint8_t> partition(const qnx4img::ImagePlan &plan,
                                      qnx4img::Layout *layout = nullptr);
  // Writes a whole disk of slots and makes it drive n.
  void mapDisk(int drive, const std::vector<qnx4img::PartitionPlan> &slots);
  // Constructs the dialog and shows it, which runs its initialisation.
  CKelvoDlg &start();

  wxTreeItemId child(wxTreeItemId parent, const wxString &text);
  std::vector<wxString> childTexts(wxTreeItemId parent);
  std::vector<wxString> comboTexts(wxChoice *combo);
  std::vector<int> comboData(wxChoice *combo);
  wxString status();
  wxString path();

  testsupport::TempDir m_temp{"tarnwick-ui-"};
  std::filesystem::path m_dir = m_temp.path();
  CKelvoDlg *m_dlg = nullptr;
  std::optional<int> m_exitStatus;
  int m_mappedDisks = 0;
};

// Entries for a small tree: directories at two levels, a few files.
qnx4img::ImagePlan samplePlan();
