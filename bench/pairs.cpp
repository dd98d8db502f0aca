/*
 * Runs two measures alternately and reports their medians and ratio, so that slow drift of the
 * machine falls on both alike. A side is a callable that usually wraps timed or timedAll, often
 * around a Mount living for that one sample. Failure travels as a negative time from the runners
 * up to timePairs, which then ends the benchmark.
 */
#include "bench/pairs.h"

#include "bench/bench_support.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

// Unset or non-numeric text counts as 0, so min applies: with min 9, a setting of 3 gives 9 and 20
// gives 20.
int pairCount(int min) {
  const char *text = std::getenv("TARNWICK_BENCH_PAIRS");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return std::max(asked, min);
}

bool fuseUsable() { return access("/dev/fuse", R_OK | W_OK) == 0; }

bool have(const char *program) {
  return runProgram({"sh", "-c", std::string("command -v ") + program}, "/dev/null") == 0;
}

// Every Mount asks for the same folder name, so one must be destroyed before the next is made.
Mount::Mount(const std::vector<std::string> &command, const std::string &image)
    : m_point(workPath("pair-mnt")) {
  std::error_code error;
  std::filesystem::create_directories(m_point, error);
  std::vector<std::string> argv = command;
  argv.push_back(image);
  argv.push_back(m_point);
  m_ok = runProgram(argv) == 0;
}

Mount::~Mount() {
  // A failed mount left nothing to unmount.
  if (m_ok)
    runProgram({"fusermount3", "-u", m_point});
}

std::vector<std::string> ourMount() { return {cliPath(), "mount"}; }

// Needs at least one sample. Four samples 1, 2, 4, 9 give (2 + 4) / 2 = 3.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

void timePairs(benchmark::State &state, const Side &ours, const Side &peer, int minPairs) {
  for (auto _ : state) {
    std::vector<double> a, b;
    const int pairs = pairCount(minPairs);
    for (int pair = -1; pair < pairs; ++pair) {
      // Pair -1 is the warm-up: -1 % 2 is -1 in C++, so the peer starts it, ours starts pair 0 and
      // the peer pair 1.
      const bool oursFirst = pair % 2 == 0;
      const double first = oursFirst ? ours() : peer();
      const double second = oursFirst ? peer() : ours();
      if (first < 0 || second < 0) {
        state.SkipWithError("a side failed");
        return;
      }
      if (pair < 0)
        continue;
      // Puts each time back with its owner, whichever ran first.
      a.push_back(oursFirst ? first : second);
      b.push_back(oursFirst ? second : first);
    }
    const double ma = median(a);
    const double mb = median(b);
    state.SetIterationTime(ma);
    state.counters["ours_ms"] = ma * 1e3;
    state.counters["peer_ms"] = mb * 1e3;
    // Below 1 means ours was faster: 1.5 s against 2 s gives 0.75.
    state.counters["ratio"] = ma / mb;
    state.counters["pairs"] = static_cast<double>(pairs);
  }
}

double timed(const std::vector<std::string> &argv, const std::string &out) {
  const double start = now();
  const int status = runProgram(argv, out);
  const double took = now() - start;
  return status == 0 ? took : -1;
}

namespace {

// Runs every command at once, output to /dev/null; true when all exit 0.
bool runAll(const std::vector<std::vector<std::string>> &commands) {
  std::vector<pid_t> pids;
  bool ok = true;
  for (const std::vector<std::string> &command : commands) {
    std::vector<char *> args;
    // These pointers borrow from command, which outlives the spawn call; the cast just fits the
    // signature.
    for (const std::string &arg : command)
      args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Returns an error number rather than -1. After a failure the loop goes on, and the children
    // already started are still waited for.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
      pids.push_back(pid);
    else
      ok = false;
    posix_spawn_file_actions_destroy(&actions);
  }
  for (pid_t pid : pids) {
    int status = 0;
    // ok comes last so that waitpid runs for every child even after one has failed, leaving no
    // zombies.
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

} // namespace

// The time spans the first spawn to the last child reaped, so the slowest command sets it.
double timedAll(const std::vector<std::vector<std::string>> &commands) {
  const double start = now();
  const bool ok = runAll(commands);
  const double took = now() - start;
  return ok ? took : -1;
}

} // namespace bench
