// Big folders: the file list over thousands of files (rows drawn from their
// nodes, selection, a refill), and a level of thousands of folders sorted in
// one pass, also next to items already there.
#include "tests/support/dialog_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <wx/listctrl.h>

namespace uitest {

namespace {

using Slot = qnx4img::PartitionPlan;

// Index order scrambled (a permutation of 0..count-1), so on-disk order is
// neither sorted nor reversed.
std::string scrambled(const char *prefix, int index, int count) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", prefix, (index * 7919) % count);
  return name;
}

std::vector<qnx4::DirNode *> filesOf(qnx4::DirNode *dir) {
  std::vector<qnx4::DirNode *> files;
  for (qnx4::DirNode *n = dir->firstChild; n != nullptr; n = n->next)
    if (!n->isDirectory())
      files.push_back(n);
  return files;
}

qnx4::DirNode *childNode(qnx4::DirNode *dir, const char *name) {
  for (qnx4::DirNode *n = dir->firstChild; n != nullptr; n = n->next)
    if (std::strcmp(n->name, name) == 0)
      return n;
  return nullptr;
}

} // namespace

class BigFolderTest : public DialogTest {
protected:
  qnx4::DirNode *root() { return m_dlg->m_pRoot[m_dlg->m_nDisk][m_dlg->m_nPartition]; }
};

TEST_F(BigFolderTest, ListOfThousandsOfFilesDrawsEachRowFromItsNode) {
  constexpr int kFiles = 3000;
  qnx4img::ImagePlan plan;
  plan.addDirectory("many").addDirectory("few").addDirectory("many/sub");
  for (int i = 0; i < kFiles; ++i)
    plan.addFile("many/" + scrambled("f", i, kFiles),
                 std::string(static_cast<size_t>(i % 2049), 'x'), i % 5 == 0 ? 0755 : 0644);
  plan.addFile("few/one", "1");
  mapDisk(0, {Slot{77, buildImage(plan).bytes}});
  CKelvoDlg &dlg = open();
  CFileListCtrl &list = *dlg.m_list;
  EXPECT_TRUE(list.HasFlag(wxLC_VIRTUAL));
  EXPECT_FALSE(list.HasFlag(wxLC_SINGLE_SEL));

  dlg.m_tree->SelectItem(child(dlg.m_tree->GetRootItem(), "many"));
  pumpEvents(); // the rows in view are drawn
  const std::vector<qnx4::DirNode *> files = filesOf(childNode(root(), "many"));
  ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));
  ASSERT_EQ(list.GetItemCount(), kFiles);
  for (long row : {0L, 1L, 1499L, static_cast<long>(kFiles) - 1}) {
    SCOPED_TRACE(row);
    const qnx4::DirNode *node = files[static_cast<size_t>(row)];
    EXPECT_EQ(reinterpret_cast<qnx4::DirNode *>(list.GetItemData(row)), node);
    EXPECT_EQ(list.GetItemText(row, 0), node->name);
    EXPECT_EQ(list.GetItemText(row, 1), sizeText(static_cast<std::int32_t>(node->entry.size)));
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    list.GetItem(item);
    EXPECT_EQ(item.GetImage(), (node->entry.mode & 0111) != 0 ? 2 : 3);
  }
  // Outside the rows there is no node.
  EXPECT_EQ(list.GetItemData(kFiles), 0u);
  EXPECT_EQ(list.GetItemData(-1), 0u);

  // Several rows selected come back in row order, each with its own node.
  for (long row : {2999L, 7L, 1200L})
    list.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  EXPECT_EQ(list.GetSelectedItemCount(), 3);
  std::vector<qnx4::DirNode *> selected;
  for (long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = list.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    selected.push_back(reinterpret_cast<qnx4::DirNode *>(list.GetItemData(row)));
  EXPECT_EQ(selected, (std::vector<qnx4::DirNode *>{files[7], files[1200], files[2999]}));

  // Another folder replaces every row; nothing of the old selection stays.
  dlg.m_tree->SelectItem(child(dlg.m_tree->GetRootItem(), "few"));
  pumpEvents();
  ASSERT_EQ(list.GetItemCount(), 1);
  EXPECT_EQ(list.GetItemText(0, 0), "one");
  EXPECT_EQ(list.GetSelectedItemCount(), 0);
  EXPECT_EQ(list.GetItemData(1), 0u);
}

TEST_F(BigFolderTest, ALevelOfThousandsOfFoldersIsSorted) {
  constexpr int kFolders = 2500;
  qnx4img::ImagePlan plan;
  std::vector<std::string> names;
  for (int i = 0; i < kFolders; ++i) {
    // Upper and lower case and digits, to see code-point order.
    std::string name = scrambled(i % 3 == 0 ? "D" : (i % 3 == 1 ? "d" : "_"), i, kFolders);
    plan.addDirectory(name);
    names.push_back(name);
  }
  plan.addFile("file", "f");
  mapDisk(0, {Slot{77, buildImage(plan).bytes}});
  CKelvoDlg &dlg = open();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(childTexts(dlg.m_tree->GetRootItem()), names);
}

// A level added under an item that has items already is merged with them:
// sorted as a whole, a new name equal to an old one after it.
TEST_F(BigFolderTest, InsertSubtreeMergesWithItemsAlreadyThere) {
  mapDisk(0, {Slot{131, std::vector<std::uint8_t>(16 * 512, 0)}});
  CKelvoDlg &dlg = open();
  auto node = [](const char *name) {
    auto *n = new qnx4::DirNode();
    std::strcpy(n->name, name);
    n->entry.mode = 040755;
    return n;
  };
  auto chainOf = [](std::vector<qnx4::DirNode *> nodes) {
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
      nodes[i]->next = nodes[i + 1];
    return nodes.front();
  };
  qnx4::DirNode top;
  std::strcpy(top.name, "/");
  top.entry.mode = 040755;
  qnx4::appendChildren(&top, chainOf({node("d"), node("b")}));
  dlg.m_tree->setRoot(&top);
  const wxTreeItemId item = dlg.m_tree->GetRootItem();
  ASSERT_EQ(childTexts(item), (std::vector<std::string>{"b", "d"}));

  qnx4::DirNode other;
  qnx4::DirNode *secondD = node("d");
  qnx4::appendChildren(&other, chainOf({node("e"), node("a"), secondD, node("c")}));
  qnx4::appendChildren(secondD, node("inner"));
  EXPECT_EQ(dlg.m_tree->insertSubtree(other.firstChild, item), 0);
  EXPECT_EQ(childTexts(item), (std::vector<std::string>{"a", "b", "c", "d", "d", "e"}));
  // The new "d", with its loaded level, is the second of the two.
  std::vector<wxTreeItemId> items;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId it = dlg.m_tree->GetFirstChild(item, cookie); it.IsOk();
       it = dlg.m_tree->GetNextChild(item, cookie))
    items.push_back(it);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_FALSE(dlg.m_tree->ItemHasChildren(items[3]));
  EXPECT_EQ(childTexts(items[4]), (std::vector<std::string>{"inner"}));
  dlg.m_tree->DeleteAllItems();
}

} // namespace uitest
