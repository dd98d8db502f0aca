// Reading through the mount against a peer on the same bytes, in strict
// pairs: cat of a 256 MiB file out of the mount against tarnwick-cli cat;
// find over 10,000 and 100,000 entries against squashfuse on the same tree
// (Debian's squashfuse and squashfs-tools); 8 md5sum at once out of the
// mount against the same on the plain files. Every side is the real
// program, each sample on a fresh mount (made and removed outside the
// time), so the kernel keeps nothing of the last one.
#include "bench/bench_data.h"
#include "bench/bench_support.h"
#include "bench/pairs.h"
#include "tools/qnx4img/image_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bench::fuseUsable;
using bench::have;
using bench::Mount;
using bench::ourMount;
using bench::Side;
using bench::timed;
using bench::timedAll;
using bench::timePairs;

// --- cat of 256 MiB ---

void BM_PairCatFromMount(benchmark::State &state) {
  if (!fuseUsable()) {
    state.SkipWithError("no usable /dev/fuse");
    return;
  }
  const bench::LargeFileSet &files = bench::largeFiles();
  if (!files.ok) {
    state.SkipWithError("building the large images failed");
    return;
  }
  const std::string image = files.image[static_cast<std::size_t>(state.range(0))];
  // Into a file, as a user would: tarnwick-cli cat into /dev/null splices
  // and so moves no byte at all.
  const std::string out = bench::workPath("pair-cat.out");
  const Side ours = [&] {
    Mount mount(ourMount(), image);
    return mount.ok() ? timed({"cat", mount.at("large")}, out) : -1;
  };
  const Side peer = [&] { return timed({bench::cliPath(), "cat", image, "/large"}, out); };
  timePairs(state, ours, peer);
  state.SetLabel(std::to_string(files.extents[state.range(0)]) + " extents");
}
BENCHMARK(BM_PairCatFromMount)
    ->ArgName("image")
    ->DenseRange(0, bench::kLargeImages - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

// --- find over a tree ---

// entries files of a few bytes in folders of 100 under /tree: a QNX4
// image, and a squashfs image of the same tree as plain files.
struct FindTree {
  std::string image;
  std::string squashfs;
  bool ok = false;
};

FindTree makeFindTree(int entries) {
  FindTree made;
  const std::string tag = std::to_string(entries);
  const std::string plain = bench::workPath("find-tree-" + tag);
  std::error_code error;
  std::filesystem::remove_all(plain, error);
  qnx4img::ImagePlan plan;
  plan.addDirectory("tree");
  char name[64];
  constexpr int kPerFolder = 100;
  for (int d = 0; d < entries / kPerFolder; ++d) {
    std::snprintf(name, sizeof name, "tree/d%04d", d);
    plan.addDirectory(name);
    std::filesystem::create_directories(plain + "/" + name, error);
    for (int f = 0; f < kPerFolder; ++f) {
      std::snprintf(name, sizeof name, "tree/d%04d/file-%03d", d, f);
      const std::string data = std::to_string(d * kPerFolder + f) + "\n";
      std::FILE *out = std::fopen((plain + "/" + name).c_str(), "wb");
      if (out == nullptr)
        return made;
      const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
      if (std::fclose(out) != 0 || !written)
        return made;
      plan.addFile(name, data);
    }
  }
  made.image = bench::workPath("find-tree-" + tag + ".qnx4");
  std::vector<std::uint8_t> bytes;
  if (!qnx4img::buildImage(plan, {}, bytes, nullptr, nullptr))
    return made;
  std::FILE *out = std::fopen(made.image.c_str(), "wb");
  if (out == nullptr)
    return made;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written)
    return made;
  made.squashfs = bench::workPath("find-tree-" + tag + ".squashfs");
  std::filesystem::remove(made.squashfs, error);
  made.ok = bench::runProgram({"mksquashfs", plain, made.squashfs, "-quiet", "-no-progress"},
                              "/dev/null") == 0;
  return made;
}

const FindTree &findTree(int entries) {
  static const FindTree small = makeFindTree(10000);
  if (entries == 10000)
    return small;
  static const FindTree large = makeFindTree(100000);
  return large;
}

void BM_PairFindInMount(benchmark::State &state) {
  if (!fuseUsable() || !have("squashfuse") || !have("mksquashfs")) {
    state.SkipWithError("needs /dev/fuse, squashfuse and squashfs-tools");
    return;
  }
  const FindTree &tree = findTree(static_cast<int>(state.range(0)));
  if (!tree.ok) {
    state.SkipWithError("building the trees failed");
    return;
  }
  // The QNX4 tree is under /tree; squashfs holds the folder's content.
  const Side ours = [&] {
    Mount mount(ourMount(), tree.image);
    return mount.ok() ? timed({"find", mount.at("tree")}) : -1;
  };
  const Side peer = [&] {
    Mount mount({"squashfuse"}, tree.squashfs);
    return mount.ok() ? timed({"find", mount.at("tree")}) : -1;
  };
  timePairs(state, ours, peer);
}
BENCHMARK(BM_PairFindInMount)
    ->ArgName("entries")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

// --- 8 md5sum at once ---

constexpr int kParallelFiles = 8;
constexpr std::size_t kParallelFileSize = 32u << 20;

struct ParallelFiles {
  std::string image;
  std::vector<std::string> plain;
  bool ok = false;
};

const ParallelFiles &parallelFiles() {
  static const ParallelFiles made = [] {
    ParallelFiles set;
    qnx4img::ImagePlan plan;
    std::string data(kParallelFileSize, '\0');
    std::uint64_t seed = 0x243F6A8885A308D3ull;
    for (int i = 0; i < kParallelFiles; ++i) {
      for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        std::copy_n(reinterpret_cast<const char *>(&seed), 8, data.begin() + at);
      }
      const std::string name = "file" + std::to_string(i);
      const std::string path = bench::workPath("parallel-" + name);
      std::FILE *out = std::fopen(path.c_str(), "wb");
      if (out == nullptr)
        return set;
      const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
      if (std::fclose(out) != 0 || !written)
        return set;
      set.plain.push_back(path);
      plan.addFile(name, data);
    }
    set.image = bench::workPath("parallel.qnx4");
    std::vector<std::uint8_t> bytes;
    if (!qnx4img::buildImage(plan, {}, bytes, nullptr, nullptr))
      return set;
    std::FILE *out = std::fopen(set.image.c_str(), "wb");
    if (out == nullptr)
      return set;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    set.ok = std::fclose(out) == 0 && written;
    return set;
  }();
  return made;
}

void BM_PairParallelMd5FromMount(benchmark::State &state) {
  if (!fuseUsable()) {
    state.SkipWithError("no usable /dev/fuse");
    return;
  }
  const ParallelFiles &files = parallelFiles();
  if (!files.ok) {
    state.SkipWithError("building the files failed");
    return;
  }
  const Side ours = [&] {
    Mount mount(ourMount(), files.image);
    if (!mount.ok())
      return -1.0;
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < kParallelFiles; ++i)
      commands.push_back({"md5sum", mount.at("file" + std::to_string(i))});
    return timedAll(commands);
  };
  const Side peer = [&] {
    std::vector<std::vector<std::string>> commands;
    for (const std::string &path : files.plain)
      commands.push_back({"md5sum", path});
    return timedAll(commands);
  };
  timePairs(state, ours, peer);
  state.SetBytesProcessed(static_cast<std::int64_t>(kParallelFiles * kParallelFileSize));
}
BENCHMARK(BM_PairParallelMd5FromMount)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

} // namespace
