#include "volume/qnx4_volume.h"

#include "qnx4/dir_node.h"
#include "qnx4/extent_walk.h"
#include "qnx4/names.h"
#include "qnx4/records.h"
#include "qnx4/removed.h"
#include "reader/extent_blocks.h"
#include "reader/qnx_reader.h"
#include "volume/qnx4_tree.h"

#include <cstring>
#include <new>

namespace volume {

Failure readerFailure(const std::string &path, std::vector<std::uint64_t> blocks,
                      const std::string &what) {
  FailureKind kind = FailureKind::Io;
  switch (GetLastError()) {
  case ERROR_FILE_CORRUPT:
    kind = FailureKind::Damage;
    break;
  case ERROR_NOT_ENOUGH_MEMORY:
    kind = FailureKind::Memory;
    break;
  case ERROR_NOT_SUPPORTED:
    kind = FailureKind::Unsupported;
    break;
  default:
    break;
  }
  Failure failure = lastError(kind, path, std::move(blocks));
  // Damage is what the reader found, not what the system said.
  failure.detail =
      kind == FailureKind::Damage || failure.detail.empty() ? what : what + ": " + failure.detail;
  return failure;
}

namespace {

Kind kindFrom(qnx4::FileKind kind) {
  switch (kind) {
  case qnx4::FileKind::File:
    return Kind::File;
  case qnx4::FileKind::Directory:
    return Kind::Directory;
  case qnx4::FileKind::Symlink:
    return Kind::Symlink;
  case qnx4::FileKind::Fifo:
    return Kind::Fifo;
  case qnx4::FileKind::CharDevice:
    return Kind::CharDevice;
  case qnx4::FileKind::BlockDevice:
    return Kind::BlockDevice;
  case qnx4::FileKind::Socket:
    return Kind::Socket;
  case qnx4::FileKind::Other:
    break;
  }
  return Kind::Other;
}

// What the reader needs of an entry to read it again.
struct Qnx4Entry final : NativeEntry {
  qnx4::InodeEntry inode{};
  char name[qnx4::kLinkNameLength + 1]{};
  std::uint32_t inodeBlock = 0;
  std::uint8_t inodeIndex = 0;
};

Entry entryOf(const qnx4::DirNode &node, std::uint64_t base) {
  auto native = std::make_shared<Qnx4Entry>();
  native->inode = node.entry;
  std::memcpy(native->name, node.name, sizeof native->name);
  native->inodeBlock = node.inodeBlock;
  native->inodeIndex = node.inodeIndex;
  Entry e;
  e.storedName = node.storedName;
  e.displayName = node.displayName;
  e.kind = kindFrom(qnx4::kindOf(node.entry));
  e.mode = node.entry.mode;
  e.uid = node.entry.uid;
  e.gid = node.entry.gid;
  e.links = node.entry.linkCount;
  // The fourth time, ftime, has no documented meaning: no creation time.
  e.times = {node.entry.modifyTime, node.entry.accessTime, node.entry.statusTime, 0};
  e.size = node.entry.size;
  e.inodeAddress = node.inodeBlock == 0 ? 0
                                        : base + qnx4::blockOffset(node.inodeBlock) +
                                              std::uint64_t{node.inodeIndex} * qnx4::kSlotSize;
  if (node.inodeBlock != 0)
    e.id = qnx4::slotAddress(node.inodeBlock, node.inodeIndex);
  e.native = std::move(native);
  return e;
}

// A removed entry: the name its slot keeps, the inode it names.
Entry removedEntryOf(const qnx4::InodeEntry &inode, const char *name, std::size_t nameLength,
                     std::uint32_t inodeBlock, std::uint32_t inodeIndex, std::uint64_t base) {
  qnx4::DirNode node;
  node.entry = inode;
  const std::size_t length = strnlen(name, nameLength);
  std::memcpy(node.name, name, length);
  node.name[length] = '\0';
  node.storedName.assign(name, length);
  node.displayName = qnx4::displayText(node.storedName);
  node.inodeBlock = inodeBlock;
  node.inodeIndex = static_cast<std::uint8_t>(inodeIndex);
  Entry e = entryOf(node, base);
  e.removed = true;
  e.recovery = Recovery::Free;
  return e;
}

// A node standing for entry, for the reader's calls.
void nodeOf(const Entry &entry, qnx4::DirNode &node) {
  const auto *native = dynamic_cast<const Qnx4Entry *>(entry.native.get());
  if (native == nullptr)
    return;
  node.entry = native->inode;
  std::memcpy(node.name, native->name, sizeof node.name);
  node.inodeBlock = native->inodeBlock;
  node.inodeIndex = native->inodeIndex;
  node.storedName = entry.storedName;
  node.displayName = entry.displayName;
}

class RunList final : public RunSink {
public:
  explicit RunList(std::vector<Run> &runs) : m_runs(runs) {}
  int take(std::uint32_t first, std::uint32_t count, bool, std::uint64_t) override {
    m_runs.push_back({first, count});
    return 0;
  }
  int flush() override { return 0; }

private:
  std::vector<Run> &m_runs;
};

class Qnx4Volume final : public Volume {
public:
  explicit Qnx4Volume(std::uint64_t base) : m_base(base) {}

  Status open(const std::string &path) {
    SetLastError(ERROR_SUCCESS);
    if (m_reader.openImageAt(path.c_str(), m_base / qnx4::kBlockSize) != 0)
      return readerFailure("", {}, "cannot open '" + path + "'");
    qnx4::DirNode root;
    SetLastError(ERROR_SUCCESS);
    if (m_reader.readRoot(&root) != 0)
      return readerFailure("/", {qnx4::kRootBlock}, "the root block cannot be read");
    if (std::strcmp(root.name, "/") != 0 ||
        qnx4::kindOf(root.entry.mode) != qnx4::FileKind::Directory)
      return Failure{FailureKind::Damage,
                     "/",
                     {qnx4::kRootBlock},
                     "no QNX4 filesystem: the root block holds no directory \"/\""};
    m_root = entryOf(root, m_base);
    return done();
  }

  const char *format() const override { return "QNX4"; }
  std::uint32_t blockSize() const override { return qnx4::kBlockSize; }
  const Entry &root() const override { return m_root; }

  Result<std::vector<Entry>> list(const Entry &dir, const std::string &path) override {
    qnx4::DirNode node;
    nodeOf(dir, node);
    const std::vector<std::uint64_t> blocks{node.entry.firstExtent.firstBlock};
    if (dir.kind != Kind::Directory)
      return Failure{FailureKind::Unsupported, path, {}, "not a directory"};
    SetLastError(ERROR_SUCCESS);
    qnx4::DirNode *chain = m_reader.readDirectory(&node);
    if (chain == nullptr) {
      if (m_reader.lastDirectoryLoad() == QNXReader::DirectoryLoad::Overlapping)
        return Failure{FailureKind::Refused, path, blocks,
                       "its blocks belong to a directory read before"};
      return readerFailure(path, blocks, "the directory cannot be read");
    }
    qnx4::appendChildren(&node, chain);
    try {
      std::vector<Entry> entries;
      const DotEntries own = ownDotEntries(&node);
      for (const qnx4::DirNode *child = node.firstChild; child != nullptr; child = child->next)
        if (!own.isOwn(child))
          entries.push_back(entryOf(*child, m_base));
      return entries;
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, blocks, "not enough memory for its entries"};
    }
  }

  Result<std::vector<Run>> runs(const Entry &file, const std::string &path) override {
    qnx4::DirNode node;
    nodeOf(file, node);
    if (file.kind != Kind::File && file.kind != Kind::Symlink)
      return Failure{FailureKind::Unsupported, path, {}, "it holds no data"};
    std::vector<Run> runs;
    RunList sink(runs);
    SetLastError(ERROR_SUCCESS);
    try {
      const int rc = m_reader.walkFileExtents(&node, sink);
      if (rc < 0)
        return readerFailure(path, {node.entry.firstExtent.firstBlock, node.entry.extentBlock},
                             "its extents cannot be walked (code " + std::to_string(rc) + ")");
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its runs"};
    }
    return runs;
  }

  Result<std::string> linkTarget(const Entry &link, const std::string &path) override {
    if (link.kind != Kind::Symlink)
      return Failure{FailureKind::Unsupported, path, {}, "not a symbolic link"};
    if (link.size == 0 || link.size > kMaxLinkTarget)
      return Failure{FailureKind::Damage,
                     path,
                     {},
                     std::string("the link's target is ") +
                         (link.size == 0 ? "empty" : "too long")};
    auto bytes = read(link, path, link.size);
    if (!bytes)
      return bytes.failure();
    return std::string(bytes->begin(), bytes->end());
  }

  Result<Bitmap> bitmap() override {
    auto entries = list(m_root, "/");
    if (!entries)
      return entries.failure();
    for (const Entry &e : *entries) {
      if (e.storedName != ".bitmap" || e.kind != Kind::File)
        continue;
      auto bytes = read(e, "/.bitmap", e.size);
      if (!bytes)
        return bytes.failure();
      Bitmap map;
      map.firstBlock = 1;
      map.blocks = std::uint64_t{bytes->size()} * 8;
      map.bits = std::move(*bytes);
      return map;
    }
    return Failure{FailureKind::Damage, "/.bitmap", {}, "the root holds no bitmap"};
  }

  Status readBlocks(std::uint64_t first, std::uint32_t count, std::uint8_t *out) override {
    if (first == 0 || count == 0 || first + count - 1 > INT32_MAX ||
        count > INT32_MAX / qnx4::kBlockSize)
      return Failure{FailureKind::Damage, "", {first}, "no such blocks"};
    SetLastError(ERROR_SUCCESS);
    if (!m_reader.readBlocks(out, static_cast<std::int32_t>(first),
                             static_cast<std::int32_t>(count)))
      return readerFailure("", {first}, "blocks cannot be read");
    return done();
  }

  Result<std::vector<Entry>> listRemoved(const Entry &dir, const std::string &path) override {
    const auto *native = dynamic_cast<const Qnx4Entry *>(dir.native.get());
    if (native == nullptr || dir.kind != Kind::Directory)
      return Failure{FailureKind::Unsupported, path, {}, "not a directory"};
    std::vector<Entry> found;
    TargetBlock target;
    auto visit = [&](std::uint32_t block, std::uint32_t index, const std::uint8_t *slot) -> Status {
      const qnx4::SlotReading reading = qnx4::readSlot(slot);
      if (reading == qnx4::SlotReading::RemovedInode) {
        found.push_back(removedEntryOf(qnx4::decodeInodeEntry(slot),
                                       reinterpret_cast<const char *>(slot), qnx4::kFileNameLength,
                                       block, index, m_base));
        return done();
      }
      const bool liveLink = reading == qnx4::SlotReading::Live && qnx4::isLinkSlot(slot);
      if (reading != qnx4::SlotReading::RemovedLink && !liveLink)
        return done();
      const qnx4::LinkEntry link = qnx4::decodeLinkEntry(slot);
      if (liveLink && (qnx4::fieldNameIs(link.linkName, qnx4::kLinkNameLength, ".") ||
                       qnx4::fieldNameIs(link.linkName, qnx4::kLinkNameLength, "..")))
        return done();
      qnx4::InodeEntry inode{};
      auto read = inodeAt(link.inodeBlock, link.inodeIndex, target, path, inode);
      if (!read)
        return read.failure();
      // Only an inode whose bytes make an entry; a live link counts only
      // when its inode was removed under it.
      if (!*read || !qnx4::makesAnEntry(inode) || (liveLink && !qnx4::isRemovedInode(inode)))
        return done();
      found.push_back(removedEntryOf(inode, link.linkName, qnx4::kLinkNameLength, link.inodeBlock,
                                     link.inodeIndex, m_base));
      return done();
    };
    try {
      if (Status walked = forEachSlot(native->inode, path, visit); !walked)
        return walked.failure();
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its removed entries"};
    }
    return found;
  }

  Result<std::vector<Entry>> pooledEntries() override {
    std::uint8_t rootBlock[qnx4::kBlockSize];
    SetLastError(ERROR_SUCCESS);
    if (!m_reader.readBlock(rootBlock, qnx4::kRootBlock))
      return readerFailure("/.inodes", {qnx4::kRootBlock}, "the root block cannot be read");
    const qnx4::InodeEntry inodes = qnx4::decodeRootBlock(rootBlock).inodes;
    std::vector<Entry> found;
    bool first = true;
    auto visit = [&](std::uint32_t block, std::uint32_t index, const std::uint8_t *slot) -> Status {
      // Slot 0 of the file is its mark, no inode.
      const bool mark = first;
      first = false;
      if (mark || qnx4::isEmptySlot(slot) || qnx4::isLinkSlot(slot))
        return done();
      const qnx4::InodeEntry inode = qnx4::decodeInodeEntry(slot);
      if (!qnx4::makesAnEntry(inode))
        return done();
      Entry e = removedEntryOf(inode, reinterpret_cast<const char *>(slot), qnx4::kFileNameLength,
                               block, index, m_base);
      e.removed = qnx4::isRemovedInode(inode);
      e.recovery = e.removed ? Recovery::Free : Recovery::Live;
      found.push_back(std::move(e));
      return done();
    };
    try {
      if (Status walked = forEachSlot(inodes, "/.inodes", visit); !walked)
        return walked.failure();
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, "/.inodes", {}, "not enough memory for its entries"};
    }
    return found;
  }

  Result<std::vector<Run>> recordRuns(const Entry &entry, const std::string &path) override {
    const auto *native = dynamic_cast<const Qnx4Entry *>(entry.native.get());
    if (native == nullptr)
      return std::vector<Run>{};
    ReaderExtentBlocks blocks(m_reader);
    qnx4::ExtentWalk walk(native->inode, blocks);
    std::vector<Run> records;
    for (auto step = walk.next(); step != qnx4::ExtentWalk::Step::End; step = walk.next())
      if (step == qnx4::ExtentWalk::Step::Block)
        records.push_back({walk.block(), 1});
    if (walk.fault() != qnx4::ExtentFault::None)
      return extentFailure(walk, path);
    return records;
  }

  Result<std::vector<Field>> detail(const Entry &entry, const std::string &path) override {
    const auto *native = dynamic_cast<const Qnx4Entry *>(entry.native.get());
    if (native == nullptr)
      return Volume::detail(entry, path);
    using T = Field::Type;
    const qnx4::InodeEntry &i = native->inode;
    std::string bits;
    for (auto [bit, word] :
         {std::pair{qnx4::kStatusUsed, "used"}, std::pair{std::uint8_t{0x02}, "modified"},
          std::pair{std::uint8_t{0x04}, "0x04"}, std::pair{qnx4::kStatusLink, "link"}})
      if ((i.status & bit) != 0)
        bits += (bits.empty() ? "" : ", ") + std::string(word);
    if ((i.status & 0xF0) != 0)
      bits += (bits.empty() ? "" : ", ") + std::string("others");
    std::vector<Field> f{
        {"address", T::Text, 0, entry.id},
        {"name field", T::Text, 0,
         std::string(i.fileName, strnlen(i.fileName, qnx4::kFileNameLength))},
        {"status", T::Number, i.status,
         (bits.empty() ? "none" : bits) + (entry.removed ? "; removed" : "")},
        {"mode", T::Number, i.mode, ""},
        {"uid", T::Number, i.uid, ""},
        {"gid", T::Number, i.gid, ""},
        {"links", T::Number, i.linkCount, ""},
        {"size", T::Number, i.size, ""},
        {"ftime", T::Number, i.fileTime, "no documented meaning; not a creation time"},
        {"mtime", T::Time, i.modifyTime, ""},
        {"atime", T::Time, i.accessTime, ""},
        {"ctime", T::Time, i.statusTime, ""},
        {"extents", T::Number, i.extentCount, ""},
        {"first extent", T::Text, 0,
         "block " + std::to_string(i.firstExtent.firstBlock) + ", " +
             std::to_string(i.firstExtent.blockCount) + " blocks"},
        {"extent block", T::Number, i.extentBlock, i.extentBlock == 0 ? "none" : ""},
        {"file type", T::Number, i.fileType, ""},
    };
    // The chain as it lies, each block's signature checked.
    ReaderExtentBlocks blocks(m_reader);
    qnx4::ExtentWalk walk(i, blocks);
    std::size_t index = 0;
    for (auto step = walk.next(); step != qnx4::ExtentWalk::Step::End; step = walk.next()) {
      if (step == qnx4::ExtentWalk::Step::Block) {
        const qnx4::ExtentBlock &x = walk.extentBlock();
        f.push_back({"extent block at", T::Number, walk.block(),
                     "signature ok; next " + std::to_string(x.nextBlock) + ", prev " +
                         std::to_string(x.prevBlock) + ", " + std::to_string(x.count) +
                         " extents"});
        continue;
      }
      if (++index == 1)
        continue; // the first extent, above
      f.push_back({"extent " + std::to_string(index), T::Text, 0,
                   "block " + std::to_string(walk.run().firstBlock) + ", " +
                       std::to_string(walk.run().blockCount) + " blocks"});
    }
    if (walk.fault() != qnx4::ExtentFault::None) {
      static const char *const words[] = {"",
                                          "cannot be read",
                                          "comes back to a block it passed",
                                          "too long",
                                          "a block number past the source",
                                          "signature \"IamXblk\" missing",
                                          "count above 60"};
      f.push_back({"extent block at", T::Number, walk.faultBlock(),
                   std::string("broken: ") + words[static_cast<int>(walk.fault())]});
    }
    return f;
  }

private:
  // The last block read for an inode a link names: links of one folder
  // mostly name inodes of a few blocks of /.inodes.
  struct TargetBlock {
    std::uint32_t number = 0;
    std::uint8_t bytes[qnx4::kBlockSize];
  };

  bool inSource(std::uint64_t block) const {
    const std::int64_t blocks = m_reader.sourceBlocks();
    return block >= 1 && block <= INT32_MAX &&
           (blocks < 0 || block <= static_cast<std::uint64_t>(blocks));
  }

  // The inode entry at block, index: false when the numbers lie outside
  // the source, a failure when the block cannot be read.
  Result<bool> inodeAt(std::uint32_t block, std::uint32_t index, TargetBlock &cache,
                       const std::string &path, qnx4::InodeEntry &inode) {
    if (!inSource(block) || index >= qnx4::kSlotsPerBlock)
      return false;
    if (cache.number != block) {
      cache.number = 0;
      SetLastError(ERROR_SUCCESS);
      if (!m_reader.readBlock(cache.bytes, static_cast<std::int32_t>(block)))
        return readerFailure(path, {block}, "the block of an entry it names cannot be read");
      cache.number = block;
    }
    inode = qnx4::decodeInodeEntry(qnx4::slotAt(cache.bytes, index));
    return true;
  }

  static Failure extentFailure(const qnx4::ExtentWalk &walk, const std::string &path) {
    const FailureKind kind = qnx4::isDamage(walk.fault()) ? FailureKind::Damage : FailureKind::Io;
    return Failure{kind, path, {walk.faultBlock()}, "its extent blocks cannot be walked"};
  }

  // visit(block, index, bytes) for each slot of a directory-like file's
  // data in file order, as far as its size reaches; damage in its runs or
  // extent blocks is a failure.
  template <typename Visit>
  Status forEachSlot(const qnx4::InodeEntry &dir, const std::string &path, Visit visit) {
    std::uint64_t left = (std::uint64_t{dir.size} + qnx4::kBlockSize - 1) / qnx4::kBlockSize;
    ReaderExtentBlocks blocks(m_reader);
    qnx4::ExtentWalk walk(dir, blocks);
    std::uint8_t bytes[qnx4::kBlockSize];
    for (auto step = walk.next(); step != qnx4::ExtentWalk::Step::End && left > 0;
         step = walk.next()) {
      if (step != qnx4::ExtentWalk::Step::Run)
        continue;
      const qnx4::Extent run = walk.run();
      if (run.blockCount == 0)
        continue;
      if (!inSource(run.firstBlock) ||
          !inSource(std::uint64_t{run.firstBlock} + run.blockCount - 1))
        return Failure{
            FailureKind::Damage, path, {run.firstBlock}, "a run lies outside the source"};
      for (std::uint32_t b = 0; b < run.blockCount && left > 0; ++b, --left) {
        const std::uint32_t block = run.firstBlock + b;
        SetLastError(ERROR_SUCCESS);
        if (!m_reader.readBlock(bytes, static_cast<std::int32_t>(block)))
          return readerFailure(path, {block}, "a block of the directory cannot be read");
        for (std::uint32_t i = 0; i < qnx4::kSlotsPerBlock; ++i)
          if (Status visited = visit(block, i, qnx4::slotAt(bytes, i)); !visited)
            return visited;
      }
    }
    if (qnx4::isDamage(walk.fault()) || walk.fault() == qnx4::ExtentFault::Unreadable)
      return extentFailure(walk, path);
    return done();
  }

  // The first size bytes of an entry's data, each run read once.
  Result<std::vector<std::uint8_t>> read(const Entry &entry, const std::string &path,
                                         std::uint64_t size) {
    auto runs = this->runs(entry, path);
    if (!runs)
      return runs.failure();
    try {
      std::vector<std::uint8_t> bytes;
      std::vector<std::uint8_t> block(qnx4::kBlockSize);
      for (const Run &run : *runs) {
        // The walk checked every run against the source, so no run is
        // larger than the source and the data stays within its size.
        for (std::uint64_t b = 0; b < run.count && bytes.size() < size; ++b) {
          SetLastError(ERROR_SUCCESS);
          if (!m_reader.readBlock(block.data(), static_cast<std::int32_t>(run.first + b)))
            return readerFailure(path, {run.first + b}, "a block of its data cannot be read");
          const std::size_t take = static_cast<std::size_t>(
              std::min<std::uint64_t>(qnx4::kBlockSize, size - bytes.size()));
          bytes.insert(bytes.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(take));
        }
      }
      if (bytes.size() < size)
        return Failure{FailureKind::Damage, path, {}, "its extents hold less than its size"};
      return bytes;
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its data"};
    }
  }

  QNXReader m_reader;
  std::uint64_t m_base;
  Entry m_root;
};

} // namespace

Result<std::unique_ptr<Volume>> openQnx4(ByteSource &source, std::uint64_t offset) {
  auto *raw = dynamic_cast<RawSource *>(&source);
  if (raw == nullptr)
    return Failure{FailureKind::Unsupported, "", {}, "QNX4 is read only from a file or device"};
  // The reader bounds its reads by the file's end, not by a window's.
  if (raw->isWindow())
    return Failure{FailureKind::Unsupported, "", {}, "QNX4 is read from a whole file or device"};
  if (offset % qnx4::kBlockSize != 0)
    return Failure{FailureKind::Unsupported, "", {}, "a filesystem starts on a sector"};
  auto volume = std::make_unique<Qnx4Volume>(offset);
  if (Status opened = volume->open(raw->path()); !opened)
    return opened.failure();
  return std::unique_ptr<Volume>(std::move(volume));
}

} // namespace volume
