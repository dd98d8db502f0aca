// What a mount shows of a volume, apart from the FUSE calls: entries known
// by the place of their inode, directory listings and block maps of files,
// a few of each kept. Every call is safe from several threads at once, and
// none waits for another's work on the volume but a second load of the same
// directory, which waits for the first. Errors are errno values.
#pragma once

#include "volume/byte_source.h"
#include "volume/volume.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace volume {

class MountedTree {
public:
  // The root's number in the kernel's terms.
  static constexpr std::uint64_t kRootId = 1;

  // The tree of volume, whose data lie in source (the source it was opened
  // on, the volume at byte offset of it).
  MountedTree(Volume &volume, ByteSource &source, std::uint64_t offset);

  // The folder removed, recoverable files are shown under, with the folders
  // they were removed from.
  static constexpr const char *kDeletedFolder = ".deleted";
  // Walks the volume for removed files whose blocks are all free and shows
  // them under kDeletedFolder; before any other call. Errors are errno values.
  int showRemoved();

  // Shown by its entry's display name.
  struct Listed {
    std::uint64_t id = 0;
    Entry entry;
  };
  struct Directory {
    int error = 0;
    std::vector<Listed> entries;
    // Into the entries' own names, which stay where they are.
    std::unordered_map<std::string_view, std::size_t> byName;
  };

  // The entry of an id handed out by lookup (or the root's); false for others.
  bool entry(std::uint64_t id, Entry &out) const;
  // The number stat shows: the place of the inode, so that every name of a
  // hard-linked file shows the same one.
  std::uint64_t inodeNumber(std::uint64_t id) const;
  // The parent directory an id was first found in (the root for the root).
  std::uint64_t parentOf(std::uint64_t id) const;

  // name in directory parent; each success counts as a lookup the kernel
  // will forget.
  int lookup(std::uint64_t parent, const std::string &name, std::uint64_t &id, Entry &entry);
  // The same for an entry of parent's listing in hand (readdirplus).
  int lookup(std::uint64_t parent, const Listed &found);
  // Loads, if they are not kept already, the listings of directory id
  // (found by name in parent) and of the next kReadAhead directories after
  // it in parent's listing: a walk enters them next. For a thread whose
  // reply is out, so that the load is off the walk's way.
  void readAhead(std::uint64_t parent, const std::string &name);
  void forget(std::uint64_t id, std::uint64_t count);

  // The entries of a directory in their on-disk order, "." and ".." left
  // out; dir holds them for as long as the caller keeps it.
  int list(std::uint64_t id, std::shared_ptr<const Directory> &dir);

  // Checks a regular file's extents and keeps its block map for reads.
  int prepare(std::uint64_t id);

  // Where up to size bytes of a file at offset lie in the source, in file
  // order; got says how many bytes the pieces hold (fewer at the end).
  struct Piece {
    std::uint64_t at = 0; // byte of the source
    std::size_t length = 0;
  };
  int locate(std::uint64_t id, std::uint64_t offset, std::size_t size, std::vector<Piece> &pieces,
             std::size_t &got);
  // The pieces' bytes into buffer, one after another, through the source.
  int readPieces(const std::vector<Piece> &pieces, char *buffer);

  int readLink(std::uint64_t id, std::string &target);

  // Blocks the volume's bitmap covers; 0 when it cannot be read.
  std::uint64_t filesystemBlocks();

  // Cache sizes: directories and block maps kept, and the most entries and
  // runs they hold together before older ones go.
  static constexpr std::size_t kMaxDirectories = 64;
  static constexpr std::size_t kReadAhead = 4;
  static constexpr std::size_t kMaxListedEntries = 1 << 20;
  static constexpr std::size_t kMaxMaps = 32;
  static constexpr std::size_t kMaxMappedRuns = 1 << 21;

private:
  struct Known {
    Entry entry;
    std::uint64_t inode = 0;
    std::uint64_t parent = kRootId;
    std::uint64_t lookups = 0;
  };
  struct MapRun {
    std::uint64_t fileBlock; // blocks of the file ahead of this run
    std::uint64_t first;
    std::uint64_t count;
  };
  struct BlockMap {
    int error = 0;
    std::vector<MapRun> runs;
  };

  // Least recently used first; a hit moves to the back. Its caller holds
  // the lock that guards it.
  template <typename T> class Cache {
  public:
    std::shared_ptr<const T> find(std::uint64_t id);
    // Keeps item, weighing weight, and lets the oldest go past the bounds
    // into gone, for the caller to free once it has let the lock go.
    void keep(std::uint64_t id, std::shared_ptr<const T> item, std::size_t weight,
              std::size_t maxItems, std::size_t maxWeight,
              std::vector<std::shared_ptr<const T>> &gone);

  private:
    struct Item {
      std::uint64_t id;
      std::shared_ptr<const T> value;
      std::size_t weight;
    };
    std::list<Item> m_items;
    std::unordered_map<std::uint64_t, typename std::list<Item>::iterator> m_index;
    std::size_t m_weight = 0;
  };

  // The listing of id, loaded when it is not kept; known is id's entry when
  // the caller has it in hand (one not looked up yet).
  std::shared_ptr<const Directory> directory(std::uint64_t id, const Entry *known = nullptr);
  std::shared_ptr<const Directory> loadDirectory(std::uint64_t id, const Entry *known,
                                                 bool claimed);
  // Whether id's listing is kept or being loaded.
  bool listedOrLoading(std::uint64_t id);
  std::shared_ptr<const BlockMap> blockMap(std::uint64_t id);
  std::uint64_t idOf(const Entry &entry) const;
  std::shared_ptr<const Directory> removedDirectory(std::uint64_t id) const;

  // Ids of what kDeletedFolder shows, apart from every inode's place.
  static constexpr std::uint64_t kRemovedIds = std::uint64_t{1} << 63;

  // The volume's calls one at a time, for a volume that cannot take them
  // at once; unlocked for one that can.
  std::unique_lock<std::mutex> volumeTurn();

  Volume &m_volume;
  ByteSource &m_source;
  std::uint64_t m_offset;
  std::mutex m_volumeLock;
  std::uint64_t m_rootInode = 0;

  // Set up before the mount serves, read only after.
  std::unordered_map<std::uint64_t, std::shared_ptr<Directory>> m_removed;
  Entry m_deletedEntry;

  mutable std::mutex m_knownLock;
  std::unordered_map<std::uint64_t, Known> m_known;

  std::mutex m_directoryLock;
  std::condition_variable m_directoryLoaded;
  Cache<Directory> m_directories;
  std::unordered_set<std::uint64_t> m_loading;
  // Directories whose blocks are in m_claims: read again (after leaving the
  // cache), they keep their first claim. A refused directory claims
  // nothing, so both stay within the source's size.
  std::unordered_set<std::uint64_t> m_claimants;
  Claims m_claims;

  std::mutex m_mapLock;
  Cache<BlockMap> m_maps;

  // The source's own reads are not safe from two threads.
  std::mutex m_sourceLock;

  std::mutex m_sizeLock;
  bool m_sizeKnown = false;
  std::uint64_t m_filesystemBlocks = 0;
};

} // namespace volume
