// QNX6 trees through the commands and the mount, against peers in strict
// pairs: get -r of 10,000 and 100,000 small files against cp -a of the
// same tree on the host; ls -lR of 10,000, 100,000 and 1,000,000 entries
// (time per entry, which should not grow); and through the mount, find
// against squashfuse on the same tree, cat of 256 MiB against tarnwick-cli
// cat, and 8 md5sum at once against the same on the host's files. Every
// image is made at bench time by the project's QNX6 builder.
#include "bench/bench_support.h"
#include "bench/pairs.h"
#include "tools/qnx6img/image_builder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPerFolder = 100;

void freshFolder(const std::string &path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::filesystem::create_directories(path, error);
}

bool writeText(const std::string &path, const std::string &data) {
  std::FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr)
    return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  return std::fclose(out) == 0 && written;
}

// files small files in folders of kPerFolder under /tree: a QNX6 image,
// and with plain the same tree as host files under plainRoot, and a
// squashfs image of it when mksquashfs is there.
struct Qnx6Tree {
  std::string image;
  std::string plainRoot; // the folder named tree
  std::string squashfs;
  double buildSeconds = 0;
  bool ok = false;
};

Qnx6Tree makeTree(int files, bool plain, bool withData) {
  Qnx6Tree made;
  const std::string tag = std::to_string(files) + (withData ? "" : "-empty");
  const std::string plainTop = bench::workPath("qnx6-plain-" + tag);
  made.plainRoot = plainTop + "/tree";
  if (plain)
    freshFolder(made.plainRoot);
  const double start = bench::now();
  qnx6img::ImagePlan plan;
  plan.entries.reserve(static_cast<std::size_t>(files + files / kPerFolder + 1));
  plan.addDirectory("tree");
  char name[64];
  for (int d = 0; d < files / kPerFolder; ++d) {
    std::snprintf(name, sizeof name, "tree/d%05d", d);
    plan.addDirectory(name);
    if (plain)
      std::filesystem::create_directory(plainTop + "/" + name);
    for (int f = 0; f < kPerFolder; ++f) {
      std::snprintf(name, sizeof name, "tree/d%05d/file-%03d", d, f);
      std::string data = withData ? std::to_string(d * kPerFolder + f) + "\n" : std::string();
      if (plain && !writeText(plainTop + "/" + name, data))
        return made;
      plan.addFile(name, std::move(data));
    }
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  made.image = bench::workPath("qnx6-tree-" + tag + ".img");
  if (!qnx6img::buildImage(plan, {}, bytes, nullptr, &error) ||
      !qnx6img::writeFile(made.image, bytes, &error)) {
    std::fprintf(stderr, "qnx6 tree of %d: %s\n", files, error.c_str());
    return made;
  }
  made.buildSeconds = bench::now() - start;
  if (plain && bench::have("mksquashfs")) {
    made.squashfs = bench::workPath("qnx6-tree-" + tag + ".squashfs");
    std::error_code ignored;
    std::filesystem::remove(made.squashfs, ignored);
    if (bench::runProgram({"mksquashfs", plainTop, made.squashfs, "-quiet", "-no-progress"},
                          "/dev/null") != 0)
      made.squashfs.clear();
  }
  made.ok = true;
  return made;
}

// With data and plain files: get, cp -a and find.
const Qnx6Tree &dataTree(std::int64_t files) {
  static std::map<std::int64_t, Qnx6Tree> trees;
  auto found = trees.find(files);
  if (found == trees.end())
    found = trees.emplace(files, makeTree(static_cast<int>(files), true, true)).first;
  return found->second;
}

// Empty files, the image only: ls -lR up to 1,000,000 entries.
const Qnx6Tree &listTree(std::int64_t files) {
  static std::map<std::int64_t, Qnx6Tree> trees;
  auto found = trees.find(files);
  if (found == trees.end())
    found = trees.emplace(files, makeTree(static_cast<int>(files), false, false)).first;
  return found->second;
}

// --- get -r against cp -a ---

void BM_PairQnx6GetTree(benchmark::State &state) {
  const Qnx6Tree &tree = dataTree(state.range(0));
  if (!tree.ok) {
    state.SkipWithError("building the QNX6 tree failed");
    return;
  }
  const std::string out = bench::workPath("qnx6-get-out");
  // The output folder is made fresh outside the time.
  const bench::Side ours = [&] {
    freshFolder(out);
    return bench::timed({bench::cliPath(), "get", "-r", tree.image, "/tree", out});
  };
  const bench::Side peer = [&] {
    freshFolder(out);
    return bench::timed({"cp", "-a", tree.plainRoot, out});
  };
  bench::timePairs(state, ours, peer, state.range(0) > 10000 ? 5 : 9);
  state.counters["build_s"] = tree.buildSeconds;
  state.SetItemsProcessed(state.range(0));
}
BENCHMARK(BM_PairQnx6GetTree)
    ->ArgName("files")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

// --- ls -lR, time per entry ---

void BM_Qnx6ListLong(benchmark::State &state) {
  const Qnx6Tree &tree = listTree(state.range(0));
  if (!tree.ok) {
    state.SkipWithError("building the QNX6 tree failed");
    return;
  }
  // Folders and files, the root's .boot and /tree left out.
  const double entries = static_cast<double>(state.range(0) + state.range(0) / kPerFolder);
  std::vector<double> samples;
  for (auto _ : state) {
    const double took = bench::timed({bench::cliPath(), "ls", "-lR", tree.image});
    if (took < 0) {
      state.SkipWithError("tarnwick-cli ls -lR failed");
      return;
    }
    samples.push_back(took);
    state.SetIterationTime(took);
  }
  state.counters["ns_per_entry"] = bench::median(samples) / entries * 1e9;
  state.counters["build_s"] = tree.buildSeconds;
}
BENCHMARK(BM_Qnx6ListLong)
    ->ArgName("entries")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// --- through the mount ---

void BM_PairQnx6FindInMount(benchmark::State &state) {
  if (!bench::fuseUsable() || !bench::have("squashfuse") || !bench::have("mksquashfs")) {
    state.SkipWithError("needs /dev/fuse, squashfuse and squashfs-tools");
    return;
  }
  const Qnx6Tree &tree = dataTree(state.range(0));
  if (!tree.ok || tree.squashfs.empty()) {
    state.SkipWithError("building the trees failed");
    return;
  }
  const bench::Side ours = [&] {
    bench::Mount mount(bench::ourMount(), tree.image);
    return mount.ok() ? bench::timed({"find", mount.at("tree")}) : -1;
  };
  const bench::Side peer = [&] {
    bench::Mount mount({"squashfuse"}, tree.squashfs);
    return mount.ok() ? bench::timed({"find", mount.at("tree")}) : -1;
  };
  bench::timePairs(state, ours, peer);
}
BENCHMARK(BM_PairQnx6FindInMount)
    ->ArgName("entries")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

constexpr std::size_t kLargeSize = 256u << 20;
constexpr int kParallelFiles = 8;
constexpr std::size_t kParallelFileSize = 32u << 20;

// Bytes of no pattern a reader could shortcut.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::memcpy(&data[at], &seed, 8);
  }
  return data;
}

// One 256 MiB file, /large; and 8 of 32 MiB, /file0 to /file7, with
// their host copies.
struct Qnx6Files {
  std::string large;
  std::string parallel;
  std::vector<std::string> plain;
  bool ok = false;
};

const Qnx6Files &qnx6Files() {
  static const Qnx6Files made = [] {
    Qnx6Files set;
    std::string error;
    {
      qnx6img::ImagePlan plan;
      plan.addFile("large", noise(kLargeSize, 0x9E3779B97F4A7C15ull));
      std::vector<std::uint8_t> bytes;
      set.large = bench::workPath("qnx6-large.img");
      if (!qnx6img::buildImage(plan, {}, bytes, nullptr, &error) ||
          !qnx6img::writeFile(set.large, bytes, &error))
        return set;
    }
    qnx6img::ImagePlan plan;
    for (int i = 0; i < kParallelFiles; ++i) {
      const std::string name = "file" + std::to_string(i);
      std::string data = noise(kParallelFileSize, 0x243F6A8885A308D3ull + i);
      const std::string path = bench::workPath("qnx6-parallel-" + name);
      if (!writeText(path, data))
        return set;
      set.plain.push_back(path);
      plan.addFile(name, std::move(data));
    }
    std::vector<std::uint8_t> bytes;
    set.parallel = bench::workPath("qnx6-parallel.img");
    set.ok = qnx6img::buildImage(plan, {}, bytes, nullptr, &error) &&
             qnx6img::writeFile(set.parallel, bytes, &error);
    return set;
  }();
  return made;
}

void BM_PairQnx6CatFromMount(benchmark::State &state) {
  if (!bench::fuseUsable()) {
    state.SkipWithError("no usable /dev/fuse");
    return;
  }
  const Qnx6Files &files = qnx6Files();
  if (!files.ok) {
    state.SkipWithError("building the QNX6 images failed");
    return;
  }
  // Into a file, as the QNX4 row does.
  const std::string out = bench::workPath("qnx6-cat.out");
  const bench::Side ours = [&] {
    bench::Mount mount(bench::ourMount(), files.large);
    return mount.ok() ? bench::timed({"cat", mount.at("large")}, out) : -1;
  };
  const bench::Side peer = [&] {
    return bench::timed({bench::cliPath(), "cat", files.large, "/large"}, out);
  };
  bench::timePairs(state, ours, peer);
  state.SetBytesProcessed(static_cast<std::int64_t>(kLargeSize));
}
BENCHMARK(BM_PairQnx6CatFromMount)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

void BM_PairQnx6ParallelMd5FromMount(benchmark::State &state) {
  if (!bench::fuseUsable()) {
    state.SkipWithError("no usable /dev/fuse");
    return;
  }
  const Qnx6Files &files = qnx6Files();
  if (!files.ok) {
    state.SkipWithError("building the QNX6 images failed");
    return;
  }
  const bench::Side ours = [&] {
    bench::Mount mount(bench::ourMount(), files.parallel);
    if (!mount.ok())
      return -1.0;
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < kParallelFiles; ++i)
      commands.push_back({"md5sum", mount.at("file" + std::to_string(i))});
    return bench::timedAll(commands);
  };
  const bench::Side peer = [&] {
    std::vector<std::vector<std::string>> commands;
    for (const std::string &path : files.plain)
      commands.push_back({"md5sum", path});
    return bench::timedAll(commands);
  };
  bench::timePairs(state, ours, peer);
  state.SetBytesProcessed(static_cast<std::int64_t>(kParallelFiles * kParallelFileSize));
}
BENCHMARK(BM_PairQnx6ParallelMd5FromMount)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

} // namespace
