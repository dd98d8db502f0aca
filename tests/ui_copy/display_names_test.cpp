// Entries under their real names: long names through /.longfilenames, UTF-8
// and Latin-1 names, names that are one once cut, in the tree, the list, the
// path line and the files a copy writes.
#include "tests/support/dialog_harness.h"

#include "platform/host_files.h"
#include "qnx4/dir_node.h"
#include "ui/ids.h"

#include <wx/listctrl.h>

#include <algorithm>
#include <set>

namespace uitest {
namespace {

// Past the 48 bytes a slot holds, so it lives in a long-name record. On
// Windows short enough that its copy in a folder below the test's own stays
// within MAX_PATH (260), which the program does not go past.
#ifdef _WIN32
constexpr std::size_t kLongBytes = 150;
#else
constexpr std::size_t kLongBytes = 200;
#endif
const std::string kLong = [] {
  std::string name = "Kalibrierung_Messreihe_";
  while (name.size() < kLongBytes - 4)
    name += static_cast<char>('a' + name.size() % 26);
  return name + ".dat";
}();
const std::string kUtf8 = "Messdaten_M\xC3\xA4rz.dat";
const std::string kCafeUtf8 = "caf\xC3\xA9";
// 60 bytes in common: the two differ only past the cut.
const std::string kLongPrefix(60, 'L');

struct Name {
  std::string stored; // bytes in the image
  std::string shown;  // the list's text, UTF-8
  std::string copied; // the file name a copy gets, UTF-8
};

// Root files in chain order. "caf\xE9" and "caf" are one name once cut at the
// high byte; "caf\xE9" and its UTF-8 form are one name once decoded, so the
// later gets a suffix.
const std::vector<Name> kFiles = {
    {kLong, kLong, kLong},
    {kUtf8, kUtf8, kUtf8},
    {"caf\xE9", kCafeUtf8, kCafeUtf8},
    {"caf", "caf", "caf"},
    {kCafeUtf8, kCafeUtf8 + "~2", kCafeUtf8 + "~2"},
    // Its cut name is empty.
    {"\xE9t\xE9.txt", "\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
#ifndef _WIN32 // Windows refuses control characters in file names
    {"bell\x07.log", "bell?.log", "bell\x07.log"},
#endif
};

// Directories of /dirs with one file each, named after its directory.
const std::vector<Name> kDirs = {
    {"caf", "caf", ""},
    {"caf\xE9", kCafeUtf8, ""},
    {kCafeUtf8, kCafeUtf8 + "~2", ""},
    {kLongPrefix + "_one", kLongPrefix + "_one", ""},
    {kLongPrefix + "_two", kLongPrefix + "_two", ""},
    // Cut at its high byte it reads as ".", yet it is no dot entry.
    {".\xE9", ".\xC3\xA9", ""},
};

std::string contentsOf(std::size_t i) { return qnx4img::patternBytes(700 + 37 * i, 40 + i); }

class DisplayNames : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    qnx4img::ImagePlan plan;
    for (std::size_t i = 0; i < kFiles.size(); ++i)
      plan.addFile(kFiles[i].stored, contentsOf(i));
    plan.addDirectory("dirs");
    for (std::size_t i = 0; i < kDirs.size(); ++i) {
      plan.addDirectory("dirs/" + kDirs[i].stored);
      plan.addFile("dirs/" + kDirs[i].stored + "/in_" + std::to_string(i),
                   "dir " + kDirs[i].stored);
    }
    m_image = buildImage(plan);
    mapDisk(0, oneSlot(m_image.bytes));
    open();
    ASSERT_TRUE(selectDir("/"));
    m_out = m_dir / "out";
    fs::create_directory(m_out);
  }

  // Copies every file To Folder into folder (made here) and checks what is
  // there afterwards: each under its name, byte for byte, and nothing else.
  void copyAllInto(const fs::path &folder) {
    fs::create_directories(folder);
    std::vector<std::string> shown;
    for (const Name &n : kFiles)
      shown.push_back(n.shown);
    wxTEST_DIALOG(copy(0, shown),
                  wxExpectModal<wxDirDialog>(wxString::FromUTF8(platform::utf8Path(folder))));
    std::set<std::string> written;
    for (const auto &entry : fs::directory_iterator(folder))
      written.insert(platform::utf8Path(entry.path().filename()));
    std::set<std::string> expected;
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
      expected.insert(kFiles[i].copied);
      EXPECT_EQ(readWhole(folder / platform::hostPath(kFiles[i].copied)), contentsOf(i))
          << kFiles[i].copied.substr(0, 40);
    }
    EXPECT_EQ(written, expected);
  }

  void copy(int mode, const std::vector<std::string> &rows) {
    m_dlg->m_nCopyMode = mode;
    m_dlg->UpdateData(false);
    selectRows(rows);
    click(IDC_COPY);
  }

  // The list's rows of our files, in list order, with the nodes behind them.
  std::vector<std::pair<std::string, const qnx4::DirNode *>> ourRows() const {
    std::set<std::string> ours;
    for (const Name &n : kFiles)
      ours.insert(n.shown);
    std::vector<std::pair<std::string, const qnx4::DirNode *>> rows;
    CFileListCtrl &list = *m_dlg->m_list;
    for (long i = 0; i < list.GetItemCount(); ++i) {
      const std::string text = list.GetItemText(i).utf8_string();
      if (ours.count(text) != 0)
        rows.emplace_back(text, reinterpret_cast<const qnx4::DirNode *>(list.GetItemData(i)));
    }
    return rows;
  }

  BuiltImage m_image;
  fs::path m_out;
};

TEST_F(DisplayNames, ListShowsEachFileUnderItsRealNameAndRowsKeepTheirNodes) {
  const auto rows = ourRows();
  ASSERT_EQ(rows.size(), kFiles.size());
  for (std::size_t i = 0; i < kFiles.size(); ++i) {
    SCOPED_TRACE(kFiles[i].shown.substr(0, 40));
    EXPECT_EQ(rows[i].first, kFiles[i].shown);
    ASSERT_NE(rows[i].second, nullptr);
    EXPECT_EQ(rows[i].second->storedName, kFiles[i].stored);
  }
}

TEST_F(DisplayNames, EveryTreeItemLeadsToItsOwnDirectory) {
  std::vector<std::string> expected{"/dirs"};
  for (const Name &d : kDirs)
    expected.push_back("/dirs/" + d.shown);
  ASSERT_TRUE(selectDir("/dirs"));
  std::vector<std::string> items = treeItems();
  std::sort(expected.begin(), expected.end());
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, expected);

  for (std::size_t i = 0; i < kDirs.size(); ++i) {
    SCOPED_TRACE(kDirs[i].shown.substr(0, 70));
    ASSERT_TRUE(selectDir("/dirs/" + kDirs[i].shown));
    EXPECT_EQ(m_dlg->m_strPath.utf8_string(), " /dirs/" + kDirs[i].shown);
    EXPECT_EQ(listNames(), std::vector<std::string>{"in_" + std::to_string(i)});
    auto *file = reinterpret_cast<const qnx4::DirNode *>(m_dlg->m_list->GetItemData(0));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->parent, nullptr);
    EXPECT_EQ(file->parent->storedName, kDirs[i].stored);
  }
}

TEST_F(DisplayNames, ToFolderWritesEveryFileUnderItsRealNameByteForByte) { copyAllInto(m_out); }

// The folder's own name is not ASCII either: folder and name meet as one path.
TEST_F(DisplayNames, ToFolderWithAnAccentedFolderName) {
  copyAllInto(m_out / platform::hostPath("Ausgabe_J\xC3\xBCrgen"));
}

// The overwrite prompt names the file that is there, under the real name.
TEST_F(DisplayNames, OverwritePromptShowsTheRealName) {
  const fs::path there = m_out / platform::hostPath(kUtf8);
  writeBytes(there, {'o', 'l', 'd'});
  std::vector<std::string> prompts;
  wxTEST_DIALOG(copy(0, {kUtf8}), wxExpectModal<wxDirDialog>(m_out.string()),
                wxExpectModal<COverwriteDlg>(kOverwriteYesId, &prompts));
  EXPECT_EQ(prompts,
            std::vector<std::string>{"Overwrite file \"" + platform::utf8Path(there) + "\" ?"});
  EXPECT_EQ(readWhole(there), contentsOf(1));
}

// The name offered is the real one; the path chosen may be accented too.
TEST_F(DisplayNames, SaveAsOffersTheRealName) {
  wxTEST_DIALOG(
      copy(1, {kLong, kUtf8, kCafeUtf8 + "~2"}),
      ExpectFileDialog("Save File As...", kLong, "", platform::utf8Path(m_out / "a")),
      ExpectFileDialog("Save File As...", kUtf8, "",
                       platform::utf8Path(m_out) + "/Kopie_M\xC3\xA4rz.dat"),
      ExpectFileDialog("Save File As...", kCafeUtf8 + "~2", "", platform::utf8Path(m_out / "c")));
  EXPECT_EQ(readWhole(m_out / "a"), contentsOf(0));
  EXPECT_EQ(readWhole(m_out / platform::hostPath("Kopie_M\xC3\xA4rz.dat")), contentsOf(1));
  EXPECT_EQ(readWhole(m_out / "c"), contentsOf(4));
}

} // namespace
} // namespace uitest
