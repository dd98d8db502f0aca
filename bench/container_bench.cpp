// Reading through an EWF set against the examiner's way without it: get -r
// from a compressed E01 against ewfexport to raw and then get -r from the
// raw; info --verify against ewfverify on the same set.
#include "bench/bench_data.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Times two routes from an E01 set to copied files, and two ways of verifying the same set, so
// that their rows can be compared. The benchmark argument picks the set in setOf, and copiedPath
// must follow the same choice. Sets live in function-local statics: the first benchmark to ask for
// one has it written before its loop starts, and later ones reuse it. When writing failed, ok is
// false and the benchmarks skip before they touch e01.
struct EwfSet {
  std::string e01;
  bool ok = false;
};

// The image stored as a compressed E01 (written once, before any timing).
EwfSet writeSet(const std::string &image, const std::string &name) {
  EwfSet set;
  const std::string target = bench::workPath(name);
  const std::string command =
      "ewfacquirestream -q -c deflate:fast -t '" + target + "' < '" + image + "' > /dev/null";
  // An empty image name means the source was not built; the && then keeps the command from being
  // started at all.
  set.ok = !image.empty() && std::system(command.c_str()) == 0;
  // The target is passed without an extension and the tool adds its own, so tree-ewf becomes
  // tree-ewf.E01. The name is filled in on failure too, so callers check ok first.
  set.e01 = target + ".E01";
  return set;
}

const EwfSet &treeSet() {
  static const EwfSet set =
      writeSet(bench::smallFileTree().ok ? bench::smallFileTree().image : "", "tree-ewf");
  return set;
}

const EwfSet &largeSet() {
  static const EwfSet set =
      writeSet(bench::largeFiles().ok ? bench::largeFiles().image[1] : "", "large-ewf");
  return set;
}

// Called before the clock starts, so clearing an earlier output is not timed. The error_code
// overloads do not throw when the file system refuses.
void freshFolder(const std::string &path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::filesystem::create_directories(path, error);
}

const EwfSet &setOf(const benchmark::State &state) {
  return state.range(0) == 0 ? treeSet() : largeSet();
}

// What get -r copies of each set: the tree of small files, or the root
// with its one large file.
const char *copiedPath(const benchmark::State &state) {
  // Tests the argument exactly as setOf does; if the two disagreed, get would look for /tree in
  // the wrong image.
  return state.range(0) == 0 ? "/tree" : "/";
}

void BM_GetRecursiveFromE01(benchmark::State &state) {
  const EwfSet &set = setOf(state);
  if (!set.ok) {
    state.SkipWithError("writing the E01 failed");
    return;
  }
  const std::string out = bench::workPath("e01-get-out");
  for (auto _ : state) {
    freshFolder(out);
    const double start = bench::now();
    const int status =
        bench::runProgram({bench::cliPath(), "get", "-r", set.e01, copiedPath(state), out});
    // With UseManualTime this value is the reported time, which leaves freshFolder out of it.
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("tarnwick-cli get -r failed");
      // SkipWithError does not end the loop by itself, so the break is needed.
      break;
    }
  }
}
BENCHMARK(BM_GetRecursiveFromE01)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_EwfexportThenGetRecursive(benchmark::State &state) {
  const EwfSet &set = setOf(state);
  if (!set.ok) {
    state.SkipWithError("writing the E01 failed");
    return;
  }
  const std::string out = bench::workPath("export-get-out");
  const std::string raw = bench::workPath("exported");
  for (auto _ : state) {
    freshFolder(out);
    std::error_code error;
    // Removed ahead of the clock, so that ewfexport starts without an earlier export in its way.
    std::filesystem::remove(raw + ".raw", error);
    // One clock spans both steps, because the raw image must exist before get can read it.
    const double start = bench::now();
    int status =
        bench::runProgram({"ewfexport", "-q", "-u", "-f", "raw", "-t", raw, set.e01}, "/dev/null");
    // get runs only after a successful export; otherwise status keeps ewfexport's failure for the
    // check below.
    if (status == 0)
      status =
          bench::runProgram({bench::cliPath(), "get", "-r", raw + ".raw", copiedPath(state), out});
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("ewfexport or tarnwick-cli get -r failed");
      break;
    }
  }
}
BENCHMARK(BM_EwfexportThenGetRecursive)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_VerifyE01(benchmark::State &state) {
  const EwfSet &set = setOf(state);
  if (!set.ok) {
    state.SkipWithError("writing the E01 failed");
    return;
  }
  for (auto _ : state) {
    const double start = bench::now();
    const int status =
        bench::runProgram({bench::cliPath(), "info", "--verify", set.e01}, "/dev/null");
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("tarnwick-cli info --verify failed");
      break;
    }
  }
}
BENCHMARK(BM_VerifyE01)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Takes its set through setOf like BM_VerifyE01, so equal arguments mean both programs read the
// same E01.
void BM_Ewfverify(benchmark::State &state) {
  const EwfSet &set = setOf(state);
  if (!set.ok) {
    state.SkipWithError("writing the E01 failed");
    return;
  }
  for (auto _ : state) {
    const double start = bench::now();
    const int status = bench::runProgram({"ewfverify", "-q", set.e01}, "/dev/null");
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("ewfverify failed");
      break;
    }
  }
}
BENCHMARK(BM_Ewfverify)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
