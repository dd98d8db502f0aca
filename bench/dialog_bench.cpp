// The main dialog on big folders, under a real X display: a folder of
// 10,000 files into the list against one of 100, and a source whose root
// holds 10,000 (or 65,000) folders shown against one whose root holds
// 10,000 files. Each is timed from the action to the tree and the list
// being filled.
#include "bench/dialog_bench.h"

#include "bench/bench_support.h"
#include "platform/devices.h"
#include "reader/qnx_reader.h"
#include "tests/hooks/native_hooks.h"
#include "tools/qnx4img/image_builder.h"
#include "ui/kelvo_dlg.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include <wx/evtloop.h>
#include <wx/treectrl.h>

namespace bench {
namespace {

// Names in an order of their own on disk, so the tree has sorting to do.
std::string scrambledName(const char *prefix, int index, int count) {
  // 7919 is prime and larger than any count here: a permutation of 0..count-1.
  const long shuffled = (static_cast<long>(index) * 7919) % count;
  char name[32];
  std::snprintf(name, sizeof name, "%s%06ld", prefix, shuffled);
  return name;
}

bool writeImage(const qnx4img::ImagePlan &plan, const std::string &path) {
  std::vector<std::uint8_t> image;
  std::string error;
  if (!qnx4img::buildImage(plan, {}, image, nullptr, &error) ||
      !qnx4img::writeFile(path, image, &error)) {
    std::fprintf(stderr, "dialog bench: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// /many with kListManyRows files and /few with kListFewRows files.
const std::string &listImage() {
  static const std::string path = [] {
    qnx4img::ImagePlan plan;
    plan.addDirectory("many").addDirectory("few");
    for (int i = 0; i < kListManyRows; ++i)
      plan.addFile("many/" + scrambledName("f", i, kListManyRows), "", i % 3 == 0 ? 0755 : 0644);
    for (int i = 0; i < kListFewRows; ++i)
      plan.addFile("few/" + scrambledName("f", i, kListFewRows), "");
    const std::string file = workPath("dialog-list.qnx4");
    return writeImage(plan, file) ? file : std::string();
  }();
  return path;
}

// A root of count folders (or files).
const std::string &rootImage(bool folders, int count) {
  static std::map<std::pair<bool, int>, std::string> built;
  auto found = built.find({folders, count});
  if (found != built.end())
    return found->second;
  qnx4img::ImagePlan plan;
  for (int i = 0; i < count; ++i) {
    if (folders)
      plan.addDirectory(scrambledName("d", i, count));
    else
      plan.addFile(scrambledName("f", i, count), "");
  }
  const std::string file =
      workPath(std::string("dialog-root-") + (folders ? "folders-" : "files-") +
               std::to_string(count) + ".qnx4");
  return built[{folders, count}] = writeImage(plan, file) ? file : std::string();
}

// The one dialog of the run, started on a small disk so that it scans no
// disk of the machine.
CKelvoDlg &dialog() {
  static CKelvoDlg *dlg = [] {
    qnx4img::ImagePlan plan;
    plan.addFile("readme", "start\n");
    std::vector<std::uint8_t> fs;
    std::string error;
    qnx4img::buildImage(plan, {}, fs, nullptr, &error);
    const std::string disk = workPath("dialog-start-disk.img");
    qnx4img::writeFile(disk, qnx4img::buildDisk({qnx4img::PartitionPlan{77, fs}}), &error);
    platform::mapDrive(0, disk);
    auto *d = new CKelvoDlg();
    d->Show();
    settle();
    return d;
  }();
  return *dlg;
}

// Takes the shown source away: tree, list and node tree.
void clearSource(CKelvoDlg &dlg) {
  dlg.m_list->DeleteAllItems();
  dlg.m_tree->DeleteAllItems();
  delete dlg.m_pRoot[4][0];
  dlg.m_pRoot[4][0] = nullptr;
}

// What the dialog does to show an image's root: open, read the root and its
// directory, show the tree and select its top item, which fills the list.
bool showImage(CKelvoDlg &dlg, const std::string &path) {
  dlg.m_pReader->close();
  if (dlg.m_pReader->openImage(path.c_str()) < 0)
    return false;
  auto *root = new qnx4::DirNode();
  qnx4::DirNode *chain = nullptr;
  if (dlg.m_pReader->readRoot(root) < 0 ||
      (chain = dlg.m_pReader->readDirectory(root)) == nullptr) {
    delete root;
    return false;
  }
  qnx4::appendChildren(root, chain);
  dlg.m_pRoot[4][0] = root;
  dlg.m_nDisk = 4;
  dlg.m_nPartition = 0;
  dlg.m_tree->setRoot(root);
  dlg.m_tree->SelectItem(dlg.m_tree->GetRootItem());
  return true;
}

wxTreeItemId childItem(LTree &tree, wxTreeItemId parent, const wxString &text) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId it = tree.GetFirstChild(parent, cookie); it.IsOk();
       it = tree.GetNextChild(parent, cookie))
    if (tree.GetItemText(it) == text)
      return it;
  return wxTreeItemId();
}

void BM_ListFill(benchmark::State &state) {
  const long rows = state.range(0);
  CKelvoDlg &dlg = dialog();
  if (listImage().empty()) {
    state.SkipWithError("building the image failed");
    return;
  }
  clearSource(dlg);
  if (!showImage(dlg, listImage())) {
    state.SkipWithError("the image did not open");
    return;
  }
  LTree &tree = *dlg.m_tree;
  const wxTreeItemId item =
      childItem(tree, tree.GetRootItem(), rows == kListFewRows ? "few" : "many");
  // The first selection reads the folder; the timed ones only fill the list.
  tree.SelectItem(item);
  settle();
  for (auto _ : state) {
    const double start = now();
    wxTreeEvent changed(wxEVT_TREE_SEL_CHANGED, &tree, item);
    tree.GetEventHandler()->ProcessEvent(changed);
    state.SetIterationTime(now() - start);
    if (dlg.m_list->GetItemCount() != rows) {
      state.SkipWithError("the list has the wrong number of rows");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
  settle();
}
BENCHMARK(BM_ListFill)
    ->ArgName("rows")
    ->Arg(kListFewRows)
    ->Arg(kListManyRows)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

// The tree and the list of the shown root, checked against its node tree
// (the root also holds the filesystem's own files).
bool rootShown(CKelvoDlg &dlg, bool folders, int count) {
  size_t expectedRows = 0;
  for (qnx4::DirNode *n = dlg.m_pRoot[4][0]->firstChild; n != nullptr; n = n->next)
    expectedRows += n->isDirectory() ? 0 : 1;
  const size_t items = dlg.m_tree->GetChildrenCount(dlg.m_tree->GetRootItem(), false);
  const size_t rows = static_cast<size_t>(dlg.m_list->GetItemCount());
  return rows == expectedRows && (folders ? items == static_cast<size_t>(count)
                                          : items == 0 && rows >= static_cast<size_t>(count));
}

// read 1: the first visit, from opening the image to the tree and list
// filled. read 0: a root loaded before is shown again (as on a return to a
// partition), which is the tree and the list alone.
void showRoot(benchmark::State &state, bool folders) {
  const int count = static_cast<int>(state.range(0));
  const bool read = state.range(1) != 0;
  CKelvoDlg &dlg = dialog();
  const std::string &image = rootImage(folders, count);
  if (image.empty()) {
    state.SkipWithError("building the image failed");
    return;
  }
  clearSource(dlg);
  if (!read && !showImage(dlg, image)) {
    state.SkipWithError("the image did not open");
    return;
  }
  long reads = 0;
  for (auto _ : state) {
    if (read)
      clearSource(dlg);
    else
      dlg.m_tree->DeleteAllItems();
    settle();
    const long readsBefore = testhooks::nativeReadCount();
    const double start = now();
    bool shown = true;
    if (read) {
      shown = showImage(dlg, image);
    } else {
      dlg.m_tree->setRoot(dlg.m_pRoot[4][0]);
      dlg.m_tree->SelectItem(dlg.m_tree->GetRootItem());
    }
    state.SetIterationTime(now() - start);
    reads = testhooks::nativeReadCount() - readsBefore;
    if (!shown || !rootShown(dlg, folders, count)) {
      state.SkipWithError("the tree or the list does not show the root");
      break;
    }
  }
  state.counters["reads"] = static_cast<double>(reads);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
  clearSource(dlg);
  settle();
}

void BM_ShowFolderRoot(benchmark::State &state) { showRoot(state, true); }
BENCHMARK(BM_ShowFolderRoot)
    ->ArgNames({"folders", "read"})
    ->Args({kRootEntries, 1})
    ->Args({kRootEntriesLarge, 1})
    ->Args({kRootEntries, 0})
    ->Args({kRootEntriesLarge, 0})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_ShowFileRoot(benchmark::State &state) { showRoot(state, false); }
BENCHMARK(BM_ShowFileRoot)
    ->ArgNames({"files", "read"})
    ->Args({kRootEntries, 1})
    ->Args({kRootEntries, 0})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Not a goal, what comes after: opening the root's item, when the tree lays
// out each of its items (their texts are measured once, here).
void BM_ExpandFolderRoot(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  CKelvoDlg &dlg = dialog();
  const std::string &image = rootImage(true, count);
  clearSource(dlg);
  if (image.empty() || !showImage(dlg, image)) {
    state.SkipWithError("the image did not open");
    return;
  }
  for (auto _ : state) {
    dlg.m_tree->setRoot(dlg.m_pRoot[4][0]);
    settle();
    const double start = now();
    dlg.m_tree->Expand(dlg.m_tree->GetRootItem());
    dlg.m_tree->Update();
    state.SetIterationTime(now() - start);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
  clearSource(dlg);
  settle();
}
BENCHMARK(BM_ExpandFolderRoot)
    ->ArgName("folders")
    ->Arg(kRootEntries)
    ->Arg(kRootEntriesLarge)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

void settle() {
  wxEventLoopGuarantor loop;
  wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
}

} // namespace bench
