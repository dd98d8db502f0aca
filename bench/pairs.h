// Timing a measure against its peer in strict pairs, and the mounts and
// programs the paired benchmarks run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Pairs timed after one untimed pair: TARNWICK_BENCH_PAIRS, at least min.
int pairCount(int min = 9);

bool fuseUsable();
// Whether program is on PATH.
bool have(const char *program);

// A mount of image by command ("tarnwick-cli mount" or squashfuse) on a
// folder of the work folder, for one sample; unmounted when it goes.
class Mount {
public:
  Mount(const std::vector<std::string> &command, const std::string &image);
  ~Mount();
  Mount(const Mount &) = delete;
  Mount &operator=(const Mount &) = delete;
  bool ok() const { return m_ok; }
  std::string at(const std::string &path) const { return m_point + "/" + path; }

private:
  std::string m_point;
  bool m_ok = false;
};

std::vector<std::string> ourMount();

// One side of a pair: its seconds, or a negative number when it failed.
using Side = std::function<double()>;

double median(std::vector<double> samples);

// Times ours and peer in strict pairs, which of them goes first turning
// every pair, after one untimed pair; the medians go to the counters
// (ours_ms, peer_ms, ratio), ours to the benchmark's own time.
void timePairs(benchmark::State &state, const Side &ours, const Side &peer, int minPairs = 9);

// Seconds of one run of argv (output to out, /dev/null by default), or -1.
double timed(const std::vector<std::string> &argv, const std::string &out = "/dev/null");
// Seconds of all the commands run at once, output to /dev/null, or -1
// when one failed.
double timedAll(const std::vector<std::vector<std::string>> &commands);

} // namespace bench
