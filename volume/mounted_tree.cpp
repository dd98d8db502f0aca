#include "volume/mounted_tree.h"

#include "qnx4/names.h"
#include "volume/qnx4_tree.h"
#include "volume/volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace volume {

namespace {

constexpr std::uint64_t kBlock = qnx4::kBlockSize;
// Where the root's own inode entry lies: block 2, slot 0.
constexpr std::uint64_t kRootPlace = 2 * qnx4::kSlotsPerBlock;

// The name the mount shows (in UTF-8, apart from its siblings); empty when
// the entry cannot be shown by name.
std::string shownName(const qnx4::DirNode &node) {
  std::string name = qnx4::hostName(node);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return {};
  return name;
}

} // namespace

template <typename T> T *MountedTree::Cache<T>::find(std::uint64_t id) {
  for (auto it = items.begin(); it != items.end(); ++it)
    if (it->first == id) {
      items.splice(items.end(), items, it);
      return items.back().second.get();
    }
  return nullptr;
}

MountedTree::MountedTree(QNXReader &reader, const qnx4::InodeEntry &rootEntry) : m_reader(reader) {
  Known root;
  root.entry = rootEntry;
  root.parent = kRootId;
  // Never forgotten.
  root.lookups = 1;
  m_known.emplace(kRootId, root);
}

std::uint64_t MountedTree::idOf(const qnx4::DirNode &node) {
  const std::uint64_t place =
      std::uint64_t{node.inodeBlock} * qnx4::kSlotsPerBlock + node.inodeIndex;
  return place == kRootPlace ? kRootId : place;
}

std::uint64_t MountedTree::inodeNumber(std::uint64_t id) { return id == kRootId ? kRootPlace : id; }

const qnx4::InodeEntry *MountedTree::entry(std::uint64_t id) const {
  auto it = m_known.find(id);
  return it == m_known.end() ? nullptr : &it->second.entry;
}

std::uint64_t MountedTree::parentOf(std::uint64_t id) const {
  auto it = m_known.find(id);
  return it == m_known.end() ? kRootId : it->second.parent;
}

int MountedTree::lookup(std::uint64_t parent, const std::string &name, std::uint64_t &id,
                        qnx4::InodeEntry &entry) {
  Directory *dir = directory(parent);
  if (dir == nullptr)
    return ENOENT;
  if (dir->error != 0)
    return dir->error;
  auto it = dir->byName.find(name);
  if (it == dir->byName.end())
    return ENOENT;
  const Listed &found = dir->entries[it->second];
  // A mode the kernel cannot take, or an entry without a place, is damage.
  if (qnx4::kindOf(found.entry) == qnx4::FileKind::Other || found.id == 0)
    return EIO;
  id = found.id;
  entry = found.entry;
  Known &known = m_known[id];
  if (known.lookups == 0) {
    known.entry = found.entry;
    known.parent = parent;
  }
  ++known.lookups;
  return 0;
}

void MountedTree::forget(std::uint64_t id, std::uint64_t count) {
  if (id == kRootId)
    return;
  auto it = m_known.find(id);
  if (it == m_known.end())
    return;
  if (it->second.lookups <= count)
    m_known.erase(it);
  else
    it->second.lookups -= count;
}

MountedTree::Directory *MountedTree::directory(std::uint64_t id) {
  if (Directory *hit = m_directories.find(id))
    return hit;
  const qnx4::InodeEntry *known = entry(id);
  if (known == nullptr || qnx4::kindOf(*known) != qnx4::FileKind::Directory)
    return nullptr;
  auto dir = std::make_unique<Directory>();
  qnx4::DirNode node;
  node.entry = *known;
  // Refused at the first run another directory holds, before it is read.
  RunSet runs(m_claimants.count(id) != 0 ? nullptr : &m_claims);
  m_reader.setWalkClaims(&runs);
  const Loaded loaded = loadDirectory(m_reader, &node);
  m_reader.setWalkClaims(nullptr);
  if (!isLoaded(loaded) || !claim(id, runs)) {
    dir->error = EIO;
  } else {
    for (qnx4::DirNode *child = node.firstChild; child != nullptr; child = child->next) {
      std::string name = shownName(*child);
      if (name.empty())
        continue;
      const std::size_t index = dir->entries.size();
      // The first of two entries of one name is the one found.
      if (!dir->byName.emplace(name, index).second)
        continue;
      dir->entries.push_back({std::move(name), idOf(*child), child->entry});
    }
  }
  const std::size_t weight = dir->entries.size() + 1;
  m_directories.weight += weight;
  m_directories.items.emplace_back(id, std::move(dir));
  while (m_directories.items.size() > 1 && (m_directories.items.size() > kMaxDirectories ||
                                            m_directories.weight > kMaxListedEntries)) {
    m_directories.weight -= m_directories.items.front().second->entries.size() + 1;
    m_directories.items.pop_front();
  }
  return m_directories.items.back().second.get();
}

bool MountedTree::claim(std::uint64_t id, const RunSet &runs) {
  if (m_claimants.count(id) != 0)
    return true;
  try {
    if (!m_claims.claimAll(runs))
      return false;
    m_claimants.insert(id);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

int MountedTree::list(std::uint64_t dir, const std::vector<Listed> *&entries) {
  Directory *found = directory(dir);
  if (found == nullptr)
    return ENOTDIR;
  if (found->error != 0)
    return found->error;
  entries = &found->entries;
  return 0;
}

// Collects a file's runs as the extent walk hands them over.
class MountedTree::MapBuilder final : public RunSink {
public:
  explicit MapBuilder(std::vector<Run> &runs) : m_runs(runs) {}
  int take(std::uint32_t first, std::uint32_t count, bool listed, std::uint64_t before) override {
    if (!m_runs.empty() && m_runs.back().fileBlock + m_runs.back().count == before &&
        std::uint64_t{m_runs.back().first} + m_runs.back().count == first &&
        std::uint64_t{m_runs.back().count} + count <= UINT32_MAX) {
      m_runs.back().count += count;
      return 0;
    }
    try {
      m_runs.push_back({before, first, count});
    } catch (const std::bad_alloc &) {
      return failureCode(listed);
    }
    return 0;
  }
  int flush() override { return 0; }

private:
  std::vector<Run> &m_runs;
};

MountedTree::BlockMap *MountedTree::blockMap(std::uint64_t id) {
  if (BlockMap *hit = m_maps.find(id))
    return hit;
  const qnx4::InodeEntry *known = entry(id);
  if (known == nullptr)
    return nullptr;
  auto map = std::make_unique<BlockMap>();
  qnx4::DirNode node;
  node.entry = *known;
  MapBuilder builder(map->runs);
  if (m_reader.walkFileExtents(&node, builder) < 0) {
    map->error = EIO;
    map->runs.clear();
  }
  map->runs.shrink_to_fit();
  const std::size_t weight = map->runs.size() + 1;
  m_maps.weight += weight;
  m_maps.items.emplace_back(id, std::move(map));
  while (m_maps.items.size() > 1 &&
         (m_maps.items.size() > kMaxMaps || m_maps.weight > kMaxMappedRuns)) {
    m_maps.weight -= m_maps.items.front().second->runs.size() + 1;
    m_maps.items.pop_front();
  }
  return m_maps.items.back().second.get();
}

int MountedTree::prepare(std::uint64_t id) {
  const qnx4::InodeEntry *known = entry(id);
  if (known == nullptr)
    return ENOENT;
  if (qnx4::kindOf(*known) != qnx4::FileKind::File)
    return EINVAL;
  BlockMap *map = blockMap(id);
  return map == nullptr ? ENOENT : map->error;
}

int MountedTree::read(std::uint64_t id, std::uint64_t offset, std::size_t size, const char *&data,
                      std::size_t &got) {
  got = 0;
  data = nullptr;
  const qnx4::InodeEntry *known = entry(id);
  if (known == nullptr)
    return ENOENT;
  if (offset >= known->size || size == 0)
    return 0;
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, known->size - offset));
  BlockMap *map = blockMap(id);
  if (map == nullptr)
    return ENOENT;
  if (map->error != 0)
    return map->error;
  std::uint64_t block = offset / kBlock;
  const std::uint64_t end = (offset + size + kBlock - 1) / kBlock;
  try {
    m_scratch.resize(static_cast<std::size_t>((end - block) * kBlock));
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  // The run holding the first block wanted: the last one starting at or before it.
  auto run = std::upper_bound(map->runs.begin(), map->runs.end(), block,
                              [](std::uint64_t b, const Run &r) { return b < r.fileBlock; });
  if (run == map->runs.begin())
    return EIO;
  --run;
  std::uint8_t *to = m_scratch.data();
  while (block < end) {
    // The walk has checked that the runs cover the size.
    if (run == map->runs.end() || block < run->fileBlock || block >= run->fileBlock + run->count)
      return EIO;
    const std::uint64_t inRun = block - run->fileBlock;
    const std::uint64_t count = std::min<std::uint64_t>(run->count - inRun, end - block);
    SetLastError(ERROR_SUCCESS);
    if (!m_reader.readBlocks(to, static_cast<std::int32_t>(run->first + inRun),
                             static_cast<std::int32_t>(count)))
      return EIO;
    to += count * kBlock;
    block += count;
    ++run;
  }
  // The blocks went straight to where the reply is sent from.
  data = reinterpret_cast<const char *>(m_scratch.data() + offset % kBlock);
  got = size;
  return 0;
}

int MountedTree::readLink(std::uint64_t id, std::string &target) {
  const qnx4::InodeEntry *known = entry(id);
  if (known == nullptr)
    return ENOENT;
  if (qnx4::kindOf(*known) != qnx4::FileKind::Symlink)
    return EINVAL;
  qnx4::DirNode node;
  node.entry = *known;
  if (known->size == 0 || known->size > kMaxLinkTarget)
    return EIO;
  target.clear();
  StringTarget bytes(target);
  if (m_reader.extractFile(&node, bytes, nullptr) < 0 || target.find('\0') != std::string::npos)
    return EIO;
  return 0;
}

std::uint64_t MountedTree::filesystemBlocks() {
  const std::vector<Listed> *entries = nullptr;
  if (list(kRootId, entries) != 0)
    return 0;
  for (const Listed &listed : *entries)
    if (listed.name == ".bitmap")
      return std::uint64_t{listed.entry.size} * 8;
  return 0;
}

} // namespace volume
