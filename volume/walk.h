// Bounds on walking a directory tree read from a possibly hostile image.
#pragma once

#include "volume/volume.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class QNXReader;
class RunSet;
namespace qnx4 {
struct DirNode;
}

namespace volume {

// Deeper than any QNX4 path can reach (a path holds at most 255 bytes).
constexpr std::size_t kMaxDepth = 256;

class WalkGuard {
public:
  WalkGuard();
  ~WalkGuard();
  WalkGuard(const WalkGuard &) = delete;
  WalkGuard &operator=(const WalkGuard &) = delete;

  // Starts a new walk over reader's source: from here on every directory it
  // reads claims its blocks, and one whose blocks were claimed before is not
  // read. In a sound filesystem no block belongs to two directories, and so
  // a walk's work and memory stay within a few times the source's size.
  void start(QNXReader &reader);
  // The same over a volume, which claims the blocks if its format can.
  void start(Volume &volume);
  void stop();

  // Whether dir may be entered; when not, why says so. A directory is known
  // by its first block: one already on the current path is a cycle, one met
  // elsewhere in the walk (no real QNX4 tree links a directory twice) would
  // make the walk grow without bound, so each is entered once.
  bool enter(const qnx4::DirNode *dir, std::string &why);
  // The same for a volume's entry, known by its walk key.
  bool enter(const Entry &dir, std::string &why);
  void leave();

private:
  bool enterKey(std::uint64_t key, std::string &why);

  QNXReader *m_pReader = nullptr;
  Volume *m_pVolume = nullptr;
  std::unique_ptr<RunSet> m_claims;
  std::vector<std::uint64_t> m_path;
  std::unordered_set<std::uint64_t> m_seen;
};

} // namespace volume
