// Copy File over a real image, into real folders, with the dialog's real
// modal questions answered in order.
#include "tests/support/dialog_harness.h"

#include "qnx4/dir_node.h"
#include "ui/ids.h"

#include "ui/progress_bar.h"
#include "ui/toolkit.h"

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>

namespace uitest {
namespace {

const long kYesNoWarn = wxYES_NO | wxICON_EXCLAMATION;

class CopyTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    qnx4img::ImagePlan plan;
    plan.addFile("one.txt", "the first file\n");
    // 46 blocks: progress comes in three steps.
    plan.addFile("two.bin", qnx4img::patternBytes(45 * 512 + 17, 2));
    plan.addFile("three.txt", qnx4img::patternBytes(700, 3));
    plan.addFile("empty", "");
    plan.addFile("fail.bin", qnx4img::patternBytes(1000, 4));
    plan.addFile("last.txt", qnx4img::patternBytes(1500, 5));
    plan.addDirectory("sub");
    plan.addFile("sub/deep.txt", "below\n");
    m_image = buildImage(plan);
    // Its blocks no longer cover the size: the copy fails after writing them.
    ASSERT_TRUE(qnx4img::damage::setSize(m_image.bytes, m_image.layout, "fail.bin", 5000));
    mapDisk(0, oneSlot(m_image.bytes));
    open();
    ASSERT_TRUE(selectDir("/"));
    m_out = m_dir / "out";
    fs::create_directory(m_out);
  }

  void copy(int mode, const std::vector<std::string> &rows) {
    m_dlg->m_nCopyMode = mode;
    m_dlg->UpdateData(false);
    selectRows(rows);
    click(IDC_COPY);
  }

  void expectCopied(const fs::path &target, const std::string &name) {
    ASSERT_TRUE(fs::exists(target)) << target;
    EXPECT_EQ(readWhole(target), m_image.files.at(name)) << target;
  }

  std::string overwriteText(const fs::path &target) {
    return "Overwrite file \"" + target.string() + "\" ?";
  }

  BuiltImage m_image;
  fs::path m_out;
};

TEST_F(CopyTest, NothingSelectedAsksForAFile) {
  wxTEST_DIALOG(copy(0, {}), ExpectMessage("Please select a file", wxOK, wxOK));
  EXPECT_TRUE(fs::is_empty(m_out));
}

TEST_F(CopyTest, ToFolderPromptsOnlyForTheExistingFileAndNoSkipsIt) {
  writeBytes(m_out / "two.bin", {'o', 'l', 'd'});
  wxString title;
  std::vector<std::string> prompts;
  EXPECT_EQ(m_dlg->m_progress->GetValue(), 0);
  wxTEST_DIALOG(copy(0, {"one.txt", "two.bin", "three.txt"}),
                wxExpectModal<wxDirDialog>(m_out.string(), wxID_OK, &title),
                wxExpectModal<COverwriteDlg>(kOverwriteNoId, &prompts));
  EXPECT_EQ(title, "Select Target Folder");
  EXPECT_EQ(prompts, std::vector<std::string>{overwriteText(m_out / "two.bin")});
  expectCopied(m_out / "one.txt", "one.txt");
  EXPECT_EQ(readWhole(m_out / "two.bin"), "old");
  expectCopied(m_out / "three.txt", "three.txt");
  EXPECT_EQ(m_dlg->m_strStatus, "");
  EXPECT_EQ(m_dlg->m_progress->GetValue(), 100);
}

TEST_F(CopyTest, EveryKindOfFileComesOutByteForByte) {
  wxTEST_DIALOG(copy(0, {"one.txt", "two.bin", "three.txt", "empty"}),
                wxExpectModal<wxDirDialog>(m_out.string()));
  for (const char *name : {"one.txt", "two.bin", "three.txt", "empty"})
    expectCopied(m_out / name, name);
}

TEST_F(CopyTest, AllLastsForTheRestOfOneCommandOnly) {
  const std::vector<std::string> rows{"one.txt", "two.bin", "three.txt"};
  for (const std::string &name : rows)
    writeBytes(m_out / name, {'o', 'l', 'd'});
  std::vector<std::string> prompts;
  wxTEST_DIALOG(copy(0, rows), wxExpectModal<wxDirDialog>(m_out.string()),
                wxExpectModal<COverwriteDlg>(kOverwriteAllId, &prompts));
  EXPECT_EQ(prompts, std::vector<std::string>{overwriteText(m_out / "one.txt")});
  for (const std::string &name : rows)
    expectCopied(m_out / name, name);

  // The next command chooses its folder and asks again; Yes, then Cancel.
  for (const std::string &name : rows)
    writeBytes(m_out / name, {'o', 'l', 'd'});
  prompts.clear();
  wxTEST_DIALOG(copy(0, rows), wxExpectModal<wxDirDialog>(m_out.string()),
                wxExpectModal<COverwriteDlg>(kOverwriteYesId, &prompts),
                wxExpectModal<COverwriteDlg>(kOverwriteCancelId, &prompts));
  EXPECT_EQ(prompts, (std::vector<std::string>{overwriteText(m_out / "one.txt"),
                                               overwriteText(m_out / "two.bin")}));
  expectCopied(m_out / "one.txt", "one.txt");
  EXPECT_EQ(readWhole(m_out / "two.bin"), "old");
  EXPECT_EQ(readWhole(m_out / "three.txt"), "old");
}

// A prompt that could not show counts as Yes.
TEST_F(CopyTest, UnansweredPromptOverwrites) {
  writeBytes(m_out / "one.txt", {'o', 'l', 'd'});
  wxTEST_DIALOG(copy(0, {"one.txt"}), wxExpectModal<wxDirDialog>(m_out.string()),
                wxExpectModal<COverwriteDlg>());
  expectCopied(m_out / "one.txt", "one.txt");
}

// The chooser opens on a folder, never on GTK's list of recent files: the
// user's home at first, then the folder chosen last in this run.
TEST_F(CopyTest, FolderChooserOpensOnTheLastChosenFolderOrHome) {
  const fs::path other = m_dir / "other";
  fs::create_directory(other);
  const struct {
    fs::path choose;
    int answer;
    wxString expectedStart;
  } commands[] = {
      {m_out, wxID_OK, wxGetHomeDir()},
      {other, wxID_OK, m_out.string()},
      {m_out, wxID_CANCEL, other.string()}, // a cancelled choice is not kept
      {m_out, wxID_OK, other.string()},
  };
  for (const auto &c : commands) {
    fs::remove(c.choose / "one.txt");
    wxString start;
    wxTEST_DIALOG(copy(0, {"one.txt"}),
                  wxExpectModal<wxDirDialog>(c.choose.string(), c.answer, nullptr, &start));
    EXPECT_EQ(start, c.expectedStart);
    EXPECT_EQ(fs::exists(c.choose / "one.txt"), c.answer == wxID_OK);
  }
}

TEST_F(CopyTest, CancelledFolderChooserWritesNothing) {
  wxTEST_DIALOG(copy(0, {"one.txt", "three.txt"}),
                wxExpectModal<wxDirDialog>(m_out.string(), wxID_CANCEL));
  EXPECT_TRUE(fs::is_empty(m_out));
}

// A folder path that ends in its separator loses it: one separator before the name.
TEST_F(CopyTest, FolderEndingInSeparatorGivesOneSeparator) {
  writeBytes(m_out / "one.txt", {'o', 'l', 'd'});
  std::vector<std::string> prompts;
  wxTEST_DIALOG(copy(0, {"one.txt"}),
                wxExpectModal<wxDirDialog>(m_out.string() + toolkit::kPathSeparator),
                wxExpectModal<COverwriteDlg>(kOverwriteYesId, &prompts));
  EXPECT_EQ(prompts, std::vector<std::string>{overwriteText(m_out / "one.txt")});
  expectCopied(m_out / "one.txt", "one.txt");
}

struct FailCase {
  const char *name;
  int answer;
  bool nextCopied;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class FailedCopyToFolder : public CopyTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedCopyToFolder, PartialFileIsGoneAndNoEndsTheCommand) {
  std::vector<std::string> boxes;
  wxTEST_DIALOG(copy(0, {"fail.bin", "last.txt"}), wxExpectModal<wxDirDialog>(m_out.string()),
                ExpectMessage(&boxes, kYesNoWarn, GetParam().answer));
  ASSERT_EQ(boxes.size(), 1u);
  const std::string prefix =
      "Error saving file \"" + (m_out / "fail.bin").string() + "\" : (-8) : ";
  EXPECT_EQ(boxes[0].rfind(prefix, 0), 0u) << boxes[0];
  EXPECT_TRUE(boxes[0].ends_with("\r\nContinue ?")) << boxes[0];
  EXPECT_NE(m_dlg->m_strDebug.utf8_string().find("\r\n" + boxes[0] + "\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_out / "fail.bin"));
  EXPECT_EQ(fs::exists(m_out / "last.txt"), GetParam().nextCopied);
  if (GetParam().nextCopied)
    expectCopied(m_out / "last.txt", "last.txt");
  EXPECT_EQ(m_dlg->m_strStatus, "");
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedCopyToFolder,
                         ::testing::Values(FailCase{"Yes", wxYES, true},
                                           FailCase{"No", wxNO, false}),
                         testsupport::CaseName());

TEST_F(CopyTest, FailedCopyIndividuallyKeepsThePartialFile) {
  std::vector<std::string> boxes;
  const fs::path kept = m_out / "kept.bin";
  wxTEST_DIALOG(copy(1, {"fail.bin", "last.txt"}),
                ExpectFileDialog("Save File As...", "fail.bin", "", kept.string()),
                ExpectMessage(&boxes, kYesNoWarn, wxNO));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Error saving file \"" + kept.string() + "\" : (-8) : ", 0), 0u);
  // Both of its blocks were written before the size check failed.
  ASSERT_TRUE(fs::exists(kept));
  std::string partial = readWhole(kept);
  ASSERT_EQ(partial.size(), 1024u);
  EXPECT_EQ(partial.substr(0, 1000), m_image.files.at("fail.bin"));
  EXPECT_EQ(m_dlg->m_strStatus, "");
}

TEST_F(CopyTest, IndividuallyEachFileToItsChosenPath) {
  wxTEST_DIALOG(copy(1, {"one.txt", "two.bin"}),
                ExpectFileDialog("Save File As...", "one.txt", "", (m_out / "a").string()),
                ExpectFileDialog("Save File As...", "two.bin", "", (m_out / "b").string()));
  expectCopied(m_out / "a", "one.txt");
  expectCopied(m_out / "b", "two.bin");
}

TEST_F(CopyTest, CancelledSaveAsAnsweredYesGoesOnToTheNextFile) {
  wxTEST_DIALOG(copy(1, {"one.txt", "three.txt"}),
                ExpectFileDialog("Save File As...", "one.txt", "", "", wxID_CANCEL),
                ExpectMessage("Continue ?", wxYES_NO | wxICON_QUESTION, wxYES),
                ExpectFileDialog("Save File As...", "three.txt", "", (m_out / "t").string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(m_out), fs::directory_iterator()), 1);
  expectCopied(m_out / "t", "three.txt");
}

TEST_F(CopyTest, CancelledSaveAsAnsweredNoEndsTheCommand) {
  wxTEST_DIALOG(copy(1, {"one.txt", "three.txt"}),
                ExpectFileDialog("Save File As...", "one.txt", "", "", wxID_CANCEL),
                ExpectMessage("Continue ?", wxYES_NO | wxICON_QUESTION, wxNO));
  EXPECT_TRUE(fs::is_empty(m_out));
}

TEST_F(CopyTest, TargetThatCannotBeCreatedShowsOnlyItsBox) {
  const fs::path missing = m_out / "missing";
  m_dlg->m_strStatus = "before";
  m_dlg->UpdateData(false);
  // No stops after the first row: the second is not tried.
  wxTEST_DIALOG(
      copy(0, {"one.txt", "three.txt"}), wxExpectModal<wxDirDialog>(missing.string()),
      ExpectMessage("Could not create file \"" + (missing / "one.txt").string() + "\". Continue ?",
                    kYesNoWarn, wxNO));
  EXPECT_EQ(m_dlg->m_strStatus, "before");
  EXPECT_FALSE(fs::exists(missing));

  // Yes goes on; in mode 1 (a name longer than the system allows) the next
  // file is asked for and copied.
  const fs::path tooLong = m_out / std::string(300, 'n');
  wxTEST_DIALOG(copy(1, {"one.txt", "three.txt"}),
                ExpectFileDialog("Save File As...", "one.txt", "", tooLong.string()),
                ExpectMessage("Could not create file \"" + tooLong.string() + "\". Continue ?",
                              kYesNoWarn, wxYES),
                ExpectFileDialog("Save File As...", "three.txt", "", (m_out / "y").string()));
  expectCopied(m_out / "y", "three.txt");
}

// The status line while each file is copied, as it is drawn with the bar:
// the row's name and its target, in both modes. Paints between the copies
// (the dialogs' own event loops), with the status line empty, are left out.
TEST_F(CopyTest, StatusLineNamesEachTransferWhileItRuns) {
  std::vector<std::string> seen;
  m_dlg->m_progress->Bind(wxEVT_PAINT, [&](wxPaintEvent &event) {
    const std::string text = m_dlg->m_statusText->GetLabelText().utf8_string();
    if (!text.empty() && (seen.empty() || seen.back() != text))
      seen.push_back(text);
    event.Skip();
  });
  const auto transferring = [](const std::string &name, const fs::path &target) {
    return "Transferring : \"" + name + "\" => \"" + target.string() + "\"";
  };
  wxTEST_DIALOG(copy(0, {"one.txt", "two.bin"}), wxExpectModal<wxDirDialog>(m_out.string()));
  EXPECT_EQ(seen, (std::vector<std::string>{transferring("one.txt", m_out / "one.txt"),
                                            transferring("two.bin", m_out / "two.bin")}));
  EXPECT_EQ(m_dlg->m_statusText->GetLabelText(), "");
  seen.clear();
  // Several chunks: the bar moves from where the last command left it.
  wxTEST_DIALOG(copy(1, {"two.bin"}),
                ExpectFileDialog("Save File As...", "two.bin", "", (m_out / "t").string()));
  EXPECT_EQ(seen, std::vector<std::string>{transferring("two.bin", m_out / "t")});
}

// The copy mode is the radio button the user clicked, read back when Copy
// File is pressed: a real click on the screen, nothing set in the dialog.
TEST_F(CopyTest, CopyModeIsTheRadioButtonClicked) {
  m_dlg->Move(0, 0);
  showOnScreen(*m_dlg);
  auto clickOn = [&](int id) {
    wxWindow *radio = m_dlg->FindWindow(id);
    const wxRect r(radio->GetParent()->ClientToScreen(radio->GetPosition()), radio->GetSize());
    wxUIActionSimulator sim;
    // The round button sits at the control's left end.
    sim.MouseMove(r.x + r.height / 2, r.y + r.height / 2);
    sim.MouseClick();
    for (int i = 0; i < 100 && !static_cast<wxRadioButton *>(radio)->GetValue(); ++i)
      pumpEvents(10);
    ASSERT_TRUE(static_cast<wxRadioButton *>(radio)->GetValue()) << id << " was not clicked";
  };
  selectRows({"one.txt"});
  clickOn(IDC_INDIVIDUAL);
  wxTEST_DIALOG(click(IDC_COPY),
                ExpectFileDialog("Save File As...", "one.txt", "", (m_out / "a").string()));
  expectCopied(m_out / "a", "one.txt");
  EXPECT_EQ(m_dlg->m_nCopyMode, 1);
  clickOn(IDC_TO_FOLDER);
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()));
  expectCopied(m_out / "one.txt", "one.txt");
  EXPECT_EQ(m_dlg->m_nCopyMode, 0);
}

// The file system's root as the folder ("/", or the drive's "C:\\" on
// Windows): root + name, never two separators. No test owns the machine's
// root, and the tests may run as root: the name is that of a folder the root
// holds, so the overwrite prompt and the failed create both show the target
// while nothing can be written there.
using CopyToRoot = DialogTest;

TEST_F(CopyToRoot, RootFolderGivesASingleSeparator) {
  const fs::path root = fs::temp_directory_path().root_path();
  std::string name;
  for (const char *candidate : {"usr", "tmp", "Windows"})
    if (name.empty() && fs::is_directory(root / candidate))
      name = candidate;
  ASSERT_FALSE(name.empty()) << "no known folder in " << root;
  qnx4img::ImagePlan plan;
  plan.addFile(name, qnx4img::patternBytes(3000, 9));
  BuiltImage image = buildImage(plan);
  mapDisk(0, oneSlot(image.bytes));
  open();
  ASSERT_TRUE(selectDir("/"));
  selectRows({name});
  const std::string target = root.string() + name;
  std::vector<std::string> prompts;
  wxTEST_DIALOG(
      click(IDC_COPY), wxExpectModal<wxDirDialog>(root.string()),
      wxExpectModal<COverwriteDlg>(kOverwriteYesId, &prompts),
      ExpectMessage("Could not create file \"" + target + "\". Continue ?", kYesNoWarn, wxYES));
  EXPECT_EQ(prompts, std::vector<std::string>{"Overwrite file \"" + target + "\" ?"});
  EXPECT_TRUE(fs::is_directory(root / name));
}

// Names on a damaged or hostile disk are outside input: none of them may
// reach the file system as anything but one plain file name in the folder.
class HostileNames : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    qnx4img::ImagePlan plan;
    for (const char *name : {"h1", "h2", "h3", "h4", "h5"})
      plan.addFile(name, "must not be written\n");
    plan.addFile("ok.txt", "fine\n");
    m_image = buildImage(plan);
    renameEntry(m_image, "h1", "../escape");
    renameEntry(m_image, "h2", "sub/file");
    renameEntry(m_image, "h3", "..");
    renameEntry(m_image, "h4", ".");
    renameEntry(m_image, "h5", "..\\win");
    mapDisk(0, oneSlot(m_image.bytes));
    open();
    ASSERT_TRUE(selectDir("/"));
    m_out = m_dir / "out" / "inner";
    fs::create_directories(m_out);
  }

  std::string refusal(const std::string &name) {
    return "The name \"" + name +
           "\" cannot be used as a file name, so the file is not copied. "
           "Continue ?";
  }

  BuiltImage m_image;
  fs::path m_out;
};

TEST_F(HostileNames, RefusedRowsAreToldAndNothingLeavesTheFolder) {
  const std::vector<std::string> hostile{"../escape", "sub/file", "..", ".", "..\\win"};
  std::vector<std::string> shown;
  for (const std::string &n : listNames())
    if (n == "ok.txt" || std::find(hostile.begin(), hostile.end(), n) != hostile.end())
      shown.push_back(n);
  // Every renamed entry is listed, ahead of the sound file.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"../escape", "sub/file", "..", ".", "..\\win", "ok.txt"}));
  selectRows(shown);
  m_dlg->m_nCopyMode = 0;
  m_dlg->UpdateData(false);
  std::vector<std::string> boxes;
  {
    wxTestingModalHook hook(__FILE__, __LINE__, "hostile");
    // The folder is chosen at the first row that needs one.
    std::vector<std::unique_ptr<wxModalExpectation>> expectations;
    for (const std::string &n : shown) {
      if (n == "ok.txt")
        expectations.push_back(std::make_unique<wxExpectModal<wxDirDialog>>(m_out.string()));
      else
        expectations.push_back(std::make_unique<ExpectMessage>(&boxes, kYesNoWarn, wxYES));
    }
    for (auto &e : expectations)
      hook.AddExpectation(*e);
    click(IDC_COPY);
    hook.CheckUnmetExpectations();
  }
  ASSERT_EQ(boxes.size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i)
    EXPECT_EQ(boxes[i], refusal(hostile[i]));
  // Only the one sound file, and nothing above or below the folder.
  std::vector<std::string> written;
  for (const auto &entry : fs::recursive_directory_iterator(m_dir / "out"))
    written.push_back(fs::relative(entry.path(), m_dir / "out").string());
  EXPECT_EQ(written, (std::vector<std::string>{"inner", (fs::path("inner") / "ok.txt").string()}));
  EXPECT_EQ(readWhole(m_out / "ok.txt"), "fine\n");
}

TEST_F(HostileNames, RefusedBeforeAnySaveAsAndNoStops) {
  selectRows({"../escape", "ok.txt"});
  m_dlg->m_nCopyMode = 1;
  m_dlg->UpdateData(false);
  wxTEST_DIALOG(click(IDC_COPY), ExpectMessage(refusal("../escape"), kYesNoWarn, wxNO));
  EXPECT_TRUE(fs::is_empty(m_out));
}

} // namespace
} // namespace uitest
