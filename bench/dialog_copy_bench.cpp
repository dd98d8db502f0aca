// Copy File of many one-chunk files To Folder, under a real X display: the
// dialog as it is, which repaints the window while it copies, against the
// same dialog whose progress sink paints nothing. Their ratio is what the
// repaints cost.
#include "bench/dialog_bench.h"

#include "bench/bench_support.h"
#include "platform/devices.h"
#include "reader/qnx_reader.h"
#include "tools/qnx4img/image_builder.h"
#include "ui/ids.h"
#include "ui/kelvo_dlg.h"
#include "ui/progress_bar.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

namespace bench {
namespace {

namespace fs = std::filesystem;

// The dialog with a progress sink that only sets the bar's value: no
// repaint, no event handled during the copy.
class QuietDlg : public CKelvoDlg {
public:
  bool setProgress(int percent) override {
    m_progress->SetValue(percent);
    return true;
  }
};

// Answers the folder chooser with the bench's target folder.
class ChooseFolder : public wxModalDialogHook {
public:
  explicit ChooseFolder(const wxString &path) : m_path(path) { Register(); }
  ~ChooseFolder() override { Unregister(); }

protected:
  int Enter(wxDialog *dialog) override {
    if (auto *chooser = dynamic_cast<wxDirDialog *>(dialog)) {
      chooser->wxDirDialogBase::SetPath(m_path);
      return wxID_OK;
    }
    return wxID_NONE;
  }
  void Exit(wxDialog *) override {}

private:
  wxString m_path;
};

const std::string &smallFilesImage() {
  static const std::string path = [] {
    qnx4img::ImagePlan plan;
    for (int i = 0; i < kCopyFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "s%05d", i);
      plan.addFile(name, qnx4img::patternBytes(kCopyFileBytes, static_cast<unsigned>(i)));
    }
    std::vector<std::uint8_t> image;
    std::string error;
    const std::string file = workPath("dialog-small-files.qnx4");
    if (!qnx4img::buildImage(plan, {}, image, nullptr, &error) ||
        !qnx4img::writeFile(file, image, &error)) {
      std::fprintf(stderr, "dialog bench: %s: %s\n", file.c_str(), error.c_str());
      return std::string();
    }
    return file;
  }();
  return path;
}

// A dialog of the kind asked for, showing the image's root with every file selected.
CKelvoDlg *copyDialog(bool repaint) {
  static CKelvoDlg *dialogs[2] = {};
  CKelvoDlg *&dlg = dialogs[repaint ? 1 : 0];
  if (dlg != nullptr)
    return dlg;
  const std::string &image = smallFilesImage();
  if (image.empty())
    return nullptr;
  // Started on a disk without QNX partitions; the image is then opened as
  // Open QFS... would.
  std::string error;
  const std::string disk = workPath("dialog-copy-start-disk.img");
  qnx4img::writeFile(
      disk, qnx4img::buildDisk({qnx4img::PartitionPlan{6, std::vector<std::uint8_t>(64 * 512, 0)}}),
      &error);
  platform::mapDrive(0, disk);
  dlg = repaint ? new CKelvoDlg() : new QuietDlg();
  dlg->Show();
  settle();
  if (dlg->m_pReader == nullptr)
    dlg->m_pReader = new QNXReader();
  auto *root = new qnx4::DirNode();
  qnx4::DirNode *chain = nullptr;
  if (dlg->m_pReader->openImage(image.c_str()) < 0 || dlg->m_pReader->readRoot(root) < 0 ||
      (chain = dlg->m_pReader->readDirectory(root)) == nullptr) {
    delete root;
    return nullptr;
  }
  qnx4::appendChildren(root, chain);
  dlg->m_pRoot[4][0] = root;
  dlg->m_nDisk = 4;
  dlg->m_nPartition = 0;
  dlg->m_tree->setRoot(root);
  dlg->m_tree->SelectItem(dlg->m_tree->GetRootItem());
  settle();
  return dlg;
}

void BM_CopySmallFiles(benchmark::State &state) {
  const bool repaint = state.range(0) != 0;
  CKelvoDlg *dlg = copyDialog(repaint);
  if (dlg == nullptr) {
    state.SkipWithError("the image did not open");
    return;
  }
  const fs::path target = workPath(repaint ? "copy-out-repaint" : "copy-out-quiet");
  ChooseFolder choose(wxString::FromUTF8(target.string()));
  for (auto _ : state) {
    fs::remove_all(target);
    fs::create_directories(target);
    for (long row = 0; row < dlg->m_list->GetItemCount(); ++row)
      dlg->m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    dlg->m_nCopyMode = 0;
    dlg->UpdateData(false);
    // The toolkit paints on its frame clock: let it draw the new selection
    // now, or the first repaint of the copy would pay for it.
    for (int i = 0; i < 10; ++i) {
      settle();
      wxMilliSleep(10);
    }
    wxCommandEvent click(wxEVT_BUTTON, IDC_COPY);
    click.SetEventObject(dlg->FindWindow(IDC_COPY));
    const double start = now();
    dlg->FindWindow(IDC_COPY)->GetEventHandler()->ProcessEvent(click);
    state.SetIterationTime(now() - start);
    std::size_t copied = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(target))
      ++copied;
    // The filesystem's own files (/.bitmap ...) are listed and copied too.
    if (copied < static_cast<std::size_t>(kCopyFiles) ||
        copied != static_cast<std::size_t>(dlg->m_list->GetItemCount())) {
      state.SkipWithError("not every file was copied");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCopyFiles);
  fs::remove_all(target);
  settle();
}
BENCHMARK(BM_CopySmallFiles)
    ->ArgName("repaint")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace bench
