// tarnwick-cli get -r of 10,000 and 100,000 small files, against cp -r and
// cp -a (which keeps modes and times too, as get does) of the same trees;
// and get -r with its standard error on a terminal, against the same with
// it discarded.
#include "bench/bench_data.h"
#include "bench/bench_support.h"
#include "bench/pairs.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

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

const bench::TreeSet &treeOf(std::int64_t files) {
  return files == 10000 ? bench::smallFileTree() : bench::bigFileTree();
}

// One timed run of argv into a fresh out, stderr so.
template <typename Argv>
void timeCopies(benchmark::State &state, const bench::TreeSet &tree, const std::string &out,
                Argv argv, bench::ErrorTo errorTo, const char *what) {
  if (!tree.ok) {
    state.SkipWithError("building the tree failed");
    return;
  }
  for (auto _ : state) {
    freshFolder(out);
    const double start = bench::now();
    const int status = bench::runMeasured(argv(), {}, errorTo);
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError(what);
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_GetTree(benchmark::State &state) {
  const bench::TreeSet &tree = treeOf(state.range(0));
  const std::string out = bench::workPath("get-tree-out");
  timeCopies(
      state, tree, out,
      [&] {
        return std::vector<std::string>{bench::cliPath(), "get", "-r", tree.image, "/tree", out};
      },
      bench::ErrorTo::Discarded, "tarnwick-cli get -r failed");
}
BENCHMARK(BM_GetTree)
    ->ArgName("files")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_CpArchiveTree(benchmark::State &state) {
  const bench::TreeSet &tree = treeOf(state.range(0));
  const std::string out = bench::workPath("cp-tree-out");
  timeCopies(
      state, tree, out,
      [&] {
        return std::vector<std::string>{"cp", "-a", tree.plainRoot, out};
      },
      bench::ErrorTo::Discarded, "cp -a failed");
}
BENCHMARK(BM_CpArchiveTree)
    ->ArgName("files")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The progress line drawn on a terminal: at most ten times a second over
// the whole run, a new file forcing no draw.
void BM_GetTreeOnTerminal(benchmark::State &state) {
  const bench::TreeSet &tree = treeOf(state.range(0));
  const std::string out = bench::workPath("get-tree-tty-out");
  timeCopies(
      state, tree, out,
      [&] {
        return std::vector<std::string>{bench::cliPath(), "get", "-r", tree.image, "/tree", out};
      },
      bench::ErrorTo::Terminal, "tarnwick-cli get -r failed");
}
BENCHMARK(BM_GetTreeOnTerminal)
    ->ArgName("files")
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same in strict pairs, on a terminal against discarded, which goes
// first turning every pair: Google Benchmark's shuffle of the two rows
// above leaves each side's median to whatever else the machine ran then.
void BM_PairGetTreeOnTerminal(benchmark::State &state) {
  const bench::TreeSet &tree = treeOf(10000);
  if (!tree.ok) {
    state.SkipWithError("building the tree failed");
    return;
  }
  const std::string out = bench::workPath("get-tree-pair-out");
  const auto side = [&](bench::ErrorTo errorTo) {
    return [&tree, out, errorTo] {
      freshFolder(out);
      const double start = bench::now();
      const int status = bench::runMeasured(
          {bench::cliPath(), "get", "-r", tree.image, "/tree", out}, {}, errorTo);
      const double took = bench::now() - start;
      return status == 0 ? took : -1;
    };
  };
  bench::timePairs(state, side(bench::ErrorTo::Terminal), side(bench::ErrorTo::Discarded));
}
BENCHMARK(BM_PairGetTreeOnTerminal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
