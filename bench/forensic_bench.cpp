// The examiner's commands: bodyfile over 10,000 to 100,000 entries (its
// time should grow linearly), and hash -c sha256 of the 256 MiB file
// against sha256sum of the same bytes. Every side is the real program.
#include "bench/bench_data.h"
#include "bench/bench_support.h"
#include "tools/qnx4img/image_builder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

// n entries: folders of 1,000 small files each under the root.
const std::string &entryImage(int n) {
  // Keeps the path for each entry count for the life of the process. A failed build is stored as
  // an empty path, so a later call with the same n gets the failure again without rebuilding.
  static std::map<int, std::string> images;
  auto found = images.find(n);
  if (found != images.end())
    return found->second;
  qnx4img::ImagePlan plan;
  char name[64];
  // The folder itself counts towards its 1,000, so it takes 999 files: n = 10,000 gives d000 to
  // d009, 10 folders plus 9,990 files. The inner test on made stops a last folder short when n is
  // no multiple of 1,000.
  const int perFolder = 1000;
  int made = 0;
  for (int d = 0; made < n; ++d) {
    std::snprintf(name, sizeof name, "d%03d", d);
    plan.addDirectory(name);
    ++made;
    for (int f = 0; f < perFolder - 1 && made < n; ++f, ++made) {
      std::snprintf(name, sizeof name, "d%03d/f%04d", d, f);
      plan.addFile(name, "x");
    }
  }
  std::vector<std::uint8_t> image;
  std::string error;
  const std::string path = bench::workPath("entries-" + std::to_string(n) + ".qnx4");
  if (!qnx4img::buildImage(plan, {}, image, nullptr, &error) ||
      !qnx4img::writeFile(path, image, &error))
    return images[n] = "";
  // The returned reference stays valid while further sizes are added, because std::map does not
  // move its elements.
  return images[n] = path;
}

void BM_Bodyfile(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  // Fetched ahead of the loop, so building the image never enters the time.
  const std::string &image = entryImage(n);
  if (image.empty()) {
    state.SkipWithError("building the image failed");
    return;
  }
  for (auto _ : state) {
    const double start = bench::now();
    const int status =
        bench::runProgram({bench::cliPath(), "bodyfile", image}, bench::workPath("body"));
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("tarnwick-cli bodyfile failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
  // Gives the size that Complexity(oN) fits the measured times against, one point per Arg.
  state.SetComplexityN(n);
}
BENCHMARK(BM_Bodyfile)
    ->ArgName("entries")
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);

void BM_HashSha256(benchmark::State &state) {
  // The same set serves BM_Sha256sum, which reads its plainPath where this one reads /large out of
  // the first image.
  const bench::LargeFileSet &set = bench::largeFiles();
  if (!set.ok) {
    state.SkipWithError("building the images failed");
    return;
  }
  for (auto _ : state) {
    const double start = bench::now();
    const int status = bench::runProgram(
        {bench::cliPath(), "hash", "-c", "sha256", set.image[0], "/large"}, "/dev/null");
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("tarnwick-cli hash failed");
      break;
    }
  }
  // Both hash benchmarks count kLargeFileSize per iteration, so their bytes per second compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLargeFileSize);
}
BENCHMARK(BM_HashSha256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Sha256sum(benchmark::State &state) {
  const bench::LargeFileSet &set = bench::largeFiles();
  if (!set.ok) {
    state.SkipWithError("building the images failed");
    return;
  }
  for (auto _ : state) {
    const double start = bench::now();
    // Started through runProgram like the other side, so both times include process start.
    const int status = bench::runProgram({"sha256sum", set.plainPath}, "/dev/null");
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("sha256sum failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLargeFileSize);
}
BENCHMARK(BM_Sha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
