// Block runs already claimed by one file, one directory or one walk: in a
// sound filesystem no block belongs to two of them, so a run that overlaps
// one claimed before is damage.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class RunSet {
public:
  // settled: runs claimed elsewhere that this set refuses as well, while
  // holding only its own (one directory's claims, checked against a whole
  // mount's as they come). Not owned; it must outlive the set. settledLock,
  // when given, is held while settled is looked at: others may claim in it
  // meanwhile (several directories of a mount read at once).
  explicit RunSet(const RunSet *settled = nullptr, std::mutex *settledLock = nullptr)
      : m_pSettled(settled), m_pSettledLock(settledLock) {}

  // Claims blocks first..first+count-1; false, claiming nothing, when any of
  // them is claimed already. O(log n) in the runs held; touching runs merge,
  // so a sound file's runs cost one entry each at most.
  bool claim(std::uint64_t first, std::uint64_t count);
  // Claims every run of other; false, claiming nothing, when any of them is
  // claimed already. Keeps one directory's claims apart until they are
  // known not to meet anyone else's.
  bool claimAll(const RunSet &other);
  void clear() {
    m_rising.clear();
    m_runs.clear();
  }
  // Runs held after merging (for tests and memory bounds).
  std::size_t size() const { return m_rising.size() + m_runs.size(); }

private:
  // Whether [first, end) meets a run held.
  bool overlaps(std::uint64_t first, std::uint64_t end) const;
  struct Run {
    std::uint64_t first;
    std::uint64_t end; // one past the last
  };
  // Runs claimed after every run before them, in that order; the others in
  // the map. Together they hold no block twice.
  std::vector<Run> m_rising;
  std::map<std::uint64_t, std::uint64_t> m_runs; // first block -> one past the last
  // Whether [first, end) meets a run of the settled set.
  bool settledOverlaps(std::uint64_t first, std::uint64_t end) const;
  const RunSet *m_pSettled = nullptr;
  std::mutex *m_pSettledLock = nullptr;
};
