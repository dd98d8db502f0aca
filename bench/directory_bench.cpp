// Loading one directory of 20,000 entries, and what one link entry costs on
// top: the block read it needs.
#include "bench/bench_data.h"

#include "tests/hooks/native_hooks.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Loads the same directory repeatedly from an image with or without link entries, and separately
// times single block reads, so that the extra time of the linked image can be set against the cost
// of its reads. Images are opened before the loops and stay open, so opening is not timed. The
// native read counter is sampled around one load to give the reads per load.
void BM_ReadDirectory(benchmark::State &state) {
  const bench::DirectorySet &set = bench::directories();
  if (!set.ok) {
    state.SkipWithError("building the directory images failed");
    return;
  }
  bench::OpenImage image(set.image[state.range(0)]);
  qnx4::DirNode *dir = image.ok() ? image.child("dir") : nullptr;
  if (dir == nullptr) {
    state.SkipWithError("dir not found in the image");
    return;
  }
  std::int64_t slots = 0;
  long reads = 0;
  for (auto _ : state) {
    const long before = testhooks::nativeReadCount();
    qnx4::DirNode *chain = image.reader().readDirectory(dir);
    reads = testhooks::nativeReadCount() - before;
    std::int64_t count = 0;
    for (qnx4::DirNode *node = chain; node != nullptr; node = node->next)
      ++count;
    // The chain is never attached to dir, so it is released here on each pass. Counting and
    // releasing fall within the measured time.
    qnx4::releaseChain(chain);
    slots = count;
  }
  // Guards the figures below: a load cut short would otherwise look fast. slots holds the last
  // pass's count.
  if (slots < bench::kDirectoryEntries) {
    state.SkipWithError("too few entries read");
    return;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * slots);
  state.counters["entries"] = static_cast<double>(slots);
  // Device reads of one load: the run, plus one per link entry.
  state.counters["reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_ReadDirectory)->ArgName("halfLinks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One 512-byte readBlock, over the blocks the link entries point into.
void BM_ReadBlock(benchmark::State &state) {
  const bench::DirectorySet &set = bench::directories();
  if (!set.ok) {
    state.SkipWithError("building the directory images failed");
    return;
  }
  // Index 1 is the image that BM_ReadDirectory runs as halfLinks:1.
  bench::OpenImage image(set.image[1]);
  qnx4::DirNode *inodes = image.ok() ? image.child(".inodes") : nullptr;
  // A zero blockCount must stop here, since count is the divisor of the modulo in the loop.
  if (inodes == nullptr || inodes->entry.firstExtent.blockCount == 0) {
    state.SkipWithError(".inodes not found in the image");
    return;
  }
  const std::uint32_t first = inodes->entry.firstExtent.firstBlock;
  const std::uint32_t count = inodes->entry.firstExtent.blockCount;
  unsigned char buffer[512];
  std::uint32_t i = 0;
  for (auto _ : state) {
    if (!image.reader().readBlock(buffer, static_cast<std::int32_t>(first + i))) {
      state.SkipWithError("readBlock failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
    // Steps through the first extent and wraps: with count 3 the offsets run 0, 1, 2, 0.
    i = (i + 1) % count;
  }
}
BENCHMARK(BM_ReadBlock)->Unit(benchmark::kMicrosecond);

} // namespace
