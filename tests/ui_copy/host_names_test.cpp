// Copies whose names this system cannot hold as files of their own (on
// Windows device names, streams, names it would rename), in both modes: the
// could-not-create path, the reason in the debug pane, the folder holding only
// what was copied under its own name; and a target that opens as a device.
#include "tests/support/dialog_harness.h"

#include "platform/host_files.h"
#include "tests/cli/support.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

#include <wx/testing.h>

#include <memory>
#include <set>

namespace uitest {
namespace {

const long kYesNoWarn = wxYES_NO | wxICON_EXCLAMATION;

struct HostName {
  std::string name;
  const char *reason; // why Windows refuses it; null: any system takes it
};

// Each beside a plain file it would land in or merge with on Windows, which
// is copied first: the name is refused, never taken for that file.
const std::vector<HostName> kNames = {
    {"a", nullptr},
    {"trail", nullptr},
    {"aux.txt", "the name is a Windows device name"},
    {"com1.log", "the name is a Windows device name"},
    {"nul.dat", "the name is a Windows device name"},
    {"CON", "the name is a Windows device name"},
    {"a:b", "Windows refuses the characters <>:\"|?* in names"},
    {"lt<gt>", "Windows refuses the characters <>:\"|?* in names"},
    {"q?", "Windows refuses the characters <>:\"|?* in names"},
    {"trail.", "Windows refuses names that end in a dot or a blank"},
    {"trail ", "Windows refuses names that end in a dot or a blank"},
    {"com10.log", nullptr}, // only COM0 to COM9 are devices
    {"auxiliary.txt", nullptr},
};

bool refusedHere(const HostName &n) {
#ifdef _WIN32
  return n.reason != nullptr;
#else
  (void)n;
  return false;
#endif
}

class HostNamesTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    qnx4img::ImagePlan plan;
    int seed = 1;
    for (const HostName &n : kNames) {
      plan.addFile(n.name, qnx4img::patternBytes(300 + 7 * seed, seed));
      ++seed;
    }
    m_image = buildImage(plan);
    mapDisk(0, oneSlot(m_image.bytes));
    open();
    ASSERT_TRUE(selectDir("/"));
    m_out = m_dir / "out";
    fs::create_directory(m_out);
  }

  std::string target(const std::string &name) const {
    return m_out.string() + toolkit::kPathSeparator + name;
  }

  std::string boxText(const std::string &path) const {
    return "Could not create file \"" + path + "\". Continue ?";
  }

  // The folder afterwards: every name with its bytes, nothing else.
  void expectFolderHoldsOnly(const std::set<std::string> &names) {
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator(m_out)) {
      const std::string name = platform::utf8Path(entry.path().filename());
      found.insert(name);
      if (names.count(name) != 0) {
        EXPECT_EQ(readWhole(entry.path()), m_image.files.at(name)) << name;
      }
    }
    EXPECT_EQ(found, names);
  }

  void expectReason(const std::string &path, const char *reason) {
    const std::string line = "\r\nCould not create file \"" + path + "\" : " + reason + "\r\n";
    EXPECT_NE(m_dlg->m_strDebug.utf8_string().find(line), std::string::npos)
        << m_dlg->m_strDebug.utf8_string();
  }

  BuiltImage m_image;
  fs::path m_out;
};

// All rows to one folder: each refused name gets its box (answered Yes, so
// the rest go on), every other row its file under its own name.
TEST_F(HostNamesTest, ToFolderCopiesOnlyWhatKeepsItsName) {
  std::vector<std::string> rows;
  std::set<std::string> copied;
  std::vector<std::unique_ptr<ExpectMessage>> boxes;
  std::vector<std::string> seen;
  for (const HostName &n : kNames) {
    rows.push_back(n.name);
    if (!refusedHere(n))
      copied.insert(n.name);
  }
  m_dlg->m_nCopyMode = 0;
  m_dlg->UpdateData(false);
  selectRows(rows);
  {
    wxTestingModalHook hook(__FILE__, __LINE__, "ToFolder");
    wxExpectModal<wxDirDialog> folder(m_out.string());
    hook.AddExpectation(folder);
    for (std::size_t i = copied.size(); i < kNames.size(); ++i) {
      boxes.push_back(std::make_unique<ExpectMessage>(&seen, kYesNoWarn, wxYES));
      hook.AddExpectation(*boxes.back());
    }
    click(IDC_COPY);
    hook.CheckUnmetExpectations();
  }
  std::set<std::string> expectedBoxes;
  for (const HostName &n : kNames)
    if (refusedHere(n)) {
      expectedBoxes.insert(boxText(target(n.name)));
      expectReason(target(n.name), n.reason);
    }
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expectedBoxes);
  expectFolderHoldsOnly(copied);
}

// The CLI's get of the same folder gives the same files: one rule for both.
TEST_F(HostNamesTest, CliAndDialogCopyTheSameFiles) {
  std::vector<std::string> rows;
  bool anyRefused = false;
  for (const HostName &n : kNames) {
    rows.push_back(n.name);
    anyRefused = anyRefused || refusedHere(n);
  }
  m_dlg->m_nCopyMode = 0;
  m_dlg->UpdateData(false);
  selectRows(rows);
  {
    wxTestingModalHook hook(__FILE__, __LINE__, "ToFolder");
    wxExpectModal<wxDirDialog> folder(m_out.string());
    hook.AddExpectation(folder);
    std::vector<std::unique_ptr<ExpectMessage>> boxes;
    for (const HostName &n : kNames)
      if (refusedHere(n)) {
        boxes.push_back(
            std::make_unique<ExpectMessage>(boxText(target(n.name)), kYesNoWarn, wxYES));
        hook.AddExpectation(*boxes.back());
      }
    click(IDC_COPY);
    hook.CheckUnmetExpectations();
  }
  const fs::path image = m_dir / "names.qfs";
  writeBytes(image, m_image.bytes);
  const fs::path byCli = m_dir / "cli";
  fs::create_directory(byCli);
  const clitest::CliRun run =
      clitest::runCli({"get", "-r", platform::utf8Path(image), "/", platform::utf8Path(byCli)});
  EXPECT_EQ(run.status, anyRefused ? 1 : 0) << run.err;
  auto tree = [](const fs::path &folder) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(folder))
      files[platform::utf8Path(entry.path().filename())] = readWhole(entry.path());
    return files;
  };
  EXPECT_EQ(tree(m_out), tree(byCli));
}

// A name typed in the Save As dialog goes the same way; No ends the command.
TEST_F(HostNamesTest, IndividuallyATypedNameIsRefusedAlike) {
  for (const HostName &n : kNames) {
    if (!refusedHere(n))
      continue;
    SCOPED_TRACE(n.name);
    m_dlg->m_nCopyMode = 1;
    m_dlg->UpdateData(false);
    selectRows({"a", "trail"});
    wxTEST_DIALOG(click(IDC_COPY), ExpectFileDialog("Save File As...", "a", "", target(n.name)),
                  ExpectMessage(boxText(target(n.name)), kYesNoWarn, wxNO));
    expectReason(target(n.name), n.reason);
  }
  expectFolderHoldsOnly({});
}

#ifndef _WIN32
// A target that opens as a device is closed unwritten, in both modes.
TEST_F(HostNamesTest, TargetThatOpensAsADeviceIsNotWritten) {
  m_dlg->m_nCopyMode = 1;
  m_dlg->UpdateData(false);
  selectRows({"a"});
  wxTEST_DIALOG(click(IDC_COPY), ExpectFileDialog("Save File As...", "a", "", "/dev/null"),
                ExpectMessage(boxText("/dev/null"), kYesNoWarn, wxYES));
  expectReason("/dev/null", "it is not a disk file");
  EXPECT_EQ(m_dlg->m_strStatus, "");

  // Mode 0 into a folder where the name is a device node's link.
  fs::create_symlink("/dev/null", m_out / "a");
  m_dlg->m_nCopyMode = 0;
  m_dlg->UpdateData(false);
  selectRows({"a"});
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()),
                wxExpectModal<COverwriteDlg>(kOverwriteYesId),
                ExpectMessage(boxText(target("a")), kYesNoWarn, wxYES));
  expectReason(target("a"), "it is not a disk file");
  EXPECT_TRUE(fs::is_symlink(m_out / "a"));
}

// A link at the name, to a file elsewhere or to nothing, is never written
// through: the file it names keeps its bytes, and none is made for it.
TEST_F(HostNamesTest, LinkAtTheTargetIsNotWrittenThrough) {
  const fs::path elsewhere = m_dir / "elsewhere";
  fs::create_directory(elsewhere);
  writeBytes(elsewhere / "kept", {'o', 'l', 'd'});
  fs::create_symlink(elsewhere / "kept", m_out / "a");
  fs::create_symlink(elsewhere / "made", m_out / "trail");
  m_dlg->m_nCopyMode = 0;
  m_dlg->UpdateData(false);
  selectRows({"a", "trail"});
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(m_out.string()),
                wxExpectModal<COverwriteDlg>(kOverwriteYesId),
                ExpectMessage(boxText(target("a")), kYesNoWarn, wxYES),
                wxExpectModal<COverwriteDlg>(kOverwriteYesId),
                ExpectMessage(boxText(target("trail")), kYesNoWarn, wxYES));
  expectReason(target("a"), "it is not a disk file");
  expectReason(target("trail"), "it is not a disk file");
  EXPECT_EQ(readWhole(elsewhere / "kept"), "old");
  EXPECT_FALSE(fs::exists(elsewhere / "made"));
  EXPECT_TRUE(fs::is_symlink(m_out / "a"));
  EXPECT_TRUE(fs::is_symlink(m_out / "trail"));
}
#endif

} // namespace
} // namespace uitest
