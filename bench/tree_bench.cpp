// tarnwick-cli get -r of 10,000 small files, against cp -r of the same tree.
#include "bench/bench_data.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

void freshFolder(const std::string &path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::filesystem::create_directories(path, error);
}

void BM_GetRecursive(benchmark::State &state) {
  const bench::TreeSet &tree = bench::smallFileTree();
  if (!tree.ok) {
    state.SkipWithError("building the tree failed");
    return;
  }
  const std::string out = bench::workPath("get-out");
  for (auto _ : state) {
    freshFolder(out);
    const double start = bench::now();
    const int status = bench::runProgram({bench::cliPath(), "get", "-r", tree.image, "/tree", out});
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("tarnwick-cli get -r failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kTreeFolders *
                          bench::kTreeFilesPerFolder);
}
BENCHMARK(BM_GetRecursive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CpRecursive(benchmark::State &state) {
  const bench::TreeSet &tree = bench::smallFileTree();
  if (!tree.ok) {
    state.SkipWithError("building the tree failed");
    return;
  }
  const std::string out = bench::workPath("cp-out");
  for (auto _ : state) {
    freshFolder(out);
    const double start = bench::now();
    const int status = bench::runProgram({"cp", "-r", tree.plainRoot, out});
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("cp -r failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kTreeFolders *
                          bench::kTreeFilesPerFolder);
}
BENCHMARK(BM_CpRecursive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
