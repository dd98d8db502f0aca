// A console reporter that also keeps every repetition's time per iteration,
// so a run can print ratios of medians measured side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override;

  // Median seconds per iteration, or 0 when the benchmark did not run.
  double median(const std::string &name) const;
  std::size_t samples(const std::string &name) const;
  // The "reads" counter of one iteration, or -1 when the benchmark counts none.
  double reads(const std::string &name) const { return counter(name, "reads"); }
  // A counter of the last repetition, or -1 when the benchmark has none of that name.
  double counter(const std::string &name, const std::string &counter) const;

private:
  std::map<std::string, std::vector<double>> m_samples;
  std::map<std::string, std::map<std::string, double>> m_counters;
};

} // namespace bench
