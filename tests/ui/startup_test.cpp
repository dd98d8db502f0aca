// Start-up: the drive scan, the combo boxes, the first partition, the
// reporting channels.
#include "tests/support/dialog_harness.h"

#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "app/kelvo_app.h"
#include "platform/devices.h"
#include "tests/hooks/native_hooks.h"
#include "ui/about_dlg.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

namespace uitest {

namespace {

// Line ends are "\r\n" as in m_strDebug and in what toolkit::editText returns; the control's own
// GetValue has bare "\n" and would not match.
const wxString kHeader = "DEBUG WINDOW\r\n-----------\r\n";

using Slot = qnx4img::PartitionPlan;

} // namespace

// Drive 0 can be scanned, but its only filled slot has type 131, which is not listed. The dialog
// must then stay empty: no reader, no root nodes, and -1 for both disk and partition.
TEST_F(DialogTest, NoQnxPartitionOnAnyDrive) {
  mapDisk(0, {Slot{131, std::vector<std::uint8_t>(64 * 512, 0)}});
  CKelvoDlg &dlg = open();

  EXPECT_EQ(status(), "No QNX Partitions found !");
  EXPECT_EQ(dlg.m_diskCombo->GetCount(), 0u);
  EXPECT_EQ(dlg.m_partCombo->GetCount(), 0u);
  EXPECT_FALSE(dlg.m_tree->GetRootItem().IsOk());
  EXPECT_EQ(dlg.m_list->GetItemCount(), 0);
  EXPECT_EQ(dlg.m_pReader, nullptr);
  EXPECT_EQ(dlg.m_nDisk, -1);
  EXPECT_EQ(dlg.m_nPartition, -1);
  EXPECT_EQ(dlg.m_nCopyMode, 0);
  EXPECT_TRUE(dlg.m_toFolderRadio->GetValue());
  // m_pRoot is indexed by drive, then by slot, and each slot without a tree holds a null pointer.
  for (auto &disk : dlg.m_pRoot)
    for (qnx4::DirNode *root : disk)
      EXPECT_EQ(root, nullptr);
}

TEST_F(DialogTest, DebugPaneStartsWithItsHeaderAndGetsTheScanLines) {
  mapDisk(0, {Slot{131, std::vector<std::uint8_t>(64 * 512, 0)}});
  CKelvoDlg &dlg = open();

  const wxString text = toolkit::editText(dlg.m_debugEdit);
  EXPECT_TRUE(text.StartsWith(kHeader)) << text;
  EXPECT_EQ(text, dlg.m_strDebug);
  // The test maps drive 0 alone, yet opening lines for drives 1 and 3 are expected too: a drive
  // that cannot be opened is logged and the scan goes on to the next.
  for (const char *line :
       {"\r\nQNXReader::scanDrive : Opening drive 0", "Drive table partition 0 has type 131",
        "Drive table partition 1 has type 0", "\r\nQNXReader::scanDrive : Opening drive 1",
        "\r\nQNXReader::scanDrive : Opening drive 3", "QNXReader::scanDrive : Unable to open : "})
    EXPECT_TRUE(text.Contains(line)) << line << "\n" << text;
  EXPECT_LT(text.Find("Opening drive 0"), text.Find("Opening drive 1"));
}

// The pane shows one line for each "\r\n" line of its text, no blank line
// between them, while the text read back is the one kept.
TEST_F(DialogTest, DebugPaneShowsEachLineOnce) {
  mapDisk(0, {Slot{131, std::vector<std::uint8_t>(64 * 512, 0)}});
  CKelvoDlg &dlg = open();
  const wxString shown = dlg.m_debugEdit->GetValue();
  EXPECT_EQ(shown.Find('\r'), wxNOT_FOUND) << shown;
  wxString lines = dlg.m_strDebug;
  lines.Replace("\r\n", "\n");
  EXPECT_EQ(shown, lines);
  // The text after the last newline counts as a line even when empty, hence the one added:
  // "a\nb\n" has two newlines and three lines.
  EXPECT_EQ(dlg.m_debugEdit->GetNumberOfLines(), static_cast<int>(lines.Freq('\n')) + 1);
  // New lines, and the exchange both ways, keep it so.
  dlg.m_strDebug += "\r\nfirst\r\nsecond\r\n";
  // The push turns "\r\n" into the control's "\n" and the read-back must restore it. If either
  // direction were missing, m_strDebug would lose its line ends or the pane would show stray ones.
  dlg.UpdateData(false);
  dlg.UpdateData(true);
  EXPECT_TRUE(dlg.m_strDebug.EndsWith("\r\nfirst\r\nsecond\r\n"));
  EXPECT_TRUE(dlg.m_debugEdit->GetValue().EndsWith("\nfirst\nsecond\n"));
  EXPECT_EQ(dlg.m_debugEdit->GetValue().Find('\r'), wxNOT_FOUND);
  EXPECT_EQ(toolkit::editText(dlg.m_debugEdit), dlg.m_strDebug);
}

TEST_F(DialogTest, QnxPartitionsOnDrivesOneAndThreeOnly) {
  const auto fs = buildImage(samplePlan()).bytes;
  // The slot's type decides, not its content: slot 2 holds the same file system as slots 1 and 3,
  // but its type 255 keeps it out of the list.
  mapDisk(1, {Slot{6, std::vector<std::uint8_t>(16 * 512, 0)}, Slot{77, fs}, Slot{255, fs},
              Slot{79, fs}});
  mapDisk(3, {Slot{78, fs}});
  CKelvoDlg &dlg = open();

  EXPECT_EQ(comboTexts(dlg.m_diskCombo), (std::vector<std::string>{"1", "3"}));
  // Each entry carries its drive or slot number as data, because the position differs from it:
  // position 1 stands for drive 3 here, and for slot 3 in the partition box.
  EXPECT_EQ(comboData(dlg.m_diskCombo), (std::vector<int>{1, 3}));
  EXPECT_EQ(dlg.m_diskCombo->GetSelection(), 0);
  EXPECT_EQ(comboTexts(dlg.m_partCombo), (std::vector<std::string>{"1 ", "3 "}));
  EXPECT_EQ(comboData(dlg.m_partCombo), (std::vector<int>{1, 3}));
  EXPECT_EQ(dlg.m_partCombo->GetSelection(), 0);
  EXPECT_EQ(dlg.m_nDisk, 1);
  EXPECT_EQ(dlg.m_nPartition, 1);
  EXPECT_EQ(dlg.m_qnxCount[0], 0);
  EXPECT_EQ(dlg.m_qnxCount[1], 2);
  EXPECT_EQ(dlg.m_qnxCount[2], 0);
  EXPECT_EQ(dlg.m_qnxCount[3], 1);
  // A slot that is not listed has type 0 in the table, whatever the disk says: 6, 77, 255, 79
  // becomes 0, 77, 0, 79.
  EXPECT_EQ(std::vector<int>(dlg.m_partType[1], dlg.m_partType[1] + 4),
            (std::vector<int>{0, 77, 0, 79}));
  EXPECT_EQ(dlg.m_pRoot[1][0], nullptr);
  EXPECT_NE(dlg.m_pRoot[1][1], nullptr);
  EXPECT_EQ(dlg.m_pRoot[1][2], nullptr);
  EXPECT_NE(dlg.m_pRoot[1][3], nullptr);
  // Drive 3 has a partition counted but no root node yet; at start-up only the selected drive gets
  // its nodes.
  for (qnx4::DirNode *root : dlg.m_pRoot[3])
    EXPECT_EQ(root, nullptr);
  // Only the first partition is read: drive 1 slot 3's root stays empty.
  EXPECT_NE(dlg.m_pRoot[1][1]->firstChild, nullptr);
  EXPECT_EQ(dlg.m_pRoot[1][3]->firstChild, nullptr);
  ASSERT_TRUE(dlg.m_tree->GetRootItem().IsOk());
  EXPECT_EQ(dlg.m_tree->GetItemText(dlg.m_tree->GetRootItem()), "/");
}

TEST_F(DialogTest, ScanErrorOfADriveIsReportedAndTheDriveIsNotListed) {
  const auto fs = buildImage(samplePlan()).bytes;
  const std::string bad = (m_dir / "zeros.img").string();
  // 1024 zero bytes make a file that opens but has no valid signature in its first sector, so the
  // scan fails after the opening.
  ASSERT_TRUE(qnx4img::writeFile(bad, std::vector<std::uint8_t>(1024, 0), nullptr));
  platform::mapDrive(0, bad);
  mapDisk(2, {Slot{131, std::vector<std::uint8_t>(16 * 512, 0)}});
  CKelvoDlg &dlg = open();
  // With nothing found on any drive, the closing message takes the status line, and the scan error
  // is looked for in the debug text instead.
  EXPECT_EQ(status(), "No QNX Partitions found !");
  EXPECT_TRUE(dlg.m_strDebug.Contains("Drive signature wrong : 0"));
  EXPECT_EQ(dlg.m_qnxCount[0], 0);
  EXPECT_EQ(dlg.m_diskCombo->GetCount(), 0u);
}

TEST_F(DialogTest, ScanErrorStaysOnTheStatusLineWhenTheFirstPartitionLoads) {
  const auto fs = buildImage(samplePlan()).bytes;
  mapDisk(0, {Slot{77, fs}});
  const std::string bad = (m_dir / "zeros.img").string();
  ASSERT_TRUE(qnx4img::writeFile(bad, std::vector<std::uint8_t>(1024, 0), nullptr));
  platform::mapDrive(1, bad);
  open();
  // Drive 0 has loaded by now, so a successful load must leave the status line alone or the
  // failure of drive 1 would go unseen.
  EXPECT_EQ(status(), "Error occured while scanning a partition 1!!");
  EXPECT_EQ(comboTexts(m_dlg->m_diskCombo), (std::vector<std::string>{"0"}));
}

TEST_F(DialogTest, FirstPartitionThatCannotBeOpened) {
  mapDisk(2, {Slot{77, buildImage(samplePlan()).bytes}});
  // Without its native entry point the reader refuses every open.
  testhooks::setEntryPointMissing("NtOpenFile", true);
  CKelvoDlg &dlg = open();

  EXPECT_TRUE(status().StartsWith("Error while opening Disk 2 Part 0 : ")) << status();
  EXPECT_FALSE(dlg.m_tree->GetRootItem().IsOk());
  EXPECT_EQ(dlg.m_nDisk, 2);
  EXPECT_EQ(dlg.m_nPartition, 0);
  ASSERT_NE(dlg.m_pRoot[2][0], nullptr);
  EXPECT_EQ(dlg.m_pRoot[2][0]->firstChild, nullptr);
  EXPECT_NE(dlg.m_pReader, nullptr);
}

TEST_F(DialogTest, FirstPartitionWhoseRootCannotBeRead) {
  struct Case {
    const char *name;
    bool truncated; // else the root directory's run points past the source
    const char *message;
  };
  for (const Case &c :
       {Case{"block 2 unreadable", true, "Error while reading root inode : "},
        Case{"root directory past the end", false, "Error while reading root directory : "}}) {
    SCOPED_TRACE(c.name);
    // Both cases damage the image, so each starts from a newly built one.
    BuiltImage image = buildImage(samplePlan());
    if (c.truncated)
      image.bytes.resize(512); // block 2 lies past the partition's end
    else
      ASSERT_TRUE(qnx4img::damage::setRun(image.bytes, image.layout, "", 0,
                                          image.layout.totalBlocks + 100, 1));
    mapDisk(0, {Slot{77, image.bytes}});
    CKelvoDlg &dlg = open();
    EXPECT_TRUE(status().StartsWith(c.message)) << status();
    EXPECT_FALSE(dlg.m_tree->GetRootItem().IsOk());
    EXPECT_EQ(dlg.m_nDisk, 0);
    EXPECT_EQ(dlg.m_nPartition, 0);
    EXPECT_EQ(dlg.m_pRoot[0][0]->firstChild, nullptr);
    // The next case needs a dialog that goes through start-up again, and the cleared pointer keeps
    // the fixture from holding a deleted one.
    delete m_dlg;
    m_dlg = nullptr;
  }
}

TEST_F(DialogTest, PushUndoesAChoiceThatWasNotReadBack) {
  const auto fs = buildImage(samplePlan()).bytes;
  mapDisk(0, {Slot{77, fs}, Slot{77, fs}});
  CKelvoDlg &dlg = open();
  // SetSelection and SetValue send no event in wxWidgets, so the dialog's members still hold the
  // old choice, and UpdateData(false) writes that back over the new one.
  dlg.m_partCombo->SetSelection(1);
  wxRadioButton *individual = static_cast<wxRadioButton *>(dlg.FindWindow(IDC_INDIVIDUAL));
  individual->SetValue(true);
  dlg.UpdateData(false);
  EXPECT_EQ(dlg.m_partCombo->GetSelection(), 0);
  EXPECT_TRUE(dlg.m_toFolderRadio->GetValue());

  individual->SetValue(true);
  dlg.m_partCombo->SetSelection(1);
  // Now the read comes first, so the members take over the second entry and the other copy mode.
  EXPECT_TRUE(dlg.UpdateData(true));
  EXPECT_EQ(dlg.m_nCopyMode, 1);
  EXPECT_EQ(dlg.m_nPartSel, 1);
}

TEST_F(DialogTest, ReadBackStopsAtATooLongStatusText) {
  mapDisk(0, {Slot{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  // One character more than the 128 that the read-back accepts.
  dlg.m_strStatus = wxString('s', 129);
  dlg.m_strPath = " /usr";
  dlg.UpdateData(false);
  // The path control still shows " /usr", so this member would change if the read-back went on
  // past the status text.
  dlg.m_strPath = "unchanged";
  // An emptied selection gives m_nPartSel a new value, -1, which shows that rows ahead of the
  // failing one are stored and not rolled back.
  dlg.m_partCombo->SetSelection(wxNOT_FOUND);
  bool ok = true;
  wxTEST_DIALOG(ok = dlg.UpdateData(true),
                ExpectMessage("Please enter no more than 128 characters.", wxOK));
  EXPECT_FALSE(ok);
  EXPECT_EQ(dlg.m_nPartSel, -1); // read before the failing row
  EXPECT_EQ(dlg.m_strPath, "unchanged");
}

TEST_F(DialogTest, QuitQuestionAnsweredCancelChangesNothing) {
  mapDisk(0, {Slot{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  QNXReader *reader = dlg.m_pReader;
  // Cancel must leave the same reader in place, not merely some reader: the pointer is compared
  // with the one taken before the question.
  wxTEST_DIALOG(dlg.OnOK(), ExpectMessage("Do you really want to quit ?", wxCANCEL));
  EXPECT_FALSE(m_exitStatus.has_value());
  EXPECT_EQ(dlg.m_pReader, reader);
  EXPECT_TRUE(dlg.IsShown());
}

TEST_F(DialogTest, QuitQuestionAnsweredOkEndsTheProcessWithStatusZero) {
  mapDisk(0, {Slot{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  wxTEST_DIALOG(dlg.OnOK(), ExpectMessage("Do you really want to quit ?", wxOK));
  // The requested exit status is kept in m_exitStatus, so the test goes on and can see that the
  // reader has been dropped.
  ASSERT_TRUE(m_exitStatus.has_value());
  EXPECT_EQ(*m_exitStatus, 0);
  EXPECT_EQ(dlg.m_pReader, nullptr);
}

TEST_F(DialogTest, ExitButtonEnterAndCloseBoxAskTheQuestion) {
  mapDisk(0, {Slot{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  const wxString question = "Do you really want to quit ?";

  wxCommandEvent click(wxEVT_BUTTON, IDOK);
  click.SetEventObject(dlg.FindWindow(IDOK));
  // ProcessEvent runs the handler before it returns, so the question comes up while wxTEST_DIALOG
  // is waiting for it.
  wxTEST_DIALOG(dlg.FindWindow(IDOK)->GetEventHandler()->ProcessEvent(click),
                ExpectMessage(question, wxCANCEL).Describe("Exit button"));

  // Enter must reach the dialog whichever control has the focus, also a tree, list or combo box
  // that could use the key itself.
  for (wxWindow *focus : {static_cast<wxWindow *>(dlg.m_tree), static_cast<wxWindow *>(dlg.m_list),
                          static_cast<wxWindow *>(dlg.m_diskCombo)}) {
    focus->SetFocus();
    pumpEvents(10);
    wxKeyEvent enter(wxEVT_CHAR_HOOK);
    enter.m_keyCode = WXK_RETURN;
    enter.SetEventObject(focus);
    wxTEST_DIALOG(dlg.GetEventHandler()->ProcessEvent(enter),
                  ExpectMessage(question, wxCANCEL).Describe("Enter"));
  }

  // The close box and Alt+F4 arrive as a close request.
  bool closed = true;
  // Close returns false when the handler vetoes the request, as it must after Cancel.
  wxTEST_DIALOG(closed = dlg.Close(), ExpectMessage(question, wxCANCEL).Describe("close box"));
  EXPECT_FALSE(closed);
  EXPECT_TRUE(dlg.IsShown());
  EXPECT_FALSE(m_exitStatus.has_value());

  wxTEST_DIALOG(dlg.Close(), ExpectMessage(question, wxOK));
  EXPECT_EQ(m_exitStatus, 0);
}

TEST_F(DialogTest, EscapeEndsTheModalRunWithoutAQuestion) {
  mapDisk(0, {Slot{77, buildImage(samplePlan()).bytes}});
  // The dialog is built here without open(), since ShowModal itself has to do the showing.
  m_dlg = new CKelvoDlg();
  // ShowModal blocks until the dialog ends, so the checks and the Escape key are queued beforehand
  // and run inside its event loop.
  m_dlg->CallAfter([this] {
    // The modal run shows the dialog, which initialises it.
    EXPECT_EQ(m_dlg->m_nDisk, 0);
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(m_dlg->m_tree);
    m_dlg->GetEventHandler()->ProcessEvent(escape);
  });
  // Escape only ends the modal run, with wxID_CANCEL; unlike the quit question answered with OK,
  // it requests no exit status.
  EXPECT_EQ(m_dlg->ShowModal(), wxID_CANCEL);
  EXPECT_FALSE(m_exitStatus.has_value());
}

TEST_F(DialogTest, AboutBoxFromTheButtonAndTheSystemCommand) {
  mapDisk(0, {Slot{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();

  class ExpectAbout : public wxExpectModalBase<CAboutDlg, ExpectAbout> {
  protected:
    // This runs in place of the about box's modal loop, and its return value becomes the result of
    // ShowModal. The box is therefore shown and hidden by hand around the checks of its text.
    int OnInvoked(CAboutDlg *about) const override {
      EXPECT_EQ(about->GetTitle(), "About Tarnwick");
      about->Show();
      EXPECT_EQ(toolkit::editText(about->m_licenseEdit), kLicenseNotice);
      EXPECT_FALSE(about->m_licenseEdit->IsEditable());
      about->Hide();
      return wxID_OK;
    }
  };
  wxCommandEvent click(wxEVT_BUTTON, IDC_ABOUT);
  click.SetEventObject(dlg.FindWindow(IDC_ABOUT));
  // Three ways lead to the same box: the button's event, the handler called directly, and the
  // system command with IDM_ABOUTBOX. None of them may close the main dialog or request an exit.
  wxTEST_DIALOG(dlg.FindWindow(IDC_ABOUT)->GetEventHandler()->ProcessEvent(click), ExpectAbout());
  wxTEST_DIALOG(dlg.OnAbout(), ExpectAbout());
  wxTEST_DIALOG(dlg.OnSysCommand(IDM_ABOUTBOX, 0), ExpectAbout());
  EXPECT_TRUE(dlg.IsShown());
  EXPECT_FALSE(m_exitStatus.has_value());
}

TEST_F(DialogTest, HelpButtonShowsTheGuide) {
  mapDisk(0, {Slot{77, buildImage(samplePlan()).bytes}});
  CKelvoDlg &dlg = open();
  wxCommandEvent click(wxEVT_BUTTON, ID_HELP);
  click.SetEventObject(dlg.FindWindow(ID_HELP));
  // The guide is a plain message box, so the test compares its text with kHelpText and answers OK.
  wxTEST_DIALOG(dlg.FindWindow(ID_HELP)->GetEventHandler()->ProcessEvent(click),
                ExpectMessage(kHelpText, wxOK));
}

} // namespace uitest
