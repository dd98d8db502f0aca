/*
 * Collects one time per repetition under a benchmark's name while the console output goes on as
 * usual, then answers queries by that name. Times pile up across calls, but a counter is
 * overwritten by the latest run.
 */
#include "bench/median_reporter.h"

#include <algorithm>

namespace bench {

void MedianReporter::ReportRuns(const std::vector<Run> &runs) {
  for (const Run &run : runs) {
    // Aggregate rows would count as extra samples, and zero iterations would divide by zero below.
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
      continue;
    // Keys hold just function and arguments, such as BM_LoadNames/long:1, without suffixes for
    // iterations or manual time.
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty())
      name += "/" + run.run_name.args;
    m_samples[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    for (const auto &[key, value] : run.counters)
      m_counters[name][key] = value.value;
  }
  ConsoleReporter::ReportRuns(runs);
}

double MedianReporter::median(const std::string &name) const {
  auto found = m_samples.find(name);
  if (found == m_samples.end() || found->second.empty())
    return 0;
  // Sorts a copy, so the stored order stays.
  std::vector<double> times = found->second;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

std::size_t MedianReporter::samples(const std::string &name) const {
  auto found = m_samples.find(name);
  return found == m_samples.end() ? 0 : found->second.size();
}

double MedianReporter::counter(const std::string &name, const std::string &counter) const {
  auto found = m_counters.find(name);
  if (found == m_counters.end())
    return -1;
  auto value = found->second.find(counter);
  return value == found->second.end() ? -1 : value->second;
}

} // namespace bench
