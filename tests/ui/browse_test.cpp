// Browsing: the tree loaded on demand, the path line, the file list.
#include "tests/support/dialog_harness.h"

#include <cstring>

#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "reader/qnx_reader.h"
#include "tests/hooks/native_hooks.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

#ifdef __WXMSW__
#include <wx/msw/wrapcctl.h>
#endif

namespace uitest {

namespace {

using Slot = qnx4img::PartitionPlan;

// One row as the list control reports it, so tests compare what the user would see and not the
// nodes behind it.
struct Row {
  wxString name;
  wxString size;
  int image;
};

} // namespace

class BrowseTest : public DialogTest {
protected:
  // Puts fs on disk 0 as its one partition and then opens the dialog. The disk must be mapped
  // first, because the tests expect the tree to be filled as soon as open returns.
  CKelvoDlg &startOn(const std::vector<std::uint8_t> &fs) {
    mapDisk(0, {Slot{77, fs}});
    return open();
  }

  // Reads the rows back through the control at the time of the call, so a result kept from before
  // a selection does not follow later changes. The image has no short getter like the texts, so it
  // is asked for through a wxListItem.
  std::vector<Row> rows() {
    std::vector<Row> result;
    CFileListCtrl *list = m_dlg->m_list;
    for (long i = 0; i < list->GetItemCount(); ++i) {
      wxListItem item;
      item.SetId(i);
      item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_TEXT);
      list->GetItem(item);
      result.push_back({list->GetItemText(i, 0), list->GetItemText(i, 1), item.GetImage()});
    }
    return result;
  }

  // The root node of the disk and partition the dialog has selected at the moment of the call.
  qnx4::DirNode *root() { return m_dlg->m_pRoot[m_dlg->m_nDisk][m_dlg->m_nPartition]; }

  // Looks through the nodes already loaded under dir and reads nothing from disk. A null result
  // can therefore also mean that the level has not been loaded yet.
  static qnx4::DirNode *find(qnx4::DirNode *dir, const char *name) {
    for (qnx4::DirNode *n = dir->firstChild; n != nullptr; n = n->next)
      if (std::strcmp(n->name, name) == 0)
        return n;
    return nullptr;
  }
};

TEST_F(BrowseTest, TreeAfterStartShowsTheRootsSubdirectoriesSorted) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  const wxTreeItemId top = dlg.m_tree->GetRootItem();
  ASSERT_TRUE(top.IsOk());
  EXPECT_EQ(dlg.m_tree->GetItemText(top), "/");
  // Code-point order; "." and ".." are never items.
  EXPECT_EQ(childTexts(top), (std::vector<std::string>{"Home", "bin", "usr"}));
  // Their own directories are not read yet, so they have no items.
  EXPECT_FALSE(dlg.m_tree->ItemHasChildren(child(top, "usr")));
  // The node has no children either, which shows that the level is unread and not merely left out
  // of the tree.
  EXPECT_EQ(find(root(), "usr")->firstChild, nullptr);
  EXPECT_EQ(dlg.m_tree->GetItemImage(top), 0);
  EXPECT_EQ(dlg.m_tree->GetItemImage(top, wxTreeItemIcon_Selected), 1);
}

TEST_F(BrowseTest, StartSelectsTheRootAndListsItsFiles) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  EXPECT_EQ(dlg.m_tree->GetSelection(), dlg.m_tree->GetRootItem());
  EXPECT_EQ(path(), " /");
  ASSERT_EQ(dlg.m_list->GetColumnCount(), 2);
  wxListItem column;
  // GetColumn fills in the fields named by the mask, so text, alignment and width must all be
  // asked for.
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT | wxLIST_MASK_WIDTH);
  dlg.m_list->GetColumn(0, column);
  EXPECT_EQ(column.GetText(), "Name");
  EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_LEFT);
  EXPECT_EQ(column.GetWidth(), 200);
  dlg.m_list->GetColumn(1, column);
  EXPECT_EQ(column.GetText(), "Size");
  EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_RIGHT);
  EXPECT_EQ(column.GetWidth(), 100);
  // The root's files: the filesystem's own (.bitmap, .inodes ...) and motd.
  size_t files = 0;
  // Counted from the nodes, so the test does not depend on how many files of its own the
  // filesystem puts in the root.
  for (qnx4::DirNode *n = root()->firstChild; n != nullptr; n = n->next)
    files += n->isDirectory() ? 0 : 1;
  const std::vector<Row> shown = rows();
  ASSERT_EQ(shown.size(), files);
  EXPECT_EQ(shown.back().name, "motd");
  EXPECT_EQ(shown.back().size, "6 B ");
}

TEST_F(BrowseTest, SelectingLoadsALevelOnceAndExpandingShowsIt) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  const wxTreeItemId usr = child(dlg.m_tree->GetRootItem(), "usr");

  dlg.m_tree->SelectItem(usr);
  EXPECT_EQ(path(), " /usr");
  EXPECT_EQ(childTexts(usr), (std::vector<std::string>{"lib", "local"}));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].name, "readme");

  // Loaded once: selecting again and expanding read nothing.
  const long reads = testhooks::nativeReadCount();
  // Moves away first, so that selecting usr is a change of selection again and its handler has
  // something to react to.
  dlg.m_tree->SelectItem(dlg.m_tree->GetRootItem());
  dlg.m_tree->SelectItem(usr);
  dlg.m_tree->Expand(usr);
  // An unchanged count proves that the level came from the nodes in memory; the item texts alone
  // would look the same after a second read.
  EXPECT_EQ(testhooks::nativeReadCount(), reads);
  EXPECT_EQ(childTexts(usr).size(), 2u);

  // Expanding an item with children loads nothing for it, but selecting a
  // child loads the next level.
  const wxTreeItemId lib = child(usr, "lib");
  dlg.m_tree->SelectItem(lib);
  EXPECT_EQ(path(), " /usr/lib");
  EXPECT_EQ(childTexts(lib), (std::vector<std::string>{"cache"}));
  EXPECT_TRUE(rows().empty());

  // A directory without subdirectories: selecting and expanding insert
  // nothing, and it is read only the first time.
  const wxTreeItemId local = child(usr, "local");
  dlg.m_tree->SelectItem(local);
  const long afterLocal = testhooks::nativeReadCount();
  // local has no child items to open, so the request is sent as an event by hand. The count taken
  // after the selection must stay the same.
  wxTreeEvent expanding(wxEVT_TREE_ITEM_EXPANDING, dlg.m_tree, local);
  dlg.m_tree->GetEventHandler()->ProcessEvent(expanding);
  EXPECT_EQ(testhooks::nativeReadCount(), afterLocal);
  EXPECT_FALSE(dlg.m_tree->ItemHasChildren(local));
}

TEST_F(BrowseTest, ExpandingLoadsTheItemsDirectory) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  const wxTreeItemId usr = child(dlg.m_tree->GetRootItem(), "usr");
  // Selecting usr loads its level and creates the item for lib, but leaves lib itself unread.
  dlg.m_tree->SelectItem(usr);
  const wxTreeItemId lib = child(usr, "lib");
  // An item without child items has no expand button: the expand request
  // comes as the notification alone.
  wxTreeEvent expanding(wxEVT_TREE_ITEM_EXPANDING, dlg.m_tree, lib);
  dlg.m_tree->GetEventHandler()->ProcessEvent(expanding);
  EXPECT_EQ(childTexts(lib), (std::vector<std::string>{"cache"}));
  EXPECT_EQ(path(), " /usr"); // expanding does not change the path line or list
}

TEST_F(BrowseTest, SetRootOfAVisitedRootShowsEveryLoadedLevel) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  const wxTreeItemId usr = child(dlg.m_tree->GetRootItem(), "usr");
  dlg.m_tree->SelectItem(usr);
  dlg.m_tree->SelectItem(child(usr, "lib"));

  // setRoot builds the items anew from the nodes, so the ids taken before this call no longer hold
  // and top and usr2 are fetched again. The levels of usr and lib appear at once because the two
  // selections above had loaded their nodes.
  dlg.m_tree->setRoot(root());
  const wxTreeItemId top = dlg.m_tree->GetRootItem();
  EXPECT_EQ(childTexts(top), (std::vector<std::string>{"Home", "bin", "usr"}));
  const wxTreeItemId usr2 = child(top, "usr");
  EXPECT_EQ(childTexts(usr2), (std::vector<std::string>{"lib", "local"}));
  EXPECT_EQ(childTexts(child(usr2, "lib")), (std::vector<std::string>{"cache"}));
}

TEST_F(BrowseTest, ListRowsSizesAndImages) {
  qnx4img::ImagePlan plan;
  plan.addDirectory("d");
  // Each size sits on or just past a limit. 1024 is still bytes, while 1025 / 1024 gives 1 KB with
  // the remainder dropped. A single execute bit for owner, group or others is enough for image 2;
  // with none the image is 3. 0x80000000 is read as a signed number, so it is negative and stays
  // in bytes.
  struct Case {
    const char *name;
    std::uint32_t size;
    std::uint16_t perm;
    const char *text;
    int image;
  };
  const Case cases[] = {
      {"empty", 0, 0644, "0 B ", 3},
      {"k1024", 1024, 0644, "1024 B ", 3},
      {"k1025", 1025, 0100, "1 KB", 2},
      {"m1048576", 1048576, 0010, "1024 KB", 2},
      {"m1048577", 1048577, 0001, "1 MB", 2},
      {"g1073741824", 1073741824, 0600, "1024 MB", 3},
      {"g1073741825", 1073741825, 0755, "1 GB", 2},
      {"negative", 0x80000000u, 0644, "-2147483648 B ", 3},
  };
  // The files are built with one byte of content; their sizes are replaced in the finished image
  // below, before the dialog reads it.
  for (const Case &c : cases)
    plan.addFile(std::string("d/") + c.name, "x", c.perm);
  plan.addDirectory("d/sub");
  BuiltImage image = buildImage(plan);
  // Sizes the image cannot hold are written into the entries.
  for (const Case &c : cases)
    ASSERT_TRUE(
        qnx4img::damage::setSize(image.bytes, image.layout, std::string("d/") + c.name, c.size));
  CKelvoDlg &dlg = startOn(image.bytes);
  dlg.m_tree->SelectItem(child(dlg.m_tree->GetRootItem(), "d"));

  // Rows follow the chain (on-disk order); directories are left out.
  qnx4::DirNode *d = find(root(), "d");
  std::vector<qnx4::DirNode *> files;
  for (qnx4::DirNode *n = d->firstChild; n != nullptr; n = n->next)
    if (!n->isDirectory())
      files.push_back(n);
  const std::vector<Row> shown = rows();
  ASSERT_EQ(shown.size(), std::size(cases));
  ASSERT_EQ(files.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(files[i]->name);
    EXPECT_EQ(shown[i].name, files[i]->name);
    EXPECT_EQ(reinterpret_cast<qnx4::DirNode *>(dlg.m_list->GetItemData(static_cast<long>(i))),
              files[i]);
    // The case is looked up by name, since the rows come in on-disk order and that need not be the
    // order of the table.
    const Case *c = nullptr;
    for (const Case &k : cases)
      if (shown[i].name == k.name)
        c = &k;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(shown[i].size, c->text);
    EXPECT_EQ(shown[i].image, c->image);
  }
}

// Checks sizeText without a dialog. A unit changes just past its limit and division drops the
// rest, so 2147483647, almost 2 GB, shows as 1 GB. Negative sizes lie below the first limit and
// stay in bytes. The byte form ends in a blank, the others do not.
TEST(SizeText, Boundaries) {
  const std::pair<std::int32_t, const char *> cases[] = {
      {0, "0 B "},
      {1, "1 B "},
      {1024, "1024 B "},
      {1025, "1 KB"},
      {1048576, "1024 KB"},
      {1048577, "1 MB"},
      {1073741824, "1024 MB"},
      {1073741825, "1 GB"},
      {2147483647, "1 GB"},
      {-1, "-1 B "},
      {INT32_MIN, "-2147483648 B "},
  };
  for (const auto &[size, text] : cases)
    EXPECT_EQ(sizeText(size), text) << size;
}

TEST_F(BrowseTest, SelectingADirectoryThatCannotBeReadKeepsTheList) {
  qnx4img::ImagePlan plan = samplePlan();
  plan.addDirectory("bad");
  BuiltImage image = buildImage(plan);
  // Moves the directory's first run to 50 blocks past the end of the image, so that reading it has
  // to fail.
  ASSERT_TRUE(qnx4img::damage::setRun(image.bytes, image.layout, "bad", 0,
                                      image.layout.totalBlocks + 50, 1));
  CKelvoDlg &dlg = startOn(image.bytes);
  const wxTreeItemId top = dlg.m_tree->GetRootItem();
  // Fills the list with one known row, so the checks below can tell a kept list from an emptied
  // one.
  dlg.m_tree->SelectItem(child(top, "usr"));
  ASSERT_EQ(rows().size(), 1u);

  const wxTreeItemId bad = child(top, "bad");
  wxTreeEvent expanding(wxEVT_TREE_ITEM_EXPANDING, dlg.m_tree, bad);
  dlg.m_tree->GetEventHandler()->ProcessEvent(expanding);
  // The message for expanding carries the mode in octal and the one for selecting does not, so the
  // two texts show which handler reported the error.
  EXPECT_TRUE(status().StartsWith("Error reading directory (bad)(40755) : ")) << status();

  dlg.m_tree->SelectItem(bad);
  EXPECT_TRUE(status().StartsWith("Error reading directory (bad) : ")) << status();
  // The path line moves to the failed directory even though the list still shows the files of usr.
  EXPECT_EQ(path(), " /bad");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].name, "readme");
  EXPECT_EQ(find(root(), "bad")->firstChild, nullptr);
  EXPECT_FALSE(dlg.m_tree->ItemHasChildren(bad));
}

TEST_F(BrowseTest, ShortReadLinesReachTheDebugPane) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  const wxTreeItemId bin = child(dlg.m_tree->GetRootItem(), "bin");
  // Set after the dialog has opened, so the start-up reads succeed. The count is large so that the
  // reads do not begin to succeed partway through the selection.
  testhooks::failNextNativeReads(1000);
  dlg.m_tree->SelectItem(bin);
  testhooks::resetNativeHooks();
  EXPECT_TRUE(dlg.m_strDebug.Contains("Short read (0) against (")) << dlg.m_strDebug;
  // The pane must show the whole debug text, not just the latest line.
  EXPECT_EQ(toolkit::editText(dlg.m_debugEdit), dlg.m_strDebug);
  EXPECT_TRUE(status().StartsWith("Error reading directory (bin) : "));
  // Read again on the next selection, now that the source answers.
  dlg.m_tree->SelectItem(dlg.m_tree->GetRootItem());
  dlg.m_tree->SelectItem(bin);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].name, "sh");
  EXPECT_EQ(rows()[0].image, 2);
}

TEST_F(BrowseTest, HeaderDoubleClickAndOutOfMemoryMessages) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  // Calls the handler directly; the clicks further down have to reach it through the list's
  // header.
  dlg.OnItemDblClickList(1);
  EXPECT_EQ(status(), "Click on item 1");

#ifdef __WXMSW__
  // The native header tells its list of a double click in a notification.
  const auto list = static_cast<HWND>(dlg.m_list->GetHWND());
  // Builds the notification the header would send to its parent, the list. SendMessageW returns
  // after the message has been handled, so the status can be checked straight away.
  auto doubleClick = [&](int column) {
    NMHEADERW header{};
    header.hdr.hwndFrom = ListView_GetHeader(list);
    header.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(header.hdr.hwndFrom));
    header.hdr.code = HDN_ITEMDBLCLICKW;
    header.iItem = column;
    SendMessageW(list, WM_NOTIFY, header.hdr.idFrom, reinterpret_cast<LPARAM>(&header));
  };
  doubleClick(1);
  EXPECT_EQ(status(), "Click on item 1");
  doubleClick(0);
  EXPECT_EQ(status(), "Click on item 0");
#else
  // The generic list's header is its shorter child window.
  wxWindow *header = nullptr;
  // The header and the row area are both children of the list, and the header is told apart by its
  // smaller height.
  for (wxWindow *w : dlg.m_list->GetChildren())
    if (header == nullptr || w->GetSize().y < header->GetSize().y)
      header = w;
  ASSERT_NE(header, nullptr);
  wxMouseEvent dclick(wxEVT_LEFT_DCLICK);
  // The first column is 200 wide and the second 100, so x = 250 falls in column 1 and x = 20, used
  // below, in column 0.
  dclick.SetPosition(wxPoint(250, 5));
  dclick.SetEventObject(header);
  header->GetEventHandler()->ProcessEvent(dclick);
  EXPECT_EQ(status(), "Click on item 1");
  dclick.SetPosition(wxPoint(20, 5));
  header->GetEventHandler()->ProcessEvent(dclick);
  EXPECT_EQ(status(), "Click on item 0");
#endif

  // The macro answers the box in place of a user, and the test fails if no box appears or its text
  // differs.
  wxTEST_DIALOG(dlg.OnOutOfMemoryTree(), ExpectMessage("LTree Out of memory!!", wxOK));
}

// A chain whose first node is a file still shows the directories after it:
// otherwise those directories could never be opened from the tree.
TEST_F(BrowseTest, InsertSubtreeSkipsDotsAndFilesAndSorts) {
  // The partition is 16 blocks of zeros; the items checked below come from nodes made by hand.
  mapDisk(0, {Slot{131, std::vector<std::uint8_t>(16 * 512, 0)}});
  CKelvoDlg &dlg = open();
  auto node = [](const char *name, std::uint16_t mode) {
    auto *n = new qnx4::DirNode();
    std::strcpy(n->name, name);
    n->entry.mode = mode;
    return n;
  };
  qnx4::DirNode top;
  std::strcpy(top.name, "/");
  top.entry.mode = 040755;
  qnx4::DirNode *chain[] = {node("file", 0100644), node(".", 040755),     node("..", 040755),
                            node("zeta", 040755),  node("Alpha", 040755), node("beta", 040755)};
  // The nodes are linked before appendChildren, which is given just the head of the chain.
  for (size_t i = 0; i + 1 < std::size(chain); ++i)
    chain[i]->next = chain[i + 1];
  qnx4::appendChildren(&top, chain[0]);
  // chain[4] is Alpha. With a child in place before setRoot, it stands for a directory whose level
  // is already loaded.
  qnx4::appendChildren(chain[4], node("inner", 040755));

  // Without a first node there is nothing to insert and the result is -1; setRoot below returns 0
  // for success.
  EXPECT_EQ(dlg.m_tree->insertSubtree(nullptr, wxTreeItemId()), -1);
  EXPECT_EQ(dlg.m_tree->setRoot(&top), 0);
  const wxTreeItemId item = dlg.m_tree->GetRootItem();
  EXPECT_EQ(dlg.m_tree->GetItemText(item), "/");
  // Capitals come before small letters in code-point order, so Alpha leads although zeta stands
  // before it in the chain.
  EXPECT_EQ(childTexts(item), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
  EXPECT_EQ(childTexts(child(item, "Alpha")), (std::vector<std::string>{"inner"}));
  // Empties the tree while top still exists, because the dialog outlives this function's locals.
  dlg.m_tree->DeleteAllItems();
}

// The tree runs out of memory while the user opens a directory: the item it
// could not make is told in a box, the rest of the level is shown.
TEST_F(BrowseTest, TreeOutOfMemoryWhileOpeningADirectoryIsTold) {
  CKelvoDlg &dlg = startOn(buildImage(samplePlan()).bytes);
  const wxTreeItemId usr = child(dlg.m_tree->GetRootItem(), "usr");
  int made = 0;
  // Set after the dialog has opened, so the items made at start do not count. The first item made
  // for usr throws and the later ones go through.
  LTree::beforeNewItem = [&] {
    if (++made == 1)
      throw std::bad_alloc();
  };
  wxTEST_DIALOG(dlg.m_tree->SelectItem(usr), ExpectMessage("LTree Out of memory!!", wxOK));
  // The hook is static and refers to the local made, so it must be cleared before the test ends.
  LTree::beforeNewItem = nullptr;
  // Two calls show that the failure on lib did not stop the loop, which went on to local.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(childTexts(usr), std::vector<std::string>{"local"});
  EXPECT_EQ(path(), " /usr");
}

} // namespace uitest
