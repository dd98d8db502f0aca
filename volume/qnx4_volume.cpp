/*
 * Reads QNX4 filesystems as a Volume: the probe looks for the root's entry, openQnx4 finds the
 * file under the source, and the class turns entries into nodes for the reader and nodes back into
 * entries. Calls lease a reader from a pool, or open another when it is empty, and the lease
 * returns it at its end, so calls running at once never share one. Failures come mostly as a code
 * plus the thread's last error, cleared before a reader call and looked at straight after it.
 * Removed entries are found by decoding raw slots along ExtentWalk. During a walk, leased readers
 * also share one set of claimed blocks.
 */
#include "volume/qnx4_volume.h"

#include "qnx4/dir_node.h"
#include "qnx4/extent_walk.h"
#include "qnx4/names.h"
#include "qnx4/records.h"
#include "qnx4/removed.h"
#include "reader/extent_blocks.h"
#include "reader/qnx_reader.h"
#include "volume/qnx4_tree.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

namespace volume {

namespace {

// What the thread's last error, set by the reader, says went wrong.
FailureKind lastErrorKind() {
  // Codes not listed, ERROR_SUCCESS included, count as Io, so a reader call that fails without
  // setting an error is still reported as a failed read.
  switch (GetLastError()) {
  case ERROR_FILE_CORRUPT:
    return FailureKind::Damage;
  case ERROR_NOT_ENOUGH_MEMORY:
    return FailureKind::Memory;
  case ERROR_NOT_SUPPORTED:
    return FailureKind::Unsupported;
  default:
    return FailureKind::Io;
  }
}

// "what" and, where the system said why, ": " and its words.
std::string withCause(const std::string &what, const std::string &cause) {
  return cause.empty() ? what : what + ": " + cause;
}

// A failed read of the reader's as "what" and its cause; damage is what
// the reader found, not what the system said.
Failure readerFailure(const std::string &path, std::vector<std::uint64_t> blocks,
                      const std::string &what) {
  const FailureKind kind = lastErrorKind();
  Failure failure = lastError(kind, path, std::move(blocks));
  failure.detail = kind == FailureKind::Damage ? what : withCause(what, failure.detail);
  return failure;
}

} // namespace

// Puts a negative code of checkExtents, extractFile or walkFileExtents into words. The code picks
// the sentence and the last error picks the kind, so call this before anything else can reset the
// thread's error.
Failure copyFailure(int code, const std::string &path) {
  // The reader's checks set ERROR_FILE_CORRUPT on damage they find; any
  // other error is the failed call's own, and its text says the cause.
  const FailureKind kind = lastErrorKind();
  Failure failure = lastError(kind, path, {});
  const bool damaged = kind == FailureKind::Damage;
  // On damage the cause stays empty, and withCause then returns its sentence alone.
  const std::string cause = damaged ? "" : failure.detail;
  switch (code) {
  case -1:
    failure.detail = "it is not a regular file";
    break;
  case -2:
    failure.detail = damaged ? "its first extent is empty or lies outside the image"
                             : withCause("its first extent cannot be read", cause);
    break;
  case -3:
    failure.detail = damaged ? "its chain of extent blocks leaves the image or comes back to itself"
                             : withCause("an extent block cannot be read", cause);
    break;
  case -4:
    failure.detail = "an extent block is damaged (no signature, or more than 60 extents)";
    break;
  case -5:
    failure.detail = damaged
                         ? "an extent in an extent block is empty, lies outside the image or "
                           "overlaps another of the file's"
                         : withCause("an extent listed in an extent block cannot be read", cause);
    break;
  case -6:
    failure.detail = "it has fewer extents than its entry says";
    break;
  case -8:
    failure.detail = "its extents do not match its size";
    break;
  default:
    // Takes the codes without words of their own: -7 gives "the copy failed (code -7)", followed
    // by the system's cause unless the kind is Damage.
    failure.detail = withCause("the copy failed (code " + std::to_string(code) + ")", cause);
    break;
  }
  return failure;
}

std::string danglingLinkText(std::uint64_t inodeBlock, unsigned inodeIndex) {
  return "a link entry whose inode slot (block " + std::to_string(inodeBlock) + " slot " +
         std::to_string(inodeIndex) + ") holds no live inode";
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
  // Must have the same size as DirNode's name: entryOf copies the size of this array out of the
  // node, and nodeOf copies the size of the node's array back from here.
  char name[qnx4::kLinkNameLength + 1]{};
  // Block numbers start at 1, so 0 means no slot is known; entryOf then gives the entry address 0
  // and leaves its id unset.
  std::uint32_t inodeBlock = 0;
  std::uint8_t inodeIndex = 0;
};

// Copies what callers read into the Entry and keeps the raw inode, name and slot in native, from
// which nodeOf later rebuilds a node for the reader. base is the byte of the source where the
// volume starts.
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
  e.nameSuffix = node.nameSuffix;
  e.otherName = node.shortName;
  // A directory is keyed by the first block of its data, so two entries that lead to the same data
  // have the same key, whatever their names.
  if (e.kind == Kind::Directory)
    e.walkKey = node.entry.firstExtent.firstBlock;
  // A byte of the source: the volume's start, then the block's offset, then one slot size for each
  // slot before this one, so index 2 adds two slot sizes. All names linked to one inode share this
  // address.
  e.inodeAddress = node.inodeBlock == 0 ? 0
                                        : base + qnx4::blockOffset(node.inodeBlock) +
                                              std::uint64_t{node.inodeIndex} * qnx4::kSlotSize;
  if (node.inodeBlock != 0)
    e.id = qnx4::slotAddress(node.inodeBlock, node.inodeIndex);
  if (node.danglingLink)
    e.damage = danglingLinkText(node.inodeBlock, node.inodeIndex);
  e.native = std::move(native);
  return e;
}

// A removed entry: the name its slot keeps, the inode it names.
Entry removedEntryOf(const qnx4::InodeEntry &inode, const char *name, std::size_t nameLength,
                     std::uint32_t inodeBlock, std::uint32_t inodeIndex, std::uint64_t base) {
  qnx4::DirNode node;
  node.entry = inode;
  // The name field need not end in a zero byte when it is full, so the length is bounded by
  // nameLength. A link name of kLinkNameLength bytes still fits node.name, which has one byte more
  // for the terminator.
  const std::size_t length = strnlen(name, nameLength);
  std::memcpy(node.name, name, length);
  node.name[length] = '\0';
  node.storedName.assign(name, length);
  // Made from this name alone, without a look at its siblings, so two removed entries of the same
  // name show the same text and get no "~N".
  node.displayName = qnx4::displayText(node.storedName);
  node.inodeBlock = inodeBlock;
  node.inodeIndex = static_cast<std::uint8_t>(inodeIndex);
  Entry e = entryOf(node, base);
  e.removed = true;
  // A starting value: the bitmap is not consulted here, and pooledEntries replaces it for inodes
  // that are live.
  e.recovery = Recovery::Free;
  return e;
}

// A node standing for entry, for the reader's calls.
void nodeOf(const Entry &entry, qnx4::DirNode &node) {
  // An entry without a Qnx4Entry behind it leaves node as the caller made it. For the others this
  // undoes entryOf, so the reader can be called again without reading the parent directory.
  const auto *native = dynamic_cast<const Qnx4Entry *>(entry.native.get());
  if (native == nullptr)
    return;
  node.entry = native->inode;
  std::memcpy(node.name, native->name, sizeof node.name);
  node.inodeBlock = native->inodeBlock;
  node.inodeIndex = native->inodeIndex;
  node.storedName = entry.storedName;
  node.displayName = entry.displayName;
  node.shortName = entry.otherName;
  node.nameSuffix = entry.nameSuffix;
}

// Collects a file's runs, in the order the walk hands them over, straight into the caller's
// vector, which must outlive it. push_back may throw std::bad_alloc through the reader's walk, so
// the walk needs a catch around it, as runs has.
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

// The reader's copy into the volume layer's sink.
class SinkTarget final : public ExtractTarget, public ProgressSink {
public:
  explicit SinkTarget(DataSink &sink) : m_sink(sink) {}
  // A refusal is answered as 0 bytes taken and remembered: later writes fail without asking the
  // sink again, and readData learns from refused() that the sink, not the volume, ended the copy.
  std::size_t write(const platform::WriteSpan *pieces, std::size_t count) override {
    std::size_t bytes = 0;
    // Cleared rather than made anew, so that its memory serves the next write too.
    m_pieces.clear();
    for (std::size_t i = 0; i < count; ++i) {
      m_pieces.push_back({pieces[i].bytes, pieces[i].count});
      bytes += pieces[i].count;
    }
    if (m_bRefused || !m_sink.take(m_pieces.data(), m_pieces.size())) {
      m_bRefused = true;
      return 0;
    }
    return bytes;
  }
  bool setProgress(int percent) override {
    m_sink.progress(percent);
    return true;
  }
  bool refused() const { return m_bRefused; }

private:
  DataSink &m_sink;
  std::vector<Piece> m_pieces;
  bool m_bRefused = false;
};

// Blocks of the /.bitmap file as its inode entry in the root's first block
// gives it (where QNX4 puts it); 0 when it is not there.
std::uint32_t bitmapBytes(QNXReader &reader, const qnx4::InodeEntry &root) {
  // The result is the entry's size in bytes, not blocks; open turns it into blocks at eight to the
  // byte.
  std::uint8_t block[qnx4::kBlockSize];
  const std::uint32_t first = root.firstExtent.firstBlock;
  // An unreadable block or an impossible number also gives 0, so that trouble here only leaves the
  // shortfall unknown and does not keep the volume from opening.
  if (first == 0 || first > INT32_MAX || !reader.readBlock(block, static_cast<std::int32_t>(first)))
    return 0;
  for (std::size_t i = 0; i < qnx4::kSlotsPerBlock; ++i) {
    const std::uint8_t *slot = qnx4::slotAt(block, i);
    // A link slot is laid out differently, and its bytes must not be decoded as an inode entry.
    if (qnx4::isEmptySlot(slot) || qnx4::isLinkSlot(slot))
      continue;
    const qnx4::InodeEntry entry = qnx4::decodeInodeEntry(slot);
    if (qnx4::fieldNameIs(entry.fileName, qnx4::kFileNameLength, ".bitmap") &&
        entry.linkCount != 0 && qnx4::kindOf(entry) == qnx4::FileKind::File)
      return entry.size;
  }
  return 0;
}

// A QNX4 volume known by its file's path. open sets the path, the limit, the root and the
// shortfall, and must finish before other calls start; they only read these. What changes later,
// the pool, the walking flag and the kept root entries, is guarded by m_idleLock.
class Qnx4Volume final : public Volume {
public:
  explicit Qnx4Volume(std::uint64_t base) : m_base(base) {}

  // firstSector of the file at path is the byte at m_base of the source;
  // a window ends the source after limit blocks.
  Status open(const std::string &path, std::uint64_t firstSector,
              std::optional<std::uint64_t> limit) {
    // Path, sector and limit are stored first because openReader works from them, now and each
    // time lease finds the pool empty.
    m_path = path;
    m_firstSector = firstSector;
    m_limit = limit;
    auto opened = openReader();
    if (!opened)
      return opened.failure();
    // The first reader goes into the pool and comes straight out through lease, so that each
    // return below hands it back.
    m_idle.push_back(std::move(*opened));
    auto reader = lease();
    if (!reader)
      return reader.failure();
    QNXReader &qnx = reader->get();
    qnx4::DirNode root;
    SetLastError(ERROR_SUCCESS);
    if (qnx.readRoot(&root) != 0)
      return lastError(lastErrorKind(), "/", {qnx4::kRootBlock});
    // readRoot can succeed on a block that is no root, so name and kind are checked too. The empty
    // path in the failure marks damage of the volume itself rather than of an entry.
    if (std::strcmp(root.name, "/") != 0 ||
        qnx4::kindOf(root.entry.mode) != qnx4::FileKind::Directory)
      return Failure{FailureKind::Damage, "", {qnx4::kRootBlock}, "no QNX4 root directory"};
    m_root = entryOf(root, m_base);
    // A source cut short (a truncated copy) reads well until a file's data
    // lies past its end: worth a word up front.
    const std::int64_t held = qnx.sourceBlocks();
    const std::uint32_t bytes = bitmapBytes(qnx, root.entry);
    // The last byte of the bitmap may be partly padding.
    const std::int64_t described = 8 * (std::int64_t{bytes} - 1) + 1;
    // A bitmap not found (0 bytes) would give -7 described blocks, and a source length not above
    // zero says nothing about a cut, so neither is judged.
    if (held > 0 && bytes != 0 && held < described)
      m_shortfall =
          Shortfall{static_cast<std::uint64_t>(held), static_cast<std::uint64_t>(described)};
    return done();
  }

  std::optional<Shortfall> shortfall() const override { return m_shortfall; }

  // The bitmap, the inode file, the long names and the loaders.
  bool isOwnFile(const Entry &entry) const override {
    // Goes by the stored name alone, whatever kind the entry is and whichever directory it lies
    // in.
    const std::string &name = entry.storedName;
    return name == ".bitmap" || name == ".inodes" || name == ".longfilenames" || name == ".boot" ||
           name == ".altboot";
  }

  // Counted from the volume's start, without m_base: block 1 lies at 0 and block 3 at two block
  // sizes. Block 0 is no block; it gives 0 as well, where the subtraction would wrap.
  std::uint64_t blockAddress(std::uint64_t block) const override {
    return block == 0 ? 0 : (block - 1) * qnx4::kBlockSize;
  }

  // A walk is one thread's: the readers it takes meanwhile claim for it.
  void beginWalk() override {
    std::lock_guard guard(m_idleLock);
    // Each walk starts with nothing claimed, so directories read in an earlier walk are not
    // refused as overlapping.
    m_claims.clear();
    m_walking = true;
  }
  // Only leases taken from now on go without claims: a reader still out keeps its pointer to
  // m_claims until giveBack takes it away. The claims themselves stay until the next beginWalk.
  void endWalk() override {
    std::lock_guard guard(m_idleLock);
    m_walking = false;
  }

  // Holds because each call works on a reader of its own. A method added here must lease one too,
  // and take m_idleLock for whatever the calls share.
  bool concurrent() const override { return true; }

  Result<std::vector<Entry>> listClaiming(const Entry &dir, const std::string &path,
                                          Claims &claims) override {
    // The directory's blocks are gathered in own while it is read and offered to claims only at
    // the end, by settle, which refuses them if they overlap blocks already held. A listing that
    // fails returns before that, so its blocks are not settled.
    RunSet own = claims.pending();
    auto listed = listingWith(dir, path, &own);
    if (!listed)
      return listed.failure();
    if (!claims.settle(own))
      return Failure{FailureKind::Refused,
                     path,
                     {},
                     "its blocks overlap blocks already read (damaged); not entered"};
    return std::move(listed->entries);
  }

  std::vector<Detail> details(const Entry &entry) const override {
    const auto *native = dynamic_cast<const Qnx4Entry *>(entry.native.get());
    if (native == nullptr)
      return {};
    const qnx4::InodeEntry &e = native->inode;
    return {{"first extent", "block " + std::to_string(e.firstExtent.firstBlock) + ", " +
                                 std::to_string(e.firstExtent.blockCount) + " blocks"},
            {"extents", std::to_string(e.extentCount)},
            {"extent block", std::to_string(e.extentBlock)}};
  }

  const char *format() const override { return "QNX4"; }
  std::uint32_t blockSize() const override { return qnx4::kBlockSize; }
  const Entry &root() const override { return m_root; }

  Result<std::vector<Entry>> list(const Entry &dir, const std::string &path) override {
    auto listed = listing(dir, path);
    if (!listed)
      return listed.failure();
    // Passes on the entries alone; a caller that must know of an unreadable extent uses listing,
    // whose lost field tells of it.
    return std::move(listed->entries);
  }

  Result<Listing> listing(const Entry &dir, const std::string &path) override {
    return listingWith(dir, path, nullptr);
  }

  // listing, the directory's blocks claimed in own when it is given.
  Result<Listing> listingWith(const Entry &dir, const std::string &path, RunSet *own) {
    qnx4::DirNode node;
    nodeOf(dir, node);
    const std::vector<std::uint64_t> blocks{node.entry.firstExtent.firstBlock};
    if (dir.kind != Kind::Directory)
      return Failure{FailureKind::Unsupported, path, {}, "not a directory"};
    auto reader = lease();
    if (!reader)
      return reader.failure();
    QNXReader &qnx = reader->get();
    // Comes after lease, so that own takes the place of the walk's claims the reader may have been
    // given. The lease ends with this function and giveBack clears the pointer, so the reader does
    // not keep it past own's life in listClaiming.
    if (own != nullptr)
      qnx.setWalkClaims(own);
    SetLastError(ERROR_SUCCESS);
    qnx4::DirNode *chain = qnx.readDirectory(&node);
    // Kept before the reader does anything else, as it describes the last load only. It tells the
    // damage found in the directory from a plain read error, and a full load from an incomplete
    // one.
    const QNXReader::DirectoryLoad how = qnx.lastDirectoryLoad();
    if (chain == nullptr) {
      if (how == QNXReader::DirectoryLoad::Overlapping)
        return Failure{FailureKind::Refused, path, blocks,
                       "its blocks overlap blocks already read (damaged); not entered"};
      if (how == QNXReader::DirectoryLoad::FreeBlocks)
        return Failure{FailureKind::Damage,
                       path,
                       {qnx.lastDirectoryFault()},
                       "the bitmap marks blocks of it free (damaged); not entered"};
      if (how == QNXReader::DirectoryLoad::TooLarge)
        return Failure{FailureKind::Damage, path, blocks,
                       "its extents hold more than " +
                           std::to_string(QNXReader::kMaxDirectoryBlocks) +
                           " blocks, more than any QNX4 directory (damaged); not entered"};
      // The system's words alone: the caller says what could not be read.
      return lastError(lastErrorKind(), path, blocks);
    }
    qnx4::appendChildren(&node, chain);
    try {
      Listing listed;
      // Only the first "." and ".." that are directories are left out; a later entry of such a
      // name stays in the list, where the caller can see it and refuse it.
      const DotEntries own = ownDotEntries(&node);
      for (const qnx4::DirNode *child = node.firstChild; child != nullptr; child = child->next)
        if (!own.isOwn(child))
          listed.entries.push_back(entryOf(*child, m_base));
      // Not a failure of the call: the entries that could be read are returned, and lost says that
      // others may be absent.
      if (how == QNXReader::DirectoryLoad::Incomplete)
        listed.lost = Failure{FailureKind::Io, path, blocks,
                              "an extent of it could not be read; its other entries are used"};
      // Compared by inode address, so a copy of the root's entry counts as well. The entries are
      // kept for bitmap, which would otherwise read the root again during a walk and meet its own
      // claims; the lock is there because bitmap may run on another thread.
      if (dir.inodeAddress == m_root.inodeAddress) {
        std::lock_guard guard(m_idleLock);
        m_rootEntries = listed.entries;
      }
      return listed;
    } catch (const std::bad_alloc &) {
      // In the system's words, as the reader's own allocation failures are.
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return lastError(FailureKind::Memory, path, blocks);
    }
  }

  // The source and offset handed in are not used: the leased reader has opened the same file
  // itself, at m_firstSector, and reads through that.
  Status readData(ByteSource &, std::uint64_t, const Entry &file, const std::string &path,
                  DataSink &sink) override {
    // The reader's own copy: its large reads, its checks and its codes.
    // Damage in the extent blocks is found first, so that such a file
    // hands the sink nothing.
    qnx4::DirNode node;
    nodeOf(file, node);
    auto reader = lease();
    if (!reader)
      return reader.failure();
    QNXReader &qnx = reader->get();
    SetLastError(ERROR_SUCCESS);
    int rc = qnx.checkExtents(&node);
    if (rc < 0)
      return copyFailure(rc, path);
    SinkTarget target(sink);
    SetLastError(ERROR_SUCCESS);
    rc = qnx.extractFile(&node, target, &target);
    // Asked before rc, since a write that took nothing may make the copy fail as well, and that
    // code would blame the volume for what the sink refused.
    if (target.refused())
      return Failure{FailureKind::Io, path, {}, "its data could not be taken"};
    if (rc < 0)
      return copyFailure(rc, path);
    return done();
  }

  Result<std::vector<Run>> runs(const Entry &file, const std::string &path) override {
    qnx4::DirNode node;
    nodeOf(file, node);
    // A symbolic link passes too, as its target is stored as file data.
    if (file.kind != Kind::File && file.kind != Kind::Symlink)
      return Failure{FailureKind::Unsupported, path, {}, "it holds no data"};
    auto reader = lease();
    if (!reader)
      return reader.failure();
    QNXReader &qnx = reader->get();
    std::vector<Run> runs;
    RunList sink(runs);
    SetLastError(ERROR_SUCCESS);
    try {
      const int rc = qnx.walkFileExtents(&node, sink);
      if (rc < 0) {
        Failure failure = copyFailure(rc, path);
        // The code does not say which block was at fault, so the two places the file's data is
        // found from are given: its first run and the head of its extent-block chain, which is 0
        // when there is none.
        failure.blocks = {node.entry.firstExtent.firstBlock, node.entry.extentBlock};
        return failure;
      }
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its runs"};
    }
    return runs;
  }

  Result<std::string> linkTarget(const Entry &link, const std::string &path) override {
    if (link.kind != Kind::Symlink)
      return Failure{FailureKind::Unsupported, path, {}, "not a symbolic link"};
    // Checked before anything is read, so that a damaged size cannot have a huge "target" copied
    // into memory.
    if (link.size == 0 || link.size > kMaxLinkTarget)
      return Failure{FailureKind::Damage,
                     path,
                     {},
                     std::string("the link's target is ") +
                         (link.size == 0 ? "empty" : "too long")};
    auto target = readAll(link, path);
    if (!target) {
      Failure failure = target.failure();
      failure.detail = "cannot read the link's target: " + failure.detail;
      return failure;
    }
    return target;
  }

  Result<Bitmap> bitmap() override {
    // The root's entries as a walk listed them: under its claims the root
    // is not read twice.
    std::optional<std::vector<Entry>> rootEntries;
    {
      std::lock_guard guard(m_idleLock);
      // Copied under the lock and used after it, so that reading the bitmap does not hold up other
      // calls' leases.
      rootEntries = m_rootEntries;
    }
    if (!rootEntries) {
      auto entries = list(m_root, "/");
      if (!entries)
        return entries.failure();
      rootEntries = std::move(*entries);
    }
    for (const Entry &e : *rootEntries) {
      if (e.storedName != ".bitmap" || e.kind != Kind::File)
        continue;
      auto bytes = readAll(e, "/.bitmap");
      if (!bytes)
        return bytes.failure();
      Bitmap map;
      // Blocks count from 1, so the first byte stands for blocks 1 to 8.
      map.firstBlock = 1;
      // Padding in the last byte is counted here, unlike in open's shortfall: 100 bytes give 800
      // blocks, though the volume may have as few as 793.
      map.blocks = std::uint64_t{bytes->size()} * 8;
      map.bits.assign(bytes->begin(), bytes->end());
      return map;
    }
    // No such entry, rather than one that cannot be read.
    return Failure{
        FailureKind::Unsupported, "/.bitmap", {}, "the root directory holds no /.bitmap"};
  }

  Status readBlocks(std::uint64_t first, std::uint32_t count, std::uint8_t *out) override {
    auto leased = lease();
    if (!leased)
      return leased.failure();
    QNXReader &qnx = leased->get();
    if (first == 0 || count == 0 || first + count - 1 > INT32_MAX ||
        count > INT32_MAX / qnx4::kBlockSize)
      return Failure{FailureKind::Damage, "", {first}, "no such blocks"};
    SetLastError(ERROR_SUCCESS);
    if (!qnx.readBlocks(out, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count)))
      return readerFailure("", {first}, "blocks cannot be read");
    return done();
  }

  // Reads the directory's slots raw and takes three kinds: a removed inode slot, a removed link
  // slot whose inode still makes an entry, and a live link whose inode was removed. Names come
  // from the slot in this directory, while a link's inode comes from the block it names.
  Result<std::vector<Entry>> listRemoved(const Entry &dir, const std::string &path) override {
    auto leased = lease();
    if (!leased)
      return leased.failure();
    QNXReader &qnx = leased->get();
    const auto *native = dynamic_cast<const Qnx4Entry *>(dir.native.get());
    if (native == nullptr || dir.kind != Kind::Directory)
      return Failure{FailureKind::Unsupported, path, {}, "not a directory"};
    std::vector<Entry> found;
    // Lives through the whole walk, so that links in a row naming inodes of one block read that
    // block once.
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
      // A removed link may hold numbers that lead nowhere: those outside the source give false and
      // the slot is skipped. A block inside the source that cannot be read ends the whole listing
      // with a failure instead.
      auto read = inodeAt(qnx, link.inodeBlock, link.inodeIndex, target, path, inode);
      if (!read)
        return read.failure();
      // Only an inode whose bytes make an entry; a live link counts only
      // when its inode was removed under it.
      if (!*read || !qnx4::makesAnEntry(inode) || (liveLink && !qnx4::isRemovedInode(inode)))
        return done();
      // The address is that of the inode, not of the link slot, so removed names of one inode show
      // the same address and id.
      found.push_back(removedEntryOf(inode, link.linkName, qnx4::kLinkNameLength, link.inodeBlock,
                                     link.inodeIndex, m_base));
      return done();
    };
    try {
      if (Status walked = forEachSlot(qnx, native->inode, path, visit); !walked)
        return walked.failure();
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its removed entries"};
    }
    return found;
  }

  Result<std::vector<Entry>> pooledEntries() override {
    auto leased = lease();
    if (!leased)
      return leased.failure();
    QNXReader &qnx = leased->get();
    std::uint8_t rootBlock[qnx4::kBlockSize];
    SetLastError(ERROR_SUCCESS);
    if (!qnx.readBlock(rootBlock, qnx4::kRootBlock))
      return readerFailure("/.inodes", {qnx4::kRootBlock}, "the root block cannot be read");
    // The inode file's entry is taken from the root block directly, so this works without listing
    // the root directory.
    const qnx4::InodeEntry inodes = qnx4::decodeRootBlock(rootBlock).inodes;
    std::vector<Entry> found;
    // Captured by reference, so it stays false in the copy of visit that forEachSlot takes. Only
    // the very first slot of the file is skipped as the mark, not slot 0 of each block.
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
      // removedEntryOf marks what it builds as removed and Free; here live inodes come through it
      // too, so both fields are set again from the inode itself.
      e.removed = qnx4::isRemovedInode(inode);
      e.recovery = e.removed ? Recovery::Free : Recovery::Live;
      found.push_back(std::move(e));
      return done();
    };
    try {
      if (Status walked = forEachSlot(qnx, inodes, "/.inodes", visit); !walked)
        return walked.failure();
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, "/.inodes", {}, "not enough memory for its entries"};
    }
    return found;
  }

  Result<std::vector<Run>> recordRuns(const Entry &entry, const std::string &path) override {
    auto leased = lease();
    if (!leased)
      return leased.failure();
    QNXReader &qnx = leased->get();
    const auto *native = dynamic_cast<const Qnx4Entry *>(entry.native.get());
    if (native == nullptr)
      return std::vector<Run>{};
    ReaderExtentBlocks blocks(qnx);
    qnx4::ExtentWalk walk(native->inode, blocks);
    std::vector<Run> records;
    // Run steps are the file's data and are passed over; each Block step is one extent block. A
    // file of 130 extents has the first in its entry and the rest as 60, 60 and 9 in three full or
    // part-filled blocks, which gives three runs of one block.
    for (auto step = walk.next(); step != qnx4::ExtentWalk::Step::End; step = walk.next())
      if (step == qnx4::ExtentWalk::Step::Block)
        records.push_back({walk.block(), 1});
    // Looked at once the steps are over, because a broken chain also ends the walk; the records
    // found up to there are then dropped.
    if (walk.fault() != qnx4::ExtentFault::None)
      return extentFailure(walk, path);
    return records;
  }

  Result<std::vector<Field>> detail(const Entry &entry, const std::string &path) override {
    auto leased = lease();
    if (!leased)
      return leased.failure();
    QNXReader &qnx = leased->get();
    const auto *native = dynamic_cast<const Qnx4Entry *>(entry.native.get());
    if (native == nullptr)
      return Volume::detail(entry, path);
    using T = Field::Type;
    const qnx4::InodeEntry &i = native->inode;
    // Built so that the first word gets no comma: a status of 0x06 reads "modified, 0x04", and
    // 0x16 adds ", others" for the bits of the upper half, which have no words here.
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
    ReaderExtentBlocks blocks(qnx);
    // Unlike in recordRuns, a fault on the way does not fail the call: it becomes the last row, so
    // the fields and extents before it can still be seen.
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
      // Counts runs only, as Block steps have gone on above. The first run is the entry's own
      // extent, so the first one listed here is "extent 2".
      if (++index == 1)
        continue; // the first extent, above
      f.push_back({"extent " + std::to_string(index), T::Text, 0,
                   "block " + std::to_string(walk.run().firstBlock) + ", " +
                       std::to_string(walk.run().blockCount) + " blocks"});
    }
    if (walk.fault() != qnx4::ExtentFault::None) {
      // Indexed by the value of ExtentFault, with None as the empty first word: the order must
      // match the enum, and a new fault needs its word here.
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
    // 0 means that no block is held; inodeAt refuses block 0 before it compares, so it can never
    // match.
    std::uint32_t number = 0;
    std::uint8_t bytes[qnx4::kBlockSize];
  };

  // A negative sourceBlocks sets no bound of its own, leaving only what readBlock's signed number
  // can hold. block is 64 bits wide so that a caller can pass the end of a run without the sum
  // wrapping.
  static bool inSource(QNXReader &qnx, std::uint64_t block) {
    const std::int64_t blocks = qnx.sourceBlocks();
    return block >= 1 && block <= INT32_MAX &&
           (blocks < 0 || block <= static_cast<std::uint64_t>(blocks));
  }

  // The inode entry at block, index: false when the numbers lie outside
  // the source, a failure when the block cannot be read.
  Result<bool> inodeAt(QNXReader &qnx, std::uint32_t block, std::uint32_t index, TargetBlock &cache,
                       const std::string &path, qnx4::InodeEntry &inode) {
    if (!inSource(qnx, block) || index >= qnx4::kSlotsPerBlock)
      return false;
    if (cache.number != block) {
      // Reset before the read: a failed one may leave bytes partly overwritten, and with the old
      // number still set a later link to that block would decode them.
      cache.number = 0;
      SetLastError(ERROR_SUCCESS);
      if (!qnx.readBlock(cache.bytes, static_cast<std::int32_t>(block)))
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
  Status forEachSlot(QNXReader &qnx, const qnx4::InodeEntry &dir, const std::string &path,
                     Visit visit) {
    // The size rounded up to whole blocks: one byte past a full block asks for one more, and size
    // 0 visits nothing. Widened first, so that a size near the 32-bit limit does not wrap when the
    // rounding is added.
    std::uint64_t left = (std::uint64_t{dir.size} + qnx4::kBlockSize - 1) / qnx4::kBlockSize;
    ReaderExtentBlocks blocks(qnx);
    qnx4::ExtentWalk walk(dir, blocks);
    std::uint8_t bytes[qnx4::kBlockSize];
    for (auto step = walk.next(); step != qnx4::ExtentWalk::Step::End && left > 0;
         step = walk.next()) {
      // Extent blocks hold the chain, not slots of the directory.
      if (step != qnx4::ExtentWalk::Step::Run)
        continue;
      const qnx4::Extent run = walk.run();
      // An empty run has no last block; the check below would test the block before its first.
      if (run.blockCount == 0)
        continue;
      // Both ends are tested before any block of the run is read, so a run that starts inside and
      // ends outside yields none of its slots.
      if (!inSource(qnx, run.firstBlock) ||
          !inSource(qnx, std::uint64_t{run.firstBlock} + run.blockCount - 1))
        return Failure{
            FailureKind::Damage, path, {run.firstBlock}, "a run lies outside the source"};
      // left counts down across runs: with 3 blocks left and a run of 5, three are read and the
      // outer loop ends as well.
      for (std::uint32_t b = 0; b < run.blockCount && left > 0; ++b, --left) {
        const std::uint32_t block = run.firstBlock + b;
        SetLastError(ERROR_SUCCESS);
        if (!qnx.readBlock(bytes, static_cast<std::int32_t>(block)))
          return readerFailure(path, {block}, "a block of the directory cannot be read");
        for (std::uint32_t i = 0; i < qnx4::kSlotsPerBlock; ++i)
          if (Status visited = visit(block, i, qnx4::slotAt(bytes, i)); !visited)
            return visited;
      }
    }
    // Runs that end before the size is reached are no failure by themselves: without a fault of
    // these kinds the walk is done.
    if (qnx4::isDamage(walk.fault()) || walk.fault() == qnx4::ExtentFault::Unreadable)
      return extentFailure(walk, path);
    return done();
  }

  // An entry's data through the reader's copy, with its checks and codes.
  Result<std::string> readAll(const Entry &entry, const std::string &path) {
    qnx4::DirNode node;
    nodeOf(entry, node);
    std::string bytes;
    auto reader = lease();
    if (!reader)
      return reader.failure();
    try {
      // The bytes pile up in memory, so std::bad_alloc can come up through extractFile. On failure
      // the part already read is dropped with the string.
      StringTarget target(bytes);
      SetLastError(ERROR_SUCCESS);
      const int rc = reader->get().extractFile(&node, target, nullptr);
      if (rc < 0)
        return copyFailure(rc, path);
    } catch (const std::bad_alloc &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return lastError(FailureKind::Memory, path, {});
    }
    return bytes;
  }

  // A reader keeps the state of its last call (the load's outcome, the
  // claims, the long-name file learnt), so each call under way holds one of
  // its own, handed back for the next call when it ends.
  class Lease {
  public:
    Lease(Qnx4Volume &volume, std::unique_ptr<QNXReader> reader)
        : m_volume(&volume), m_reader(std::move(reader)) {}
    // Lets a Result carry the lease out of lease(). The lease moved from is left with a null
    // reader, which its destructor passes over, so the reader is handed back once.
    Lease(Lease &&other) noexcept : m_volume(other.m_volume), m_reader(std::move(other.m_reader)) {}
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    Lease &operator=(Lease &&) = delete;
    // Runs on every way out of a call, early failures included. The volume must outlive its
    // leases, since the reader goes back into its pool.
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
    const int rc = reader->openImageAt(m_path.c_str(), m_firstSector);
    if (rc == -1)
      return Failure{FailureKind::Unsupported, "", {}, "the native layer is missing"};
    if (rc != 0)
      return lastError(FailureKind::Io, "", {});
    // The limit is cut to INT64_MAX first, because limitSource takes a signed count and a larger
    // one would turn negative.
    if (m_limit)
      reader->limitSource(static_cast<std::int64_t>(std::min<std::uint64_t>(*m_limit, INT64_MAX)));
    return reader;
  }

  Result<Lease> lease() {
    std::unique_ptr<QNXReader> reader;
    bool walking = false;
    {
      // The lock covers the pool and the flag only; opening a reader, which may be slow, happens
      // after it, so other calls need not wait.
      std::lock_guard guard(m_idleLock);
      walking = m_walking;
      if (!m_idle.empty()) {
        reader = std::move(m_idle.back());
        m_idle.pop_back();
      }
    }
    if (reader == nullptr) {
      auto opened = openReader();
      if (!opened)
        return opened.failure();
      reader = std::move(*opened);
    }
    // Set only when walking: a reader from the pool had its claims cleared by giveBack.
    if (walking)
      reader->setWalkClaims(&m_claims);
    return Lease(*this, std::move(reader));
  }

  void giveBack(std::unique_ptr<QNXReader> reader) {
    // Before the reader can be seen in the pool: otherwise a call outside the walk could take it
    // and claim blocks, or follow a pointer to a set that is gone.
    reader->setWalkClaims(nullptr);
    std::lock_guard guard(m_idleLock);
    // Runs inside Lease's destructor, where an exception getting out would end the program.
    try {
      m_idle.push_back(std::move(reader));
    } catch (const std::bad_alloc &) {
      // Closed, then: the next call opens another.
    }
  }

  // Byte of the source where the volume starts, for the addresses shown. m_firstSector is counted
  // in the file at m_path instead: in a window starting at sector 100, a volume at sector 63 of
  // the source has 163 there.
  std::uint64_t m_base;
  std::string m_path;
  std::uint64_t m_firstSector = 0;
  // Empty when the source is no window: the reader then goes by the file's own end.
  std::optional<std::uint64_t> m_limit;
  Entry m_root;
  std::optional<Shortfall> m_shortfall;
  // Guards the pool, the walk's state and the root's entries kept.
  std::mutex m_idleLock;
  std::vector<std::unique_ptr<QNXReader>> m_idle;
  bool m_walking = false;
  // Empty until the root is first listed, then replaced by each later listing of it.
  std::optional<std::vector<Entry>> m_rootEntries;
  // The walk's claims (one thread's, as a walk is).
  RunSet m_claims;
};

} // namespace

Result<bool> probeQnx4(ByteSource &source, std::uint64_t offset) {
  const std::uint64_t at = qnx4::blockOffset(qnx4::kRootBlock);
  // Written as a subtraction so that the test itself cannot wrap. Where no whole block can follow,
  // no volume lies, which is an answer and not a failure.
  if (offset > UINT64_MAX - at - qnx4::kBlockSize)
    return false;
  std::uint8_t block[qnx4::kBlockSize];
  auto got = source.readAt(offset + at, block, sizeof block);
  if (!got)
    return got.failure();
  // The source ends before the root block does, so this is no QNX4 volume; only a read that fails
  // is passed on as a failure.
  if (*got < sizeof block)
    return false;
  for (std::size_t i = 0; i < qnx4::kSlotsPerBlock; ++i) {
    const std::uint8_t *slot = qnx4::slotAt(block, i);
    const qnx4::InodeEntry entry = qnx4::decodeInodeEntry(slot);
    // A link slot counts as used without a look at linkCount, since decoded as an inode entry it
    // has other data in that place.
    const bool used = !qnx4::isEmptySlot(slot) && (qnx4::isLinkSlot(slot) || entry.linkCount != 0);
    // The first "/" is the one the reader takes.
    if (used && qnx4::slotFileNameIs(slot, "/"))
      return qnx4::kindOf(entry) == qnx4::FileKind::Directory;
  }
  return false;
}

Result<std::unique_ptr<Volume>> openQnx4(ByteSource &source, std::uint64_t offset) {
  // The reader opens by name: it is given the file under the source and
  // where in it the volume lies, and a window's end as its source's end.
  auto *raw = dynamic_cast<RawSource *>(&source);
  if (raw == nullptr)
    return Failure{FailureKind::Unsupported, "", {}, "QNX4 is read only from a file or device"};
  // Each part must be a whole number of blocks, because their sum is divided into a sector number
  // below and a remainder would be lost. The last test keeps that sum from wrapping.
  if (offset % qnx4::kBlockSize != 0 || raw->first() % qnx4::kBlockSize != 0 ||
      offset > UINT64_MAX - raw->first())
    return Failure{FailureKind::Unsupported, "", {}, "a filesystem starts on a sector"};
  std::optional<std::uint64_t> limit;
  if (raw->isWindow()) {
    const std::uint64_t size = raw->size();
    // Blocks from the volume's start to the window's end, a part block counted whole: with a
    // window of 10 blocks and one byte and the volume at block 4, that is 7. A window that ends at
    // or before offset leaves 0.
    limit = size <= offset ? 0 : (size - offset + qnx4::kBlockSize - 1) / qnx4::kBlockSize;
  }
  // Given offset alone, as entry addresses are bytes of the source; the start of the window within
  // the file goes only into the sector passed to open.
  auto volume = std::make_unique<Qnx4Volume>(offset);
  if (Status opened = volume->open(raw->path(), (raw->first() + offset) / qnx4::kBlockSize, limit);
      !opened)
    return opened.failure();
  return std::unique_ptr<Volume>(std::move(volume));
}

} // namespace volume
