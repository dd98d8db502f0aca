/*
 * Reads a QNX6 image held in memory through the volume layer, first the active snapshot and then
 * the previous one, adding both to one Summary. Each snapshot is walked from its root with a stack
 * of entries and a set of inode addresses already taken. Calls that fail are counted and the walk
 * goes on with the next entry.
 */
#include "fuzz/qnx6_walk.h"

#include "volume/qnx6_volume.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace qnx6walk {
namespace {

// Only borrows the bytes: the caller's buffer must outlive the source and the volumes opened on
// it.
class MemorySource final : public volume::ByteSource {
public:
  MemorySource(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint64_t size() const override { return m_size; }
  volume::Result<std::size_t> readAt(std::uint64_t offset, void *buffer,
                                     std::size_t length) override {
    // Reading at or past the end gives 0 bytes, not a failure, and keeps the subtraction below
    // from wrapping. A read across the end comes back short: 512 bytes at 900 of 1000 give 100.
    if (offset >= m_size)
      return std::size_t{0};
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - offset));
    std::memcpy(buffer, m_data + offset, n);
    return n;
  }

private:
  const std::uint8_t *m_data;
  std::size_t m_size;
};

void walkSnapshot(volume::ByteSource &source, volume::Snapshot which, Summary &summary) {
  // A snapshot that does not open adds nothing to failures; it shows only as false in opened.
  auto opened = volume::openQnx6(source, 0, which);
  if (!opened)
    return;
  summary.opened[which == volume::Snapshot::Active ? 0 : 1] = true;
  volume::Volume &v = **opened;
  summary.failures += v.bitmap() ? 0 : 1;
  std::set<std::uint64_t> seen{v.root().inodeAddress};
  std::vector<volume::Entry> pending{v.root()};
  // Directories that fail to list use up the bound of 256 as well.
  for (int directories = 0; !pending.empty() && directories < 256; ++directories) {
    const volume::Entry dir = std::move(pending.back());
    pending.pop_back();
    auto entries = v.list(dir, "/");
    if (!entries) {
      ++summary.failures;
      continue;
    }
    summary.entries += entries->size();
    // Removed names, their inodes sought in the other snapshot; a name
    // with none found is no failure of the call.
    auto removed = v.listRemoved(dir, "/");
    if (!removed) {
      ++summary.failures;
    } else {
      summary.entries += removed->size();
      for (const volume::Entry &e : *removed) {
        summary.failures += v.detail(e, "/") ? 0 : 1;
        // The runs of a removed file are asked for only when its entry carries no damage text.
        if (e.damage.empty() && e.kind == volume::Kind::File)
          summary.failures += v.runs(e, "/") && v.recordRuns(e, "/") ? 0 : 1;
      }
    }
    for (const volume::Entry &e : *entries) {
      summary.failures += v.detail(e, "/") ? 0 : 1;
      if (e.kind == volume::Kind::Directory) {
        // An inode address already seen is not queued again, so a directory that leads back to
        // itself or to the root ends there.
        if (seen.insert(e.inodeAddress).second)
          pending.push_back(e);
      } else if (e.kind == volume::Kind::Symlink) {
        summary.failures += v.linkTarget(e, "/") ? 0 : 1;
      } else {
        summary.failures += v.runs(e, "/") ? 0 : 1;
      }
    }
  }
}

} // namespace

Summary walk(const std::uint8_t *data, std::size_t size) {
  MemorySource source(data, size);
  Summary summary;
  (void)volume::probeQnx6(source, 0);
  walkSnapshot(source, volume::Snapshot::Active, summary);
  walkSnapshot(source, volume::Snapshot::Previous, summary);
  return summary;
}

} // namespace qnx6walk
