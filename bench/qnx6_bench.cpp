// Listing a whole QNX6 tree through the volume layer, at two sizes: the
// time should grow with the entries, no faster (the ratio below).
#include "bench/bench_support.h"
#include "tools/qnx6img/image_builder.h"
#include "volume/qnx6_volume.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kDirectories = 100;

// An image of entries small files in kDirectories folders, written once.
const std::string &treeImage(std::int64_t entries) {
  // Kept for the life of the process, so the image for each size is built on the first call only,
  // before the timed loop. A later insert does not move a std::map's elements, so references
  // handed out earlier stay valid. A failed build is stored too, as an empty path, and is not
  // tried again.
  static std::map<std::int64_t, std::string> paths;
  auto found = paths.find(entries);
  if (found != paths.end())
    return found->second;
  qnx6img::ImagePlan plan;
  for (int d = 0; d < kDirectories; ++d)
    plan.addDirectory("d" + std::to_string(d));
  // Files are dealt out in turn: file 205 goes to d5 as file-205. With 10,000 entries each folder
  // holds 100 files, with 100,000 it holds 1,000, so the larger size makes folders longer, not
  // more numerous.
  for (std::int64_t i = 0; i < entries; ++i)
    plan.addFile("d" + std::to_string(i % kDirectories) + "/file-" + std::to_string(i), "x");
  std::vector<std::uint8_t> image;
  std::string error;
  std::string path;
  if (qnx6img::buildImage(plan, {}, image, nullptr, &error)) {
    path = bench::workPath("qnx6-tree-" + std::to_string(entries) + ".img");
    if (!qnx6img::writeFile(path, image, &error))
      path.clear();
  }
  return paths[entries] = path;
}

void BM_Qnx6ListTree(benchmark::State &state) {
  const std::string &path = treeImage(state.range(0));
  if (path.empty()) {
    state.SkipWithError("building the QNX6 image failed");
    return;
  }
  auto source = volume::RawSource::open(path);
  if (!source) {
    state.SkipWithError("cannot open the image");
    return;
  }
  std::int64_t listed = 0;
  for (auto _ : state) {
    // Opened anew in each iteration and inside the timed loop, so opening the volume is part of
    // the measured time; opening the source is not.
    auto opened = volume::openQnx6(**source, 0);
    if (!opened) {
      state.SkipWithError(opened.failure().detail.c_str());
      return;
    }
    volume::Volume &v = **opened;
    std::vector<volume::Entry> pending{v.root()};
    // Set back for each pass, so it ends as the count of one pass, which is multiplied by the
    // iterations below.
    listed = 0;
    while (!pending.empty()) {
      // Copied out, since pop_back destroys the element and a later push_back may move the rest.
      const volume::Entry dir = pending.back();
      pending.pop_back();
      auto entries = v.list(dir, "/");
      if (!entries) {
        state.SkipWithError(entries.failure().detail.c_str());
        return;
      }
      for (volume::Entry &e : *entries) {
        // Folders count as well as files, but not the root, so the counter comes out above the
        // benchmark's argument.
        ++listed;
        if (e.kind == volume::Kind::Directory)
          pending.push_back(std::move(e));
      }
    }
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * listed);
  state.counters["entries"] = static_cast<double>(listed);
}
BENCHMARK(BM_Qnx6ListTree)
    ->ArgName("entries")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

} // namespace
