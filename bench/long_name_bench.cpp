// Loading a directory of 10,000 names past 48 bytes, each through its
// record in /.longfilenames, against 10,000 link entries whose names the
// links hold themselves.
#include "bench/bench_data.h"

#include "tests/hooks/native_hooks.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

// Loads dir once; the device reads it took, or -1 when it found fewer
// than every name or a name kept its short form.
long loadOnce(bench::OpenImage &image, qnx4::DirNode *dir, bool longNames) {
  const long before = testhooks::nativeReadCount();
  qnx4::DirNode *chain = image.reader().readDirectory(dir);
  const long reads = testhooks::nativeReadCount() - before;
  int names = 0;
  bool whole = true;
  for (qnx4::DirNode *node = chain; node != nullptr; node = node->next) {
    if (node->storedName == "." || node->storedName == "..")
      continue;
    ++names;
    whole = whole && (!longNames || !node->shortName.empty());
  }
  qnx4::releaseChain(chain);
  return names == bench::kLongNameEntries && whole ? reads : -1;
}

void BM_LoadNames(benchmark::State &state) {
  const bench::LongNameSet &set = bench::longNames();
  if (!set.ok) {
    state.SkipWithError("building the name images failed");
    return;
  }
  const bool longNames = state.range(0) != 0;
  bench::OpenImage image(set.image[state.range(0)]);
  qnx4::DirNode *dir = image.ok() ? image.child("dir") : nullptr;
  if (dir == nullptr) {
    state.SkipWithError("dir not found in the image");
    return;
  }
  // The first long name of a source also finds /.longfilenames: once.
  const long firstReads = loadOnce(image, dir, longNames);
  long reads = firstReads;
  for (auto _ : state) {
    reads = loadOnce(image, dir, longNames);
    if (reads < 0)
      break;
  }
  if (reads < 0) {
    state.SkipWithError(longNames ? "a long name was not read from its record"
                                  : "too few entries read");
    return;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLongNameEntries);
  state.SetLabel(std::to_string(set.nameBytes[state.range(0)]) + "-byte names");
  // Device reads of one load, and of the first one.
  state.counters["reads"] = static_cast<double>(reads);
  state.counters["firstReads"] = static_cast<double>(firstReads);
}
BENCHMARK(BM_LoadNames)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
