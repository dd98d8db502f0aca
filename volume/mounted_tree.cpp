/*
 * Serves a volume to a mount by number: names become ids, ids become listings, link targets and
 * places in the source. lookup() finds a name in its parent's listing and records the entry in
 * m_known, from which later calls on that id work until forget() drops it. File data takes two
 * steps: locate() turns a byte range into pieces of the source, and readPieces() copies them.
 * Listings and block maps are cached, each cache under its own lock. m_removed is read without a
 * lock, so showRemoved() must finish before other threads call in.
 */
#include "volume/mounted_tree.h"

#include "platform/test_seam.h"
#include "volume/entry_walk.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>

namespace volume {

namespace {

int errnoOf(const Failure &failure) { return failure.kind == FailureKind::Memory ? ENOMEM : EIO; }

// The name the mount shows; empty when the entry cannot be shown by name.
bool showable(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

} // namespace

// A hit moves the item to the back of the list, which makes the front the least recently used.
// Even a find therefore changes the cache and needs the caller's lock. The splice leaves the
// iterators in m_index valid.
template <typename T> std::shared_ptr<const T> MountedTree::Cache<T>::find(std::uint64_t id) {
  auto it = m_index.find(id);
  if (it == m_index.end())
    return nullptr;
  m_items.splice(m_items.end(), m_items, it->second);
  return it->second->value;
}

// Puts the item in as the newest, in place of an older one with its id, then drops items from the
// front until both limits hold. Values that leave go to gone, so that the caller can free them
// after unlocking.
template <typename T>
void MountedTree::Cache<T>::keep(std::uint64_t id, std::shared_ptr<const T> item,
                                 std::size_t weight, std::size_t maxItems, std::size_t maxWeight,
                                 std::vector<std::shared_ptr<const T>> &gone) {
  if (auto it = m_index.find(id); it != m_index.end()) {
    // First, so that a failed push leaves the cache as it was.
    gone.push_back(std::move(it->second->value));
    m_weight -= it->second->weight;
    m_items.erase(it->second);
    m_index.erase(it);
  }
  m_items.push_back({id, std::move(item), weight});
  m_index[id] = std::prev(m_items.end());
  m_weight += weight;
  // The newest item stays even when it is too heavy alone: with a maxWeight of 100, an item of 150
  // drives out all the others and is kept.
  while (m_items.size() > 1 && (m_items.size() > maxItems || m_weight > maxWeight)) {
    gone.push_back(std::move(m_items.front().value));
    m_weight -= m_items.front().weight;
    m_index.erase(m_items.front().id);
    m_items.pop_front();
  }
}

MountedTree::MountedTree(Volume &volume, ByteSource &source, std::uint64_t offset)
    : m_volume(volume), m_source(source), m_offset(offset),
      m_rootInode(volume.root().inodeAddress) {
  // The root is known from the start and is its own parent. Its count above zero also keeps
  // lookup() from overwriting this record when an entry leads back to the root.
  Known root;
  root.entry = volume.root();
  root.inode = m_rootInode;
  root.parent = kRootId;
  // Never forgotten.
  root.lookups = 1;
  m_known.emplace(kRootId, std::move(root));
}

// Holds the volume for one thread at a time, or returns a lock that owns nothing when the volume
// allows concurrent use. The caller must keep the returned lock for as long as it uses the volume.
std::unique_lock<std::mutex> MountedTree::volumeTurn() {
  if (m_volume.concurrent())
    return {};
  return std::unique_lock(m_volumeLock);
}

// Builds a tree of the removed files whose recovery is Free, in folders named after their old
// paths. It lives wholly in m_removed, under ids from kRemovedIds up, and loadDirectory() hangs it
// into the root's listing.
int MountedTree::showRemoved() {
  WalkOptions options;
  options.removed = true;
  auto walked = walkEntries(m_volume, options);
  if (!walked)
    return errnoOf(walked.failure());
  try {
    std::uint64_t next = kRemovedIds;
    std::unordered_map<std::string, std::uint64_t> folders;
    m_deletedEntry = m_volume.root();
    m_deletedEntry.displayName = kDeletedFolder;
    m_deletedEntry.kind = Kind::Directory;
    // Read-only, as the mount is.
    m_deletedEntry.mode = 040555;
    m_deletedEntry.links = 2;
    m_deletedEntry.size = 0;
    m_deletedEntry.inodeAddress = 0;
    // The first id given out, so the top folder is kRemovedIds itself, the id under which
    // loadDirectory() lists it.
    const std::uint64_t top = next++;
    m_removed[top] = std::make_shared<Directory>();
    folders["/"] = top;
    // The folder at path under kDeletedFolder, made with those above it.
    std::function<std::uint64_t(const std::string &)> folderOf = [&](const std::string &path) {
      // The recursion ends at "/", entered above. For "/a/b" it makes "/a" under the top folder
      // first, then "/a/b" under that.
      if (auto it = folders.find(path); it != folders.end())
        return it->second;
      const std::size_t slash = path.rfind('/');
      const std::uint64_t parent = folderOf(slash == 0 ? "/" : path.substr(0, slash));
      const std::uint64_t id = next++;
      Entry folder = m_deletedEntry;
      folder.displayName = path.substr(slash + 1);
      m_removed[id] = std::make_shared<Directory>();
      m_removed[parent]->entries.push_back({id, std::move(folder)});
      folders[path] = id;
      return id;
    };
    for (WalkedEntry &w : walked->entries) {
      // Removed directories are passed over too: a folder appears only when a file kept here lies
      // below it.
      if (!w.entry.removed || w.entry.recovery != Recovery::Free || w.entry.kind != Kind::File)
        continue;
      const std::size_t slash = w.path.rfind('/');
      const std::string name = w.path.substr(slash + 1);
      if (slash == std::string::npos || !showable(name))
        continue;
      const std::uint64_t parent = folderOf(slash == 0 ? "/" : w.path.substr(0, slash));
      w.entry.displayName = name;
      m_removed[parent]->entries.push_back({next++, std::move(w.entry)});
    }
    for (auto &[id, dir] : m_removed) {
      // A name that repeats in a folder (a folder and a file, or two removed
      // files) is told apart by each removed file's address.
      std::unordered_map<std::string, std::size_t> uses;
      // Counted before any renaming. Two files "x" with the ids 12 and 15 become "x@12" and
      // "x@15", while a folder "x" keeps its name.
      for (const Listed &listed : dir->entries)
        ++uses[listed.entry.displayName];
      for (Listed &listed : dir->entries)
        if (uses[listed.entry.displayName] > 1 && listed.entry.kind == Kind::File)
          listed.entry.displayName += "@" + listed.entry.id;
      // Filled only now, because byName points into the entries' names: adding entries could move
      // them, and renaming changes their text.
      for (std::size_t i = 0; i < dir->entries.size(); ++i)
        dir->byName.emplace(dir->entries[i].entry.displayName, i);
    }
  } catch (const std::bad_alloc &) {
    // Leaves nothing half built, as a m_removed that is not empty would show up in the root's
    // listing.
    m_removed.clear();
    return ENOMEM;
  }
  return 0;
}

std::shared_ptr<const MountedTree::Directory>
MountedTree::removedDirectory(std::uint64_t id) const {
  auto it = m_removed.find(id);
  return it == m_removed.end() ? nullptr : it->second;
}

// The root is tested first, so its own address gives kRootId however small it is. An id of 0 marks
// an entry that is listed but that lookup() refuses with EIO.
std::uint64_t MountedTree::idOf(const Entry &entry) const {
  if (entry.inodeAddress == m_rootInode)
    return kRootId;
  // No place, or one that would pass for the root's number: no id.
  return entry.inodeAddress <= kRootId ? 0 : entry.inodeAddress;
}

// Copies the entry out under the lock, so the caller's copy stays good if the id is forgotten
// meanwhile.
bool MountedTree::entry(std::uint64_t id, Entry &out) const {
  std::lock_guard guard(m_knownLock);
  auto it = m_known.find(id);
  if (it == m_known.end())
    return false;
  out = it->second.entry;
  return true;
}

std::uint64_t MountedTree::inodeNumber(std::uint64_t id) const {
  return id == kRootId ? m_rootInode : id;
}

// For an entry with several names this is the parent of the lookup that recorded it. An unknown id
// gives the root.
std::uint64_t MountedTree::parentOf(std::uint64_t id) const {
  std::lock_guard guard(m_knownLock);
  auto it = m_known.find(id);
  return it == m_known.end() ? kRootId : it->second.parent;
}

int MountedTree::lookup(std::uint64_t parent, const std::string &name, std::uint64_t &id,
                        Entry &entry) {
  // Holding dir keeps the listing, and found in it, alive even if the cache drops it meanwhile. id
  // and entry are set only once the lookup has been counted.
  std::shared_ptr<const Directory> dir = directory(parent);
  if (dir == nullptr)
    return ENOENT;
  if (dir->error != 0)
    return dir->error;
  auto it = dir->byName.find(std::string_view(name));
  if (it == dir->byName.end())
    return ENOENT;
  const Listed &found = dir->entries[it->second];
  if (int error = lookup(parent, found); error != 0)
    return error;
  id = found.id;
  entry = found.entry;
  return 0;
}

// Counts one more reference to the entry, which a later forget() must give back. A caller that
// already holds the Listed from a listing needs no search by name.
int MountedTree::lookup(std::uint64_t parent, const Listed &found) {
  // A mode the kernel cannot take, or an entry without a place, is damage.
  if (found.entry.kind == Kind::Other || found.id == 0)
    return EIO;
  const std::uint64_t id = found.id;
  std::lock_guard guard(m_knownLock);
  try {
    Known &known = m_known[id];
    // Only the first lookup sets the entry and its parent. Another through a second name just
    // raises the count.
    if (known.lookups == 0) {
      known.entry = found.entry;
      known.inode = found.id;
      known.parent = parent;
    }
    ++known.lookups;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  return 0;
}

void MountedTree::forget(std::uint64_t id, std::uint64_t count) {
  if (id == kRootId)
    return;
  std::lock_guard guard(m_knownLock);
  auto it = m_known.find(id);
  if (it == m_known.end())
    return;
  // With 3 lookups held, forgetting 2 leaves 1 and forgetting 3 drops the record. A count that is
  // too large drops it as well, instead of wrapping below zero.
  if (it->second.lookups <= count)
    m_known.erase(it);
  else
    it->second.lookups -= count;
}

// Loads the listings of the named directory and of those after it in the parent's listing, which a
// walk in listing order asks for next. Errors are not reported; they stay in the listings
// themselves.
void MountedTree::readAhead(std::uint64_t parent, const std::string &name) {
  // Removed folders are already in memory.
  if (parent >= kRemovedIds)
    return;
  std::shared_ptr<const Directory> dir;
  {
    // Only a parent kept: a load of it here would be one nobody asked for.
    std::lock_guard guard(m_directoryLock);
    dir = m_directories.find(parent);
  }
  if (dir == nullptr || dir->error != 0)
    return;
  auto it = dir->byName.find(std::string_view(name));
  if (it == dir->byName.end())
    return;
  std::size_t ahead = 0;
  // Up to kReadAhead directories beyond the first: were it 2, the loop would take three. Those
  // already listed count too, so the window does not slide on past them.
  for (std::size_t i = it->second; i < dir->entries.size() && ahead <= kReadAhead; ++i) {
    const Listed &listed = dir->entries[i];
    if (listed.entry.kind != Kind::Directory || listed.id == 0 || listed.id >= kRemovedIds)
      continue;
    ++ahead;
    // Skips a directory that another thread is loading, where directory() would wait. The entry is
    // passed along because the child may not have been looked up, and so may be missing from
    // m_known.
    if (!listedOrLoading(listed.id))
      directory(listed.id, &listed.entry);
  }
}

bool MountedTree::listedOrLoading(std::uint64_t id) {
  std::lock_guard guard(m_directoryLock);
  return m_loading.count(id) != 0 || m_directories.find(id) != nullptr;
}

// Gives the listing from the cache or loads it, with one thread loading an id while others that
// want it wait. Null means the id is unknown or no directory, or that memory ran out before
// loading; other failures are in the listing's error.
std::shared_ptr<const MountedTree::Directory> MountedTree::directory(std::uint64_t id,
                                                                     const Entry *known) {
  if (id >= kRemovedIds)
    return removedDirectory(id);
  bool claimed = false;
  {
    std::unique_lock guard(m_directoryLock);
    // After each wake the cache is searched again. If the load ended without a kept listing, one
    // of the waiting threads takes it over.
    for (;;) {
      if (auto hit = m_directories.find(id))
        return hit;
      if (m_loading.count(id) == 0)
        break;
      m_directoryLoaded.wait(guard);
    }
    try {
      m_loading.insert(id);
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
    claimed = m_claimants.count(id) != 0;
  }
  // Runs without m_directoryLock, so other directories can be served during the read. The id in
  // m_loading keeps a second load of this one out.
  std::shared_ptr<const Directory> loaded = loadDirectory(id, known, claimed);
  // Listings that leave the cache are freed here, not under the lock that
  // every lookup takes.
  std::vector<std::shared_ptr<const Directory>> gone;
  // Declared after gone, so it is destroyed first and the lock is released before the listings are
  // freed.
  std::lock_guard guard(m_directoryLock);
  // Done before the test for null, or waiting threads would sleep on after a failed load. They
  // cannot look until this lock is released, by which time the listing is in the cache if it could
  // be kept.
  m_loading.erase(id);
  m_directoryLoaded.notify_all();
  if (loaded == nullptr)
    return nullptr;
  try {
    // Kept apart from the cache, so a directory that was evicted and is read again is listed
    // without claiming its blocks anew.
    if (loaded->error == 0)
      m_claimants.insert(id);
    gone.reserve(2);
    // The extra 1 gives even an empty or failed listing some weight.
    m_directories.keep(id, loaded, loaded->entries.size() + 1, kMaxDirectories, kMaxListedEntries,
                       gone);
  } catch (const std::bad_alloc &) {
    // Served once, then, without being kept.
  }
  return loaded;
}

std::shared_ptr<const MountedTree::Directory>
MountedTree::loadDirectory(std::uint64_t id, const Entry *known, bool claimed) {
  Entry dirEntry;
  if (known != nullptr)
    dirEntry = *known;
  else if (!entry(id, dirEntry))
    return nullptr;
  if (dirEntry.kind != Kind::Directory)
    return nullptr;
  platform::seam::reached("listing", dirEntry.displayName);
  try {
    auto dir = std::make_shared<Directory>();
    // A directory read before keeps the claim of its first read; any other
    // is refused at the first block another directory holds.
    std::unique_lock turn = volumeTurn();
    auto entries = claimed ? m_volume.list(dirEntry, dirEntry.displayName)
                           : m_volume.listClaiming(dirEntry, dirEntry.displayName, m_claims);
    // Released early, since the entries are now held here and the rest needs no access to the
    // volume.
    if (turn.owns_lock())
      turn.unlock();
    if (!entries) {
      dir->error = errnoOf(entries.failure());
      return dir;
    }
    // Reserved whole, so that no entry moves and the names byName points
    // into stay where they are.
    const bool withRemoved = id == kRootId && !m_removed.empty();
    dir->entries.reserve(entries->size() + (withRemoved ? 1 : 0));
    dir->byName.reserve(entries->size() + (withRemoved ? 1 : 0));
    if (withRemoved) {
      // Goes in first, so an entry of the volume with the same name is the one left out below.
      dir->entries.push_back({kRemovedIds, m_deletedEntry});
      dir->byName.emplace(dir->entries.back().entry.displayName, 0);
    }
    for (Entry &child : *entries) {
      if (!showable(child.displayName))
        continue;
      // Taken before the child is moved from.
      const std::uint64_t childId = idOf(child);
      dir->entries.push_back({childId, std::move(child)});
      // The first of two entries of one name is the one found.
      if (!dir->byName.emplace(dir->entries.back().entry.displayName, dir->entries.size() - 1)
               .second)
        dir->entries.pop_back();
    }
    return dir;
  } catch (const std::bad_alloc &) {
    auto failed = std::make_shared<Directory>();
    failed->error = ENOMEM;
    return failed;
  }
}

// dir is set on an error too, unless the id is unknown or no directory, which gives ENOTDIR.
int MountedTree::list(std::uint64_t id, std::shared_ptr<const Directory> &dir) {
  dir = directory(id);
  if (dir == nullptr)
    return ENOTDIR;
  return dir->error;
}

// Gives the file's runs with the file block at which each starts, from the cache or read anew.
// Null means an unknown id; a failed read is told by the map's error.
std::shared_ptr<const MountedTree::BlockMap> MountedTree::blockMap(std::uint64_t id) {
  {
    std::lock_guard guard(m_mapLock);
    if (auto hit = m_maps.find(id))
      return hit;
  }
  Entry file;
  if (!entry(id, file))
    return nullptr;
  // Two threads may map one file at once; the later map replaces the
  // earlier, both the same.
  try {
    auto map = std::make_shared<BlockMap>();
    // The lambda ends the volume's turn as soon as the runs are read.
    auto runs = [&] {
      std::unique_lock turn = volumeTurn();
      return m_volume.runs(file, file.displayName);
    }();
    if (!runs) {
      map->error = errnoOf(runs.failure());
    } else {
      std::uint64_t before = 0;
      // Runs that follow each other on the volume become one. Runs of 4 blocks at 100, 2 at 104
      // and 3 at 200 give file block 0 at 100 for 6 blocks and file block 6 at 200 for 3. locate()
      // relies on this rising order of file blocks.
      for (const Run &run : *runs) {
        if (!map->runs.empty() && map->runs.back().first + map->runs.back().count == run.first)
          map->runs.back().count += run.count;
        else
          map->runs.push_back({before, run.first, run.count});
        before += run.count;
      }
      // The cache weighs a map by its runs, so spare capacity would go uncounted.
      map->runs.shrink_to_fit();
    }
    // Declared before the guard, so the maps that leave are freed after the unlock.
    std::vector<std::shared_ptr<const BlockMap>> gone;
    std::lock_guard guard(m_mapLock);
    m_maps.keep(id, map, map->runs.size() + 1, kMaxMaps, kMaxMappedRuns, gone);
    return map;
  } catch (const std::bad_alloc &) {
    auto failed = std::make_shared<BlockMap>();
    failed->error = ENOMEM;
    return failed;
  }
}

// Reads and caches the block map, so a file whose runs cannot be read fails here and not first in
// locate().
int MountedTree::prepare(std::uint64_t id) {
  Entry file;
  if (!entry(id, file))
    return ENOENT;
  if (file.kind != Kind::File)
    return EINVAL;
  std::shared_ptr<const BlockMap> map = blockMap(id);
  return map == nullptr ? ENOENT : map->error;
}

// Tells where in the source the wanted bytes lie, without reading them. got is the length after
// the cut at the file's end; on failure it stays 0, though pieces may hold a part.
int MountedTree::locate(std::uint64_t id, std::uint64_t offset, std::size_t size,
                        std::vector<Piece> &pieces, std::size_t &got) {
  pieces.clear();
  got = 0;
  Entry file;
  if (!entry(id, file))
    return ENOENT;
  // A read at or past the end succeeds with no bytes. This test also keeps the subtraction below
  // from wrapping.
  if (offset >= file.size || size == 0)
    return 0;
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, file.size - offset));
  std::shared_ptr<const BlockMap> map = blockMap(id);
  if (map == nullptr)
    return ENOENT;
  if (map->error != 0)
    return map->error;
  const std::uint64_t blockSize = m_volume.blockSize();
  // The run holding the first byte wanted: the last one starting at or before it.
  auto run =
      std::upper_bound(map->runs.begin(), map->runs.end(), offset / blockSize,
                       [](std::uint64_t block, const MapRun &r) { return block < r.fileBlock; });
  if (run == map->runs.begin())
    return EIO;
  --run;
  std::uint64_t at = offset;
  const std::uint64_t end = offset + size;
  try {
    // With blocks of 512 bytes and the map of 6 blocks at 100 and 3 at 200, 200 bytes from offset
    // 3000 begin in file block 5. The first run ends at 3072 and gives 72 bytes; the second gives
    // the other 128 from the start of block 200.
    while (at < end) {
      // The volume has checked that the runs cover the size.
      if (run == map->runs.end() || at / blockSize < run->fileBlock ||
          at / blockSize >= run->fileBlock + run->count)
        return EIO;
      const std::uint64_t runStart = run->fileBlock * blockSize;
      const std::uint64_t runEnd = runStart + run->count * blockSize;
      const std::uint64_t take = std::min(runEnd, end) - at;
      // m_offset is added because pieces count from the start of the source, while blockAddress()
      // knows only the volume.
      const std::uint64_t source = m_offset + m_volume.blockAddress(run->first) + (at - runStart);
      if (!pieces.empty() && pieces.back().at + pieces.back().length == source)
        pieces.back().length += static_cast<std::size_t>(take);
      else
        pieces.push_back({source, static_cast<std::size_t>(take)});
      at += take;
      ++run;
    }
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  got = size;
  return 0;
}

// Fills buffer with the pieces one after another, so it must have room for the sum of their
// lengths. The lock is held throughout, which lets one thread at a time use the source. A short
// read counts as an error.
int MountedTree::readPieces(const std::vector<Piece> &pieces, char *buffer) {
  std::lock_guard guard(m_sourceLock);
  for (const Piece &piece : pieces) {
    auto read = m_source.readAt(piece.at, buffer, piece.length);
    if (!read || *read != piece.length)
      return EIO;
    buffer += piece.length;
  }
  return 0;
}

int MountedTree::readLink(std::uint64_t id, std::string &target) {
  Entry link;
  if (!entry(id, link))
    return ENOENT;
  if (link.kind != Kind::Symlink)
    return EINVAL;
  auto read = [&] {
    std::unique_lock turn = volumeTurn();
    return m_volume.linkTarget(link, link.displayName);
  }();
  if (!read)
    return errnoOf(read.failure());
  // Such a target would be cut short wherever it is passed on as a C string.
  if (read->find('\0') != std::string::npos)
    return EIO;
  target = std::move(*read);
  return 0;
}

std::uint64_t MountedTree::filesystemBlocks() {
  std::lock_guard guard(m_sizeLock);
  // The bitmap is asked for once. If it cannot be read, the size is 0 and stays so for later
  // calls.
  if (!m_sizeKnown) {
    std::unique_lock turn = volumeTurn();
    auto bitmap = m_volume.bitmap();
    m_filesystemBlocks = bitmap ? bitmap->blocks : 0;
    m_sizeKnown = true;
  }
  return m_filesystemBlocks;
}

} // namespace volume
