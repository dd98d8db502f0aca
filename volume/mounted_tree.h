// What a mount shows of a source, apart from the FUSE calls: entries known
// by the place of their inode entry, directory listings and block maps of
// files, a few of each kept. Errors are errno values.
#pragma once

#include "qnx4/dir_node.h"
#include "qnx4/records.h"
#include "reader/qnx_reader.h"
#include "reader/run_set.h"
#include "reader/run_sink.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace volume {

class MountedTree {
public:
  // The root's number in the kernel's terms.
  static constexpr std::uint64_t kRootId = 1;

  // The tree of reader's open source, whose root entry is root.
  MountedTree(QNXReader &reader, const qnx4::InodeEntry &root);

  struct Listed {
    std::string name;
    std::uint64_t id = 0;
    qnx4::InodeEntry entry{};
  };

  // The entry of an id handed out by lookup (or the root's); null for others.
  const qnx4::InodeEntry *entry(std::uint64_t id) const;
  // The number stat shows: the place of the inode entry, so that every name
  // of a hard-linked file shows the same one.
  static std::uint64_t inodeNumber(std::uint64_t id);
  // The parent directory an id was first found in (the root for the root).
  std::uint64_t parentOf(std::uint64_t id) const;

  // name in directory parent; each success counts as a lookup the kernel
  // will forget.
  int lookup(std::uint64_t parent, const std::string &name, std::uint64_t &id,
             qnx4::InodeEntry &entry);
  void forget(std::uint64_t id, std::uint64_t count);

  // The entries of a directory in their on-disk order, "." and ".." left
  // out; the pointer holds until the next call on the tree.
  int list(std::uint64_t dir, const std::vector<Listed> *&entries);

  // Checks a regular file's extents and keeps its block map for reads.
  int prepare(std::uint64_t id);
  // Up to size bytes at offset: data points at them (in the tree's own
  // buffer, until the next read), got says how many.
  int read(std::uint64_t id, std::uint64_t offset, std::size_t size, const char *&data,
           std::size_t &got);
  int readLink(std::uint64_t id, std::string &target);

  // Blocks the bitmap covers; 0 when it cannot be found.
  std::uint64_t filesystemBlocks();

  // Cache sizes: directories and block maps kept, and the most entries and
  // runs they hold together before older ones go.
  static constexpr std::size_t kMaxDirectories = 64;
  static constexpr std::size_t kMaxListedEntries = 1 << 20;
  static constexpr std::size_t kMaxMaps = 32;
  static constexpr std::size_t kMaxMappedRuns = 1 << 21;

private:
  struct Known {
    qnx4::InodeEntry entry{};
    std::uint64_t parent = kRootId;
    std::uint64_t lookups = 0;
  };
  struct Directory {
    int error = 0;
    std::vector<Listed> entries;
    std::unordered_map<std::string, std::size_t> byName;
  };
  struct Run {
    std::uint64_t fileBlock; // blocks of the file ahead of this run
    std::uint32_t first;
    std::uint32_t count;
  };
  struct BlockMap {
    int error = 0;
    std::vector<Run> runs;
  };
  class MapBuilder;

  // Least recently used first; a hit moves to the back.
  template <typename T> struct Cache {
    std::list<std::pair<std::uint64_t, std::unique_ptr<T>>> items;
    std::size_t weight = 0;
    T *find(std::uint64_t id);
  };

  Directory *directory(std::uint64_t id);
  // Enters runs, the blocks of directory id as its load claimed them, in the
  // mount's claims; false when they meet another directory's (damage: a
  // client could walk the shared blocks without end). A directory read
  // again keeps the claim of its first read.
  bool claim(std::uint64_t id, const RunSet &runs);
  BlockMap *blockMap(std::uint64_t id);
  static std::uint64_t idOf(const qnx4::DirNode &node);

  QNXReader &m_reader;
  std::unordered_map<std::uint64_t, Known> m_known;
  Cache<Directory> m_directories;
  Cache<BlockMap> m_maps;
  // Runs of every directory listed so far, for the mount's whole life, and
  // the directories they belong to. A refused directory claims nothing, so
  // both stay within the source's size.
  RunSet m_claims;
  std::unordered_set<std::uint64_t> m_claimants;
  std::vector<std::uint8_t> m_scratch;
};

} // namespace volume
