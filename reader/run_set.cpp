#include "reader/run_set.h"

bool RunSet::claim(std::uint64_t first, std::uint64_t count) {
  if (count == 0)
    return true;
  std::uint64_t end = first + count;
  if (end < first)
    return false;
  // The first run starting after `first`, and the one before it.
  auto after = m_runs.upper_bound(first);
  if (after != m_runs.end() && after->first < end)
    return false;
  auto before = after;
  if (before != m_runs.begin()) {
    --before;
    if (before->second > first)
      return false;
  } else {
    before = m_runs.end();
  }
  if (after != m_runs.end() && after->first == end) {
    end = after->second;
    after = m_runs.erase(after);
  }
  if (before != m_runs.end() && before->second == first) {
    before->second = end;
    return true;
  }
  m_runs.emplace_hint(after, first, end);
  return true;
}
