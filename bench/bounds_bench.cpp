// What a hostile image costs: a long-name record named by 80,000 entries
// (peak memory of ls -R against the image's size) and a directory whose one
// run claims a sparse 64 GiB image (the time of ls -R, refused unread).
#include "bench/bench_data.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ListSharedNames(benchmark::State &state) {
  const bench::SharedNameSet &set = bench::sharedNames();
  if (!set.ok) {
    state.SkipWithError("building the image failed");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    const double start = bench::now();
    const int status = bench::runMeasured({bench::cliPath(), "ls", "-R", set.image}, "/dev/null",
                                          bench::ErrorTo::Discarded, &peak);
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("tarnwick-cli ls -R failed");
      break;
    }
  }
  state.counters["peakMiB"] = static_cast<double>(peak) / 1024;
  state.counters["imageMiB"] = static_cast<double>(set.bytes) / (1 << 20);
  state.counters["peakPerImage"] =
      static_cast<double>(peak) * 1024 / static_cast<double>(set.bytes);
}
BENCHMARK(BM_ListSharedNames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListSparseDirectory(benchmark::State &state) {
  const bench::SparseDirectorySet &set = bench::sparseDirectory();
  if (!set.ok) {
    state.SkipWithError("building the image failed");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    const double start = bench::now();
    // Exit 1: the directory is damage, named; the rest is listed.
    const int status = bench::runMeasured({bench::cliPath(), "ls", "-R", set.image}, "/dev/null",
                                          bench::ErrorTo::Discarded, &peak);
    state.SetIterationTime(bench::now() - start);
    if (status != 1) {
      state.SkipWithError("tarnwick-cli ls -R did not refuse the directory");
      break;
    }
  }
  state.counters["peakMiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_ListSparseDirectory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
