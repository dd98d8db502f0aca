// Go, the disk choice and Open QFS... over real disk and image files; reads
// are counted at the native layer.
#include "tests/support/dialog_harness.h"

#include "platform/win32.h"
#include "reader/qnx_reader.h"
#include "tests/hooks/native_hooks.h"
#include "ui/ids.h"
#include "ui/prompts.h"

#include <wx/choice.h>

#include <functional>

#include <cerrno>
#include <cstring>

namespace uitest {
namespace {

// The system's text for code, as the reader's messages end in it.
std::string systemText(DWORD code) {
  SetLastError(code);
  std::string text = QNXReader::lastErrorText();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

const char *const kRetry = "As you can see in message bar, operation was unsuccessful.\r\n I will "
                           "retry to get back to previous disk/partition.";
const char *const kTerminate =
    "I regret to tell, previous disk/partition could not be re-opened. Application will "
    "terminate!";
const char *const kNothingBefore = "As you can see in message bar, operation was "
                                   "unsuccessful.\r\n No disk/partition was open before, so "
                                   "none is open now.";
const char *const kImageFilter = "QNX Filesystem Files|*";

// A partition whose root directories name it, so the tree tells sources apart.
std::vector<std::uint8_t> namedPartition(const std::string &tag) {
  qnx4img::ImagePlan plan;
  plan.addDirectory(tag + "-a");
  plan.addDirectory(tag + "-a/inner");
  plan.addDirectory(tag + "-b");
  plan.addFile(tag + ".txt", "in " + tag + "\n");
  return buildImage(plan).bytes;
}

qnx4img::PartitionPlan slot(std::vector<std::uint8_t> image, std::uint8_t type = 77) {
  qnx4img::PartitionPlan s;
  s.type = type;
  s.image = std::move(image);
  return s;
}

// A QNX partition whose root directory lies beyond its end.
std::vector<std::uint8_t> unreadableRoot() {
  qnx4img::ImagePlan plan;
  plan.addFile("x", "x");
  BuiltImage image = buildImage(plan);
  EXPECT_TRUE(qnx4img::damage::setRun(image.bytes, image.layout, "", 0, 1u << 30, 1));
  return image.bytes;
}

// The image-open dialog answered with path, which is removed as the dialog
// closes: GTK's chooser picks no file that is not there.
class ChosenThenRemoved : public ExpectFileDialog {
public:
  explicit ChosenThenRemoved(const fs::path &path)
      : ExpectFileDialog("Open File...", "", "", path.string()), m_path(path) {}

protected:
  int OnInvoked(wxFileDialog *dlg) const override {
    const int id = ExpectFileDialog::OnInvoked(dlg);
    fs::remove(m_path);
    return id;
  }

private:
  fs::path m_path;
};

// A message box answered, then path removed: at the retry box the reader has
// closed the source before the attempt, and Windows removes no open file.
class AnsweredThenRemoved : public ExpectMessage {
public:
  AnsweredThenRemoved(std::string text, long style, int answer, fs::path path)
      : ExpectMessage(std::move(text), style, answer), m_path(std::move(path)) {}

protected:
  int OnInvoked(wxMessageDialog *dlg) const override {
    const int id = ExpectMessage::OnInvoked(dlg);
    fs::remove(m_path);
    return id;
  }

private:
  fs::path m_path;
};

class SourceTest : public DialogTest {
protected:
  // Drive 0: QNX slots 0 and 2 (a FAT slot between), slot 3 unreadable.
  // Drive 1: one QNX partition, in slot 1.
  void mapTwoDisks() {
    qnx4img::PartitionPlan fat = slot(std::vector<std::uint8_t>(64 * 512, 0), 6);
    m_disk0 = mapDisk(0, {slot(namedPartition("d0s0")), fat, slot(namedPartition("d0s2")),
                          slot(unreadableRoot())});
    m_disk1 = mapDisk(1, {qnx4img::PartitionPlan{}, slot(namedPartition("d1s1"))});
  }

  fs::path writeImage(const std::string &tag) {
    fs::path path = m_dir / (tag + ".qnx4");
    writeBytes(path, namedPartition(tag));
    return path;
  }

  int comboSelection(int id) {
    return static_cast<wxChoice *>(m_dlg->FindWindow(id))->GetSelection();
  }

  // Chooses drive and slot in the combos as a user would, then presses Go.
  void goTo(int diskIndex, int partIndex) {
    choose(IDC_DISK, diskIndex);
    choose(IDC_PARTITION, partIndex);
    click(IDC_GO);
  }

  std::pair<int, int> source() const { return {m_dlg->m_nDisk, m_dlg->m_nPartition}; }

  std::vector<std::string> roots(const std::string &tag) {
    return {"/" + tag + "-a", "/" + tag + "-b"};
  }

  fs::path m_disk0, m_disk1;
};

TEST_F(SourceTest, GoToTheCurrentSourceSaysSoAndReadsNothing) {
  mapTwoDisks();
  open();
  ASSERT_EQ(source(), std::make_pair(0, 0));
  long reads = testhooks::nativeReadCount();
  wxTEST_DIALOG(goTo(0, 0), ExpectMessage("You are already there", wxOK, wxOK));
  EXPECT_EQ(testhooks::nativeReadCount(), reads);
  EXPECT_EQ(source(), std::make_pair(0, 0));
  EXPECT_EQ(treeItems(), roots("d0s0"));
}

TEST_F(SourceTest, GoToAnotherPartitionOfTheSameDisk) {
  mapTwoDisks();
  open();
  EXPECT_EQ(comboTexts(m_dlg->m_partCombo), (std::vector<std::string>{"0 ", "2 ", "3 "}));
  goTo(0, 1);
  EXPECT_EQ(source(), std::make_pair(0, 2));
  EXPECT_EQ(treeItems(), roots("d0s2"));
  EXPECT_TRUE(listNames().empty());
  EXPECT_EQ(comboSelection(IDC_PARTITION), 1);
  ASSERT_TRUE(selectDir("/"));
  EXPECT_EQ(listNames().back(), "d0s2.txt");
}

// After a switch the tree and the list are cleared with nothing selected,
// also once the toolkit has run its idle work.
TEST_F(SourceTest, NothingIsSelectedAfterASwitchOnceTheLoopIsIdle) {
  mapTwoDisks();
  open();
  fs::path image = writeImage("img1");
  const std::function<void()> switches[] = {
      [&] { goTo(0, 1); },
      [&] {
        wxTEST_DIALOG(click(IDC_OPEN_QFS),
                      ExpectFileDialog("Open File...", "", "", image.string()));
      },
  };
  for (const auto &doSwitch : switches) {
    ASSERT_TRUE(selectDir("/"));
    pumpEvents(50);
    ASSERT_FALSE(listNames().empty());
    doSwitch();
    pumpEvents(100);
    EXPECT_FALSE(m_dlg->m_tree->GetSelection().IsOk())
        << m_dlg->m_tree->GetItemText(m_dlg->m_tree->GetSelection());
    EXPECT_TRUE(listNames().empty());
  }
  EXPECT_EQ(source(), std::make_pair(4, 0));
}

TEST_F(SourceTest, DiskChoiceRefillsThePartitionsWithoutSwitching) {
  mapTwoDisks();
  open();
  EXPECT_EQ(comboTexts(m_dlg->m_diskCombo), (std::vector<std::string>{"0", "1"}));
  long reads = testhooks::nativeReadCount();
  choose(IDC_DISK, 1);
  EXPECT_EQ(comboTexts(m_dlg->m_partCombo), std::vector<std::string>{"1"});
  EXPECT_EQ(comboSelection(IDC_PARTITION), 0);
  EXPECT_EQ(source(), std::make_pair(0, 0));
  EXPECT_EQ(m_dlg->m_pRoot[1][1], nullptr);
  choose(IDC_DISK, 0);
  EXPECT_EQ(comboTexts(m_dlg->m_partCombo), (std::vector<std::string>{"0", "2", "3"}));
  EXPECT_EQ(testhooks::nativeReadCount(), reads);
}

TEST_F(SourceTest, BackToAVisitedPartitionReadsNothingAndShowsItsLoadedLevels) {
  mapTwoDisks();
  open();
  // Load a second level on drive 0 slot 0 before leaving it.
  ASSERT_TRUE(selectDir("/d0s0-a"));
  ASSERT_TRUE(selectDir("/d0s0-a/inner"));
  goTo(1, 0);
  ASSERT_EQ(source(), std::make_pair(1, 1));
  EXPECT_EQ(treeItems(), roots("d1s1"));
  long reads = testhooks::nativeReadCount();
  goTo(0, 0);
  EXPECT_EQ(testhooks::nativeReadCount(), reads);
  EXPECT_EQ(source(), std::make_pair(0, 0));
  EXPECT_EQ(treeItems(), (std::vector<std::string>{"/d0s0-a", "/d0s0-a/inner", "/d0s0-b"}));
  // And the other way: drive 1 was visited too.
  goTo(1, 0);
  EXPECT_EQ(testhooks::nativeReadCount(), reads);
  EXPECT_EQ(treeItems(), roots("d1s1"));
}

TEST_F(SourceTest, UnreadableRootFallsBackAndIsReadAgainNextTime) {
  mapTwoDisks();
  open();
  ASSERT_TRUE(selectDir("/d0s0-b"));
  std::vector<std::string> before = listNames();
  wxTEST_DIALOG(goTo(0, 2), ExpectMessage(kRetry, wxOK, wxOK));
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind("Error while reading root directory : ", 0), 0u)
      << m_dlg->m_strStatus;
  EXPECT_EQ(source(), std::make_pair(0, 0));
  EXPECT_EQ(treeItems(), roots("d0s0"));
  EXPECT_EQ(listNames(), before);
  ASSERT_NE(m_dlg->m_pRoot[0][3], nullptr);
  EXPECT_EQ(m_dlg->m_pRoot[0][3]->firstChild, nullptr);
  // The previous partition is open again: its unloaded levels still load.
  ASSERT_TRUE(selectDir("/d0s0-a"));
  EXPECT_EQ(treeItems(), (std::vector<std::string>{"/d0s0-a", "/d0s0-a/inner", "/d0s0-b"}));

  long reads = testhooks::nativeReadCount();
  wxTEST_DIALOG(goTo(0, 2), ExpectMessage(kRetry, wxOK, wxOK));
  EXPECT_GT(testhooks::nativeReadCount(), reads);
}

TEST_F(SourceTest, PreviousSourceThatCannotBeReopenedEndsInTheExitSequence) {
  mapTwoDisks();
  open();
  goTo(1, 0);
  ASSERT_EQ(source(), std::make_pair(1, 1));
  int exitStatus = -1;
  prompts::endProcess = [&](int status) { exitStatus = status; };
#ifdef _WIN32
  // Windows removes no file that is open: drive 1 moves to a file that is not there.
  mapDrive(1, m_dir / "gone.img");
#else
  fs::remove(m_disk1);
#endif
  wxTEST_DIALOG(goTo(0, 2), ExpectMessage(kRetry, wxOK, wxOK),
                ExpectMessage(kTerminate, wxOK, wxOK),
                ExpectMessage("Do you really want to quit ?", wxOK | wxCANCEL, wxOK));
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind("Error while opening Disk 1 Part 1 : ", 0), 0u)
      << m_dlg->m_strStatus;
  EXPECT_EQ(exitStatus, 0);
}

TEST_F(SourceTest, ImageOpenAfterAPartitionAndGoRightAfterIt) {
  mapTwoDisks();
  open();
  fs::path image = writeImage("img1");
  wxTEST_DIALOG(click(IDC_OPEN_QFS),
                ExpectFileDialog("Open File...", "", kImageFilter, image.string()));
  EXPECT_EQ(source(), std::make_pair(4, 0));
  EXPECT_EQ(treeItems(), roots("img1"));
  EXPECT_EQ(comboSelection(IDC_DISK), wxNOT_FOUND);
  EXPECT_EQ(comboSelection(IDC_PARTITION), wxNOT_FOUND);

  // Go without a choice: -1 and -1, then back to the image.
  wxTEST_DIALOG(click(IDC_GO), ExpectMessage(kRetry, wxOK, wxOK));
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind("Error while opening Disk -1 Part -1 : ", 0), 0u)
      << m_dlg->m_strStatus;
  EXPECT_EQ(source(), std::make_pair(4, 0));
  EXPECT_EQ(treeItems(), roots("img1"));
  // Reads go to the image again.
  ASSERT_TRUE(selectDir("/img1-a"));
  EXPECT_EQ(treeItems(), (std::vector<std::string>{"/img1-a", "/img1-a/inner", "/img1-b"}));
}

// Each message names the cause of its own failure, never a code that an
// earlier call (here: a copy that found its target) left behind.
TEST_F(SourceTest, FailureMessagesEndInTheCauseOfThisFailure) {
  mapTwoDisks();
  open();
  const std::string corrupt = systemText(ERROR_FILE_CORRUPT);
  struct Case {
    const char *what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  std::vector<std::uint8_t> text(64 * 512);
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<std::uint8_t>("plain text, no filesystem\n"[i % 26]);
  const Case cases[] = {
      {"a file that is no QNX4 image", text, "Error while reading root directory : " + corrupt},
      {"a file that ends before block 2", std::vector<std::uint8_t>(300, 0),
       "Error while reading root inode : " + corrupt},
      {"a root directory beyond the image's end", unreadableRoot(),
       "Error while reading root directory : " + corrupt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = m_dir / "foreign.img";
    writeBytes(file, c.bytes);
    SetLastError(ERROR_FILE_EXISTS);
    wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", file.string()),
                  ExpectMessage(kRetry, wxOK, wxOK));
    EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind(c.message, 0), 0u) << m_dlg->m_strStatus;
    EXPECT_EQ(source(), std::make_pair(0, 0));
  }
  // A file gone between the choice and the open: the open itself fails.
  const fs::path missing = writeImage("gone");
  SetLastError(ERROR_FILE_EXISTS);
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ChosenThenRemoved(missing), ExpectMessage(kRetry, wxOK, wxOK));
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind("Error while opening file \"" +
                                                       missing.string() +
                                                       "\" : " + systemText(ERROR_FILE_NOT_FOUND),
                                                   0),
            0u)
      << m_dlg->m_strStatus;
  EXPECT_EQ(source(), std::make_pair(0, 0));
  EXPECT_EQ(treeItems(), roots("d0s0"));

  // Go right after an image open names no partition that exists.
  fs::path image = writeImage("img1");
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", image.string()));
  SetLastError(ERROR_FILE_EXISTS);
  wxTEST_DIALOG(click(IDC_GO), ExpectMessage(kRetry, wxOK, wxOK));
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind(
                "Error while opening Disk -1 Part -1 : " + systemText(ERROR_FILE_NOT_FOUND), 0),
            0u)
      << m_dlg->m_strStatus;
}

TEST_F(SourceTest, CancelledImageOpenChangesNothing) {
  mapTwoDisks();
  open();
  long reads = testhooks::nativeReadCount();
  wxTEST_DIALOG(click(IDC_OPEN_QFS),
                ExpectFileDialog("Open File...", "", kImageFilter, "", wxID_CANCEL));
  EXPECT_EQ(source(), std::make_pair(0, 0));
  EXPECT_EQ(treeItems(), roots("d0s0"));
  EXPECT_EQ(testhooks::nativeReadCount(), reads);
}

// A second, different image shows its own tree, never the first one's.
TEST_F(SourceTest, SecondImageShowsItsOwnTree) {
  mapTwoDisks();
  open();
  fs::path first = writeImage("first");
  fs::path second = writeImage("second");
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", first.string()));
  ASSERT_EQ(treeItems(), roots("first"));
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", second.string()));
  EXPECT_EQ(source(), std::make_pair(4, 0));
  EXPECT_EQ(treeItems(), roots("second"));
  ASSERT_TRUE(selectDir("/"));
  EXPECT_EQ(listNames().back(), "second.txt");
  ASSERT_TRUE(selectDir("/second-a"));
  EXPECT_EQ(treeItems(), (std::vector<std::string>{"/second-a", "/second-a/inner", "/second-b"}));
}

// A failed second image keeps the first one's tree and re-opens that file.
TEST_F(SourceTest, FailedSecondImageGoesBackToTheFirst) {
  mapTwoDisks();
  open();
  fs::path first = writeImage("first");
  fs::path broken = m_dir / "broken.qnx4";
  writeBytes(broken, unreadableRoot());
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", first.string()));
  qnx4::DirNode *kept = m_dlg->m_pRoot[4][0];
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", broken.string()),
                ExpectMessage(kRetry, wxOK, wxOK));
  EXPECT_EQ(source(), std::make_pair(4, 0));
  EXPECT_EQ(m_dlg->m_pRoot[4][0], kept);
  EXPECT_EQ(treeItems(), roots("first"));
  ASSERT_TRUE(selectDir("/first-a"));
  EXPECT_EQ(treeItems(), (std::vector<std::string>{"/first-a", "/first-a/inner", "/first-b"}));
}

// The image as the source that cannot be opened again: its status line
// names the file and the cause, the terminate box and the quit question
// follow. Cancel goes on with no source open, the window as it was, every
// read reported, until a switch that succeeds.
struct QuitAnswer {
  const char *name;
  int answer;
};

void PrintTo(const QuitAnswer &a, std::ostream *os) { *os << a.name; }

class ImageNotReopened : public SourceTest, public ::testing::WithParamInterface<QuitAnswer> {};

TEST_P(ImageNotReopened, AfterAFailedGoTheQuitQuestionDecides) {
  mapTwoDisks();
  open();
  fs::path image = writeImage("img1");
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", image.string()));
  ASSERT_EQ(source(), std::make_pair(4, 0));
  ASSERT_TRUE(selectDir("/"));
  const std::vector<std::string> rows = listNames();
  int exitStatus = -1;
  prompts::endProcess = [&](int status) { exitStatus = status; };
  const int answer = GetParam().answer;
  wxTEST_DIALOG(goTo(0, 2), AnsweredThenRemoved(kRetry, wxOK, wxOK, image),
                ExpectMessage(kTerminate, wxOK, wxOK),
                ExpectMessage("Do you really want to quit ?", wxOK | wxCANCEL, answer));
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string(),
            "Error while opening file \"" + image.string() + "\" : " + QNXReader::lastErrorText());
  if (answer == wxOK) {
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(m_dlg->m_pReader, nullptr);
    return;
  }
  EXPECT_EQ(exitStatus, -1);
  ASSERT_NE(m_dlg->m_pReader, nullptr);
  EXPECT_EQ(source(), std::make_pair(4, 0));
  EXPECT_EQ(treeItems(), roots("img1"));
  EXPECT_EQ(listNames(), rows);
  // A level not read yet cannot be read now, and says so.
  ASSERT_TRUE(selectDir("/img1-a"));
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind("Error reading directory (", 0), 0u)
      << m_dlg->m_strStatus;
  EXPECT_EQ(treeItems(), roots("img1"));
  // A switch that succeeds brings the reader back.
  goTo(1, 0);
  EXPECT_EQ(source(), std::make_pair(1, 1));
  ASSERT_TRUE(selectDir("/d1s1-a"));
  EXPECT_EQ(treeItems(), (std::vector<std::string>{"/d1s1-a", "/d1s1-a/inner", "/d1s1-b"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, ImageNotReopened,
                         ::testing::Values(QuitAnswer{"OK", wxOK}, QuitAnswer{"Cancel", wxCANCEL}),
                         testsupport::CaseName());

class NoDrives : public SourceTest {
protected:
  void SetUp() override {
    SourceTest::SetUp();
    // A named drive that is not there: the machine's own disks stay out.
    mapDrive(0, m_dir / "absent.img");
  }
};

TEST_F(NoDrives, GoAndDiskChoiceDoNothingWithoutASource) {
  open();
  EXPECT_EQ(m_dlg->m_strStatus, "No QNX Partitions found !");
  EXPECT_EQ(source(), std::make_pair(-1, -1));
  long reads = testhooks::nativeReadCount();
  click(IDC_GO);
  choose(IDC_DISK, 0);
  EXPECT_EQ(source(), std::make_pair(-1, -1));
  EXPECT_EQ(testhooks::nativeReadCount(), reads);
}

TEST_F(NoDrives, ImageOpenWithoutAPreviousSourceCreatesTheReader) {
  open();
  EXPECT_EQ(m_dlg->m_pReader, nullptr);
  fs::path image = writeImage("only");
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", image.string()));
  EXPECT_NE(m_dlg->m_pReader, nullptr);
  EXPECT_EQ(source(), std::make_pair(4, 0));
  EXPECT_EQ(treeItems(), roots("only"));
}

// Nothing to go back to: no source, an empty window, and the user is told.
TEST_F(NoDrives, FailedImageOpenWithoutAPreviousSourceLeavesNone) {
  open();
  fs::path broken = m_dir / "broken.qnx4";
  writeBytes(broken, unreadableRoot());
  int exitStatus = -1;
  prompts::endProcess = [&](int status) { exitStatus = status; };
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", broken.string()),
                ExpectMessage(kNothingBefore, wxOK, wxOK));
  EXPECT_EQ(m_dlg->m_strStatus.utf8_string().rfind("Error while reading root directory : ", 0), 0u);
  EXPECT_EQ(source(), std::make_pair(-1, -1));
  EXPECT_TRUE(treeItems().empty());
  EXPECT_FALSE(m_dlg->m_tree->GetRootItem().IsOk());
  EXPECT_TRUE(listNames().empty());
  EXPECT_EQ(exitStatus, -1);
}

} // namespace
} // namespace uitest
