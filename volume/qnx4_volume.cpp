#include "volume/qnx4_volume.h"

#include "qnx4/dir_node.h"
#include "qnx4/records.h"
#include "reader/qnx_reader.h"
#include "volume/qnx4_tree.h"

#include <cstring>
#include <mutex>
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
  e.times = {node.entry.modifyTime, node.entry.accessTime, node.entry.statusTime,
             node.entry.fileTime};
  e.size = node.entry.size;
  e.inodeAddress = node.inodeBlock == 0 ? 0
                                        : base + qnx4::blockOffset(node.inodeBlock) +
                                              std::uint64_t{node.inodeIndex} * qnx4::kSlotSize;
  e.native = std::move(native);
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
    m_path = path;
    auto reader = openReader();
    if (!reader)
      return reader.failure();
    qnx4::DirNode root;
    SetLastError(ERROR_SUCCESS);
    if ((*reader)->readRoot(&root) != 0)
      return readerFailure("/", {qnx4::kRootBlock}, "the root block cannot be read");
    if (std::strcmp(root.name, "/") != 0 ||
        qnx4::kindOf(root.entry.mode) != qnx4::FileKind::Directory)
      return Failure{FailureKind::Damage,
                     "/",
                     {qnx4::kRootBlock},
                     "no QNX4 filesystem: the root block holds no directory \"/\""};
    m_root = entryOf(root, m_base);
    m_idle.push_back(std::move(*reader));
    return done();
  }

  const char *format() const override { return "QNX4"; }
  std::uint32_t blockSize() const override { return qnx4::kBlockSize; }
  const Entry &root() const override { return m_root; }
  std::uint64_t byteOffset(std::uint64_t block) const override {
    return m_base + (block == 0 ? 0 : block - 1) * qnx4::kBlockSize;
  }

  Result<std::vector<Entry>> list(const Entry &dir, const std::string &path) override {
    return listClaiming(dir, path, nullptr);
  }

  Result<std::vector<Entry>> list(const Entry &dir, const std::string &path,
                                  Claims &claims) override {
    return listClaiming(dir, path, &claims);
  }

  Result<std::vector<Run>> runs(const Entry &file, const std::string &path) override {
    qnx4::DirNode node;
    nodeOf(file, node);
    if (file.kind != Kind::File && file.kind != Kind::Symlink)
      return Failure{FailureKind::Unsupported, path, {}, "it holds no data"};
    auto reader = lease();
    if (!reader)
      return reader.failure();
    std::vector<Run> runs;
    RunList sink(runs);
    SetLastError(ERROR_SUCCESS);
    try {
      const int rc = reader->get().walkFileExtents(&node, sink);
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

private:
  // A reader keeps the state of its last call (the load's outcome, the walk
  // claims, the long-name file learnt), so each call under way holds one of
  // its own, handed back for the next call when it ends.
  class Lease {
  public:
    Lease(Qnx4Volume &volume, std::unique_ptr<QNXReader> reader)
        : m_volume(&volume), m_reader(std::move(reader)) {}
    Lease(Lease &&other) noexcept : m_volume(other.m_volume), m_reader(std::move(other.m_reader)) {}
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    Lease &operator=(Lease &&) = delete;
    ~Lease() {
      if (m_reader != nullptr)
        m_volume->giveBack(std::move(m_reader));
    }
    QNXReader &get() { return *m_reader; }

  private:
    Qnx4Volume *m_volume;
    std::unique_ptr<QNXReader> m_reader;
  };

  Result<std::unique_ptr<QNXReader>> openReader() {
    auto reader = std::make_unique<QNXReader>();
    SetLastError(ERROR_SUCCESS);
    if (reader->openImageAt(m_path.c_str(), m_base / qnx4::kBlockSize) != 0)
      return readerFailure("", {}, "cannot open '" + m_path + "'");
    return reader;
  }

  Result<Lease> lease() {
    {
      std::lock_guard guard(m_idleLock);
      if (!m_idle.empty()) {
        std::unique_ptr<QNXReader> reader = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(*this, std::move(reader));
      }
    }
    auto reader = openReader();
    if (!reader)
      return reader.failure();
    return Lease(*this, std::move(*reader));
  }

  void giveBack(std::unique_ptr<QNXReader> reader) {
    reader->setWalkClaims(nullptr);
    std::lock_guard guard(m_idleLock);
    try {
      m_idle.push_back(std::move(reader));
    } catch (const std::bad_alloc &) {
      // Closed, then: the next call opens another.
    }
  }

  Result<std::vector<Entry>> listClaiming(const Entry &dir, const std::string &path,
                                          Claims *claims) {
    qnx4::DirNode node;
    nodeOf(dir, node);
    const std::vector<std::uint64_t> blocks{node.entry.firstExtent.firstBlock};
    if (dir.kind != Kind::Directory)
      return Failure{FailureKind::Unsupported, path, {}, "not a directory"};
    auto reader = lease();
    if (!reader)
      return reader.failure();
    QNXReader &r = reader->get();
    RunSet own = claims != nullptr ? claims->pending() : RunSet();
    if (claims != nullptr)
      r.setWalkClaims(&own);
    SetLastError(ERROR_SUCCESS);
    qnx4::DirNode *chain = r.readDirectory(&node);
    r.setWalkClaims(nullptr);
    const Failure overlapping{FailureKind::Refused, path, blocks,
                              "its blocks belong to a directory read before"};
    if (chain == nullptr) {
      if (r.lastDirectoryLoad() == QNXReader::DirectoryLoad::Overlapping)
        return overlapping;
      return readerFailure(path, blocks, "the directory cannot be read");
    }
    qnx4::appendChildren(&node, chain);
    try {
      if (claims != nullptr && !claims->settle(own))
        return overlapping;
      std::vector<Entry> entries;
      const DotEntries self = ownDotEntries(&node);
      for (const qnx4::DirNode *child = node.firstChild; child != nullptr; child = child->next)
        if (!self.isOwn(child))
          entries.push_back(entryOf(*child, m_base));
      return entries;
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, blocks, "not enough memory for its entries"};
    }
  }

  // The first size bytes of an entry's data, each run read once.
  Result<std::vector<std::uint8_t>> read(const Entry &entry, const std::string &path,
                                         std::uint64_t size) {
    auto runs = this->runs(entry, path);
    if (!runs)
      return runs.failure();
    auto reader = lease();
    if (!reader)
      return reader.failure();
    try {
      std::vector<std::uint8_t> bytes;
      std::vector<std::uint8_t> block(qnx4::kBlockSize);
      for (const Run &run : *runs) {
        // The walk checked every run against the source, so no run is
        // larger than the source and the data stays within its size.
        for (std::uint64_t b = 0; b < run.count && bytes.size() < size; ++b) {
          SetLastError(ERROR_SUCCESS);
          if (!reader->get().readBlock(block.data(), static_cast<std::int32_t>(run.first + b)))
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

  std::uint64_t m_base;
  std::string m_path;
  Entry m_root;
  std::mutex m_idleLock;
  std::vector<std::unique_ptr<QNXReader>> m_idle;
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
