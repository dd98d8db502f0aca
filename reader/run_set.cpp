#include "reader/run_set.h"

#include <algorithm>

namespace {

// Whether [first, end) meets a run of the map.
bool overlapsMap(const std::map<std::uint64_t, std::uint64_t> &runs, std::uint64_t first,
                 std::uint64_t end) {
  auto after = runs.upper_bound(first);
  if (after != runs.end() && after->first < end)
    return true;
  return after != runs.begin() && std::prev(after)->second > first;
}

} // namespace

bool RunSet::overlaps(std::uint64_t first, std::uint64_t end) const {
  if (overlapsMap(m_runs, first, end))
    return true;
  // The rising runs: the last one that starts at or before `first`, and the
  // one after it.
  auto after =
      std::upper_bound(m_rising.begin(), m_rising.end(), first,
                       [](std::uint64_t block, const Run &run) { return block < run.first; });
  if (after != m_rising.end() && after->first < end)
    return true;
  return after != m_rising.begin() && std::prev(after)->end > first;
}

bool RunSet::settledOverlaps(std::uint64_t first, std::uint64_t end) const {
  if (m_pSettled == nullptr)
    return false;
  if (m_pSettledLock == nullptr)
    return m_pSettled->overlaps(first, end);
  std::lock_guard guard(*m_pSettledLock);
  return m_pSettled->overlaps(first, end);
}

bool RunSet::claim(std::uint64_t first, std::uint64_t count) {
  if (count == 0)
    return true;
  std::uint64_t end = first + count;
  if (end < first)
    return false;
  if (overlaps(first, end) || settledOverlaps(first, end))
    return false;
  const bool rising = m_rising.empty() || m_rising.back().end <= first;

  // A file's runs come mostly in rising order: those go on the end of the
  // vector, which costs no allocation per run.
  if (rising) {
    if (!m_rising.empty() && m_rising.back().end == first)
      m_rising.back().end = end;
    else
      m_rising.push_back({first, end});
    return true;
  }

  auto next = m_runs.upper_bound(first);
  if (next != m_runs.end() && next->first == end) {
    end = next->second;
    next = m_runs.erase(next);
  }
  if (next != m_runs.begin()) {
    auto before = std::prev(next);
    if (before->second == first) {
      before->second = end;
      return true;
    }
  }
  m_runs.emplace_hint(next, first, end);
  return true;
}

bool RunSet::claimAll(const RunSet &other) {
  for (const Run &run : other.m_rising)
    if (overlaps(run.first, run.end))
      return false;
  for (const auto &[first, end] : other.m_runs)
    if (overlaps(first, end))
      return false;
  // other holds no block twice, so none of these can refuse.
  for (const Run &run : other.m_rising)
    claim(run.first, run.end - run.first);
  for (const auto &[first, end] : other.m_runs)
    claim(first, end - first);
  return true;
}
