/*
 * Reads one snapshot of a QNX6 filesystem and serves its directories, files, links, block bitmap
 * and removed names through the Volume interface. Opening reads both superblocks, picks one by
 * serial, then walks the inode and long-name trees into block lists, which the later lookups
 * index. Each name in a directory leads to an inode record there, and that record's pointers go
 * through the same tree walk to give the file's blocks. Removed names are looked up in a second
 * volume object opened on the previous snapshot. Failures come back as values with a path and
 * blocks, while lesser oddities become notes.
 */
#include "volume/qnx6_volume.h"

#include "qnx4/names.h"
#include "qnx6/checks.h"
#include "qnx6/records.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace volume {
namespace {

using qnx6::Fault;

// Cap on the notes one volume keeps; note() drops later ones without a word, so a badly damaged
// directory cannot grow the list without end.
constexpr std::size_t kMaxNotes = 100;

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 is enough for any
// 64-bit value.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Builds the Failure for a fault found in the structures. The kind follows from the fault: two of
// them mean a valid layout this reader does not handle, so they are Unsupported, and every other
// fault is Damage. more goes in brackets after the fault's own text.
Failure damage(const std::string &path, std::vector<std::uint64_t> blocks, Fault fault,
               const std::string &more = {}) {
  FailureKind kind = fault == Fault::BlockSizeTooLarge || fault == Fault::BtreeDirectory
                         ? FailureKind::Unsupported
                         : FailureKind::Damage;
  std::string detail = qnx6::faultText(fault);
  if (!more.empty())
    detail += " (" + more + ")";
  return Failure{kind, path, std::move(blocks), std::move(detail)};
}

// Only the type bits of the mode decide; the permission bits are masked off first. A type outside
// the seven known ones becomes Other and is not an error, so one odd inode does not stop a
// listing.
Kind kindOfMode(std::uint16_t mode) {
  switch (mode & qnx6::kTypeMask) {
  case qnx6::kTypeRegular:
    return Kind::File;
  case qnx6::kTypeDirectory:
    return Kind::Directory;
  case qnx6::kTypeSymlink:
    return Kind::Symlink;
  case qnx6::kTypeFifo:
    return Kind::Fifo;
  case qnx6::kTypeChar:
    return Kind::CharDevice;
  case qnx6::kTypeBlock:
    return Kind::BlockDevice;
  case qnx6::kTypeSocket:
    return Kind::Socket;
  default:
    return Kind::Other;
  }
}

// The native part hung on each Entry. It carries the decoded inode, so that later calls on the
// entry can walk its tree without reading the inode table again. nativeOf() gets it back by a
// dynamic cast.
struct Qnx6Entry final : NativeEntry {
  std::uint32_t number = 0; // 0 for a removed name whose inode was not found
  qnx6::Inode inode;
  // A removed name's free slot; its inode, when found, is the previous
  // snapshot's.
  bool removed = false;
  // Where the free slot lies: the volume block and the slot's index within that block, not within
  // the whole directory. Set only for removed names.
  std::uint32_t slotBlock = 0;
  std::uint32_t slotIndex = 0;
};

// A superblock read from its place: the bytes decoded, and whether they hold.
struct Found {
  // sb can be set together with fault: the record was decoded but failed a check. open() relies on
  // this to tell a damaged superblock from none at all. A default Found has no sb and so is not
  // valid.
  std::uint64_t offset = 0;
  std::optional<qnx6::Superblock> sb;
  std::optional<Fault> fault;
  bool valid() const { return sb && !fault; }
};

// Reads at offsets counted from the start of the partition, adding the base within the source, and
// finds the superblocks. It knows nothing of snapshots or trees.
class Reader {
public:
  Reader(ByteSource &source, std::uint64_t base) : m_source(source), m_base(base) {
    const std::uint64_t size = source.size();
    // The unknown-size marker has to be kept as it is: with the base subtracted it would look like
    // an ordinary large size to the later comparisons. Where the size is below the base the
    // subtraction would wrap.
    m_size = size == ByteSource::kUnknownSize || size < base ? size : size - base;
  }

  std::uint64_t size() const { return m_size; }

  // Reads exactly length bytes or fails; a short read counts as damage. The source's own failure
  // is kept, but its path and blocks are replaced by the caller's, so the message names the file
  // concerned.
  Status read(std::uint64_t offset, void *buffer, std::size_t length, const std::string &path,
              std::uint64_t block) {
    auto got = m_source.readAt(m_base + offset, buffer, length);
    if (!got) {
      Failure f = got.failure();
      f.path = path;
      f.blocks = {block};
      return f;
    }
    if (*got != length)
      return Failure{FailureKind::Damage, path, {block}, "past the end of the source"};
    return done();
  }

  // Reads and checks one superblock candidate. A place past the end, a failed read and a short
  // read all give BadMagic with sb empty, so callers can try doubtful places without handling
  // errors.
  Found superblockAt(std::uint64_t offset) {
    Found found;
    found.offset = offset;
    std::uint8_t bytes[qnx6::kSuperblockSize];
    // With an unknown size this test is passed over, and the short count from readAt below catches
    // the end instead.
    if (m_size != ByteSource::kUnknownSize && offset + sizeof bytes > m_size) {
      found.fault = Fault::BadMagic;
      return found;
    }
    auto got = m_source.readAt(m_base + offset, bytes, sizeof bytes);
    if (!got || *got != sizeof bytes) {
      found.fault = Fault::BadMagic;
      return found;
    }
    found.sb = qnx6::Superblock::decode(bytes);
    found.fault = found.sb ? qnx6::checkSuperblock(*found.sb, bytes, m_size)
                           : std::optional<Fault>(Fault::BadMagic);
    return found;
  }

  // Superblock #1 at its fixed place, and #2 where #1 says, or failing
  // that at the end of the partition or where the boot header hints.
  std::array<Found, 2> superblocks() {
    // The place of #2 follows from the block count and block size in #1, so #1 is read first. When
    // #1 is valid that one place is final, even if #2 turns out bad there.
    std::array<Found, 2> found{superblockAt(qnx6::kSuperblock1Offset), Found{}};
    if (found[0].valid()) {
      found[1] =
          superblockAt(qnx6::superblock2Offset(found[0].sb->numBlocks, found[0].sb->blockSize));
      return found;
    }
    std::vector<std::uint64_t> places;
    // Guess from the end of the partition, taken down to a multiple of 4096: a size of 0x12345
    // counts as 0x12000 before the superblock area is subtracted. It needs a known size.
    if (m_size != ByteSource::kUnknownSize && m_size >= 0x2000)
      places.push_back((m_size & ~std::uint64_t{0xFFF}) - qnx6::kSuperblockAreaSize);
    std::uint8_t header[qnx6::BootHeader::kSize];
    auto got = m_source.readAt(m_base, header, sizeof header);
    if (got && *got == sizeof header) {
      const qnx6::BootHeader boot = qnx6::BootHeader::decode(header);
      // The boot header's number is tried in both units: 100 gives the byte offsets 51200 and
      // 102400. A wrong guess does no harm, since each candidate is checked below.
      for (std::uint64_t unit : {512u, 1024u})
        places.push_back(boot.superblock2 * unit);
    }
    // Stands when no candidate holds, so that open() has a reason to report for #2.
    found[1].fault = Fault::BadMagic;
    for (std::uint64_t place : places) {
      // Superblock #1 has been tried already, and a place at or before it cannot be #2.
      if (place <= qnx6::kSuperblock1Offset)
        continue;
      Found candidate = superblockAt(place);
      // Being valid is not enough: the candidate's own block count and size must lead back to the
      // place it was read from. Otherwise a superblock lying elsewhere, such as one of another
      // filesystem layout, could be taken for #2.
      if (candidate.valid() &&
          qnx6::superblock2Offset(candidate.sb->numBlocks, candidate.sb->blockSize) == place) {
        found[1] = candidate;
        break;
      }
    }
    return found;
  }

private:
  ByteSource &m_source;
  std::uint64_t m_base;
  std::uint64_t m_size;
};

// One snapshot of the filesystem. open() must succeed before anything else is called, as the block
// size, the byte order and both block lists are set there and used without checks by the other
// methods.
class Qnx6VolumeImpl final : public Qnx6Volume {
public:
  Qnx6VolumeImpl(ByteSource &source, std::uint64_t base)
      : m_reader(source, base), m_source(source), m_base(base) {}

  // Chooses the snapshot and loads what lookups need. The steps depend on each other: superblocks,
  // then the fields copied from the chosen one, then the inode tree, which entryFor() needs to
  // find the root.
  Status open(Snapshot which) {
    std::array<Found, 2> found = m_reader.superblocks();
    for (int i = 0; i < 2; ++i) {
      Qnx6SuperblockInfo &info = m_info[i];
      info.offset = found[i].offset;
      info.valid = found[i].valid();
      // The details are filled in for bad superblocks too, as far as they could be decoded, so
      // that a caller can show both.
      if (found[i].fault)
        info.fault = qnx6::faultText(*found[i].fault);
      if (found[i].sb) {
        info.serial = found[i].sb->serial;
        info.formatTime = found[i].sb->formatTime;
        info.writeTime = found[i].sb->writeTime;
        info.flags = found[i].sb->flags;
        info.freeBlocks = found[i].sb->freeBlocks;
        info.freeInodes = found[i].sb->freeInodes;
      }
    }
    if (!found[0].valid() && !found[1].valid()) {
      // If neither place decodes, this is taken as some other format and not as a broken QNX6.
      if (!found[0].sb && !found[1].sb)
        return Failure{FailureKind::Unsupported, "", {}, "no QNX6 superblock"};
      const Fault first = found[0].fault.value_or(Fault::BadMagic);
      const Fault second = found[1].fault.value_or(Fault::BadMagic);
      // BadMagic says the least, so the other superblock's fault is preferred as the headline:
      // BadMagic for #1 and another fault for #2 reports the second. The detail names both in any
      // case.
      const Fault worst = first == Fault::BadMagic ? second : first;
      return damage("", {}, worst,
                    std::string("superblock #1: ") + qnx6::faultText(first) +
                        "; superblock #2: " + qnx6::faultText(second));
    }
    int active = 0;
    if (found[0].valid() && found[1].valid()) {
      const qnx6::Superblock &a = *found[0].sb, &b = *found[1].sb;
      // Two valid superblocks must describe the same filesystem. Without this, choosing one by its
      // serial would be a choice between unrelated layouts.
      if (a.order != b.order)
        return damage("", {}, Fault::OrderMismatch);
      if (a.blockSize != b.blockSize || a.numBlocks != b.numBlocks || a.numInodes != b.numInodes)
        return damage("", {}, Fault::SuperblocksDisagree);
      // The higher serial is the active snapshot: 41 in #1 and 42 in #2 gives index 1. Equal
      // serials leave #1 active.
      active = b.serial > a.serial ? 1 : 0;
    } else {
      // With one valid superblock that one is active whatever its serial, and a note tells why the
      // other was passed over.
      active = found[0].valid() ? 0 : 1;
      const int bad = 1 - active;
      note("superblock #" + std::to_string(bad + 1) + " at " + hex(found[bad].offset) + ": " +
           m_info[bad].fault + "; superblock #" + std::to_string(active + 1) + " used");
    }
    int chosen = active;
    if (which == Snapshot::Previous) {
      // If the other superblock is bad there is no fallback to the active one: the caller asked
      // for older state and must not be handed the newer as if it were that.
      chosen = 1 - active;
      if (!found[chosen].valid())
        return Failure{FailureKind::Damage,
                       "",
                       {},
                       "no previous snapshot: superblock #" + std::to_string(chosen + 1) + ": " +
                           m_info[chosen].fault};
    }
    // Together these decide whether previous() may look for an older snapshot. A volume opened on
    // the previous one has m_active false, which also keeps it from opening yet another.
    m_active = chosen == active;
    m_hasOther = found[1 - chosen].valid();
    m_info[chosen].read = true;
    // Must be set before the first treeBlocks() call, which reads the block size, block count and
    // byte order from these members.
    m_sb = *found[chosen].sb;
    m_order = m_sb.order;
    m_bs = m_sb.blockSize;

    auto inodeBlocks = treeBlocks(m_sb.inodes.pointers, m_sb.inodes.levels, m_sb.inodes.size,
                                  qnx6::kMaxRootLevels, "/.inodes");
    if (!inodeBlocks)
      return inodeBlocks.failure();
    m_inodeBlocks = std::move(*inodeBlocks);
    auto longBlocks = treeBlocks(m_sb.longNames.pointers, m_sb.longNames.levels,
                                 m_sb.longNames.size, qnx6::kMaxRootLevels, "/.longnames");
    if (!longBlocks)
      return longBlocks.failure();
    m_longNameBlocks = std::move(*longBlocks);
    // Whole records only.
    m_longNameBlocks.resize(
        std::min<std::uint64_t>(m_longNameBlocks.size(), m_sb.longNames.size / m_bs));

    auto root = entryFor(qnx6::kRootInode, "/");
    if (!root)
      return root.failure();
    if (root->kind != Kind::Directory)
      return damage("/", {}, Fault::NotADirectory, "the root inode");
    m_root = std::move(*root);
    // entryFor() leaves both names empty, since names live in directory slots and the root has
    // none.
    m_root.storedName = m_root.displayName = "/";
    return done();
  }

  const char *format() const override { return "QNX6"; }
  std::uint32_t blockSize() const override { return m_bs; }
  const Entry &root() const override { return m_root; }
  // Blocks begin after the boot area and superblock #1's area.
  std::uint64_t blockAddress(std::uint64_t block) const override {
    return qnx6::blockOffset(block, m_bs);
  }
  bool bigEndian() const override { return m_order == qnx6::ByteOrder::Big; }
  std::uint32_t blockCount() const override { return m_sb.numBlocks; }
  std::uint32_t inodeCount() const override { return m_sb.numInodes; }
  bool activeSnapshot() const override { return m_active; }
  const std::array<Qnx6SuperblockInfo, 2> &superblocks() const override { return m_info; }
  const std::vector<std::string> &notes() const override { return m_notes; }
  // The data and indirect blocks of an entry. For a removed name the inode comes from the previous
  // snapshot, so these are the blocks it held there.
  Result<Qnx6Tree> treeOf(const Entry &entry, const std::string &path) override {
    const Qnx6Entry *native = nativeOf(entry);
    if (native == nullptr)
      return Failure{FailureKind::Unsupported, path, {}, "not an entry of this volume"};
    const qnx6::Inode &n = native->inode;
    return wholeTree(n.pointers, n.levels, n.size, qnx6::kMaxFileLevels, path);
  }

  Result<std::array<Qnx6Tree, 3>> systemTrees() override {
    std::array<Qnx6Tree, 3> trees;
    // The result's order is fixed by this table: inodes at 0, bitmap at 1, long names at 2. One
    // tree that cannot be walked fails the whole call.
    const std::pair<const qnx6::RootNode *, const char *> roots[] = {
        {&m_sb.inodes, "/.inodes"}, {&m_sb.bitmap, "/.bitmap"}, {&m_sb.longNames, "/.longnames"}};
    for (std::size_t i = 0; i < 3; ++i) {
      auto tree = wholeTree(roots[i].first->pointers, roots[i].first->levels, roots[i].first->size,
                            qnx6::kMaxRootLevels, roots[i].second);
      if (!tree)
        return tree.failure();
      trees[i] = std::move(*tree);
    }
    return trees;
  }

  // Gives 0 for an entry of another kind of volume and for a removed name without an inode. No
  // live entry has 0, as entryFor() refuses it.
  std::uint32_t inodeNumber(const Entry &entry) const override {
    const Qnx6Entry *native = nativeOf(entry);
    return native == nullptr ? 0 : native->number;
  }

  std::uint32_t systemAreaBlocks() const override {
    // Bitmap size rounded up to blocks plus inode file size rounded down, doubled, and capped at
    // the volume's block count. With 1024-byte blocks, a 1500-byte bitmap and 8192 bytes of inodes
    // give 2 + 8 = 10, so 20 in all.
    const std::uint64_t half = (m_sb.bitmap.size + m_bs - 1) / m_bs + m_sb.inodes.size / m_bs;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * half, m_sb.numBlocks));
  }

  // .boot, the loaders' directory that every QNX6 root holds.
  bool isOwnFile(const Entry &entry) const override {
    const Qnx6Entry *native = nativeOf(entry);
    // Both the inode number and the name must fit, so a file named .boot elsewhere in the tree is
    // not taken for it.
    return native != nullptr && native->number == qnx6::kBootInode && entry.storedName == ".boot";
  }

  // Reads the directory block by block and turns each used slot into an Entry through entryFor().
  // Bad names are noted and skipped, but a long name or an inode that cannot be read fails the
  // whole listing.
  Result<std::vector<Entry>> list(const Entry &dir, const std::string &path) override {
    const Qnx6Entry *native = nativeOf(dir);
    if (native == nullptr || dir.kind != Kind::Directory)
      return Failure{FailureKind::Unsupported, path, {}, "not a directory"};
    const qnx6::Inode &inode = native->inode;
    auto blocks = directoryBlocks(inode, path);
    if (!blocks)
      return blocks.failure();
    try {
      std::vector<Entry> entries;
      std::vector<std::uint8_t> data(m_bs);
      // Bytes of slots still to come, so that free space after the directory's end in its last
      // block is not read as slots. directoryBlocks() has made sure the size is a multiple of the
      // slot size, so the count reaches exactly 0.
      std::uint64_t left = inode.size;
      for (std::uint32_t block : *blocks) {
        if (Status s =
                m_reader.read(qnx6::blockOffset(block, m_bs), data.data(), m_bs, path, block);
            !s)
          return s.failure();
        for (std::size_t at = 0; at < m_bs && left > 0; at += qnx6::kDirEntrySize) {
          left -= qnx6::kDirEntrySize;
          const qnx6::DirEntry slot = qnx6::DirEntry::decode(data.data() + at, m_order);
          if (slot.inode == 0 || slot.length == 0)
            continue; // free, though it may still hold a name
          std::string name;
          if (slot.isLong()) {
            auto longName = readLongName(slot, path, block);
            if (!longName)
              return longName.failure();
            name = std::move(*longName);
          } else if (slot.length > qnx6::kShortNameMax) {
            note(path + ": slot " + std::to_string(at / qnx6::kDirEntrySize) + " of block " +
                 std::to_string(block) + " has name length " + std::to_string(slot.length) +
                 ", skipped");
            // Only a short slot with an impossible length is skipped here; its name field cannot
            // be trusted to end where the length says.
            continue;
          } else {
            name = slot.name;
          }
          // The directory's links to itself and its parent are left out, so that a caller walking
          // down does not go in circles.
          if (name == "." || name == "..")
            continue;
          const std::string child = childOf(path, name);
          // Checked before the inode is looked up, so a slot with a bad name costs only a note
          // even if its inode is bad too.
          if (auto bad = qnx6::checkName(name)) {
            note(path + ": slot " + std::to_string(at / qnx6::kDirEntrySize) + " of block " +
                 std::to_string(block) + ": " + qnx6::faultText(*bad) + ", skipped");
            continue;
          }
          auto entry = entryFor(slot.inode, child);
          if (!entry)
            return entry.failure();
          entry->storedName = std::move(name);
          entries.push_back(std::move(*entry));
        }
      }
      // Has to wait until all the names are known, since a suffix must not clash with a later one.
      giveDisplayNames(entries);
      return entries;
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its entries"};
    }
  }

  Result<std::string> linkTarget(const Entry &link, const std::string &path) override {
    const Qnx6Entry *native = nativeOf(link);
    if (native == nullptr || (native->inode.mode & qnx6::kTypeMask) != qnx6::kTypeSymlink)
      return Failure{FailureKind::Unsupported, path, {}, qnx6::faultText(Fault::NotASymlink)};
    // Both limits are tested before any block is read or memory taken, as the size comes straight
    // from the inode.
    if (native->inode.size > qnx6::kMaxLinkTarget || native->inode.size > kMaxLinkTarget)
      return damage(path, {}, Fault::LinkTooLong, std::to_string(native->inode.size) + " bytes");
    auto data = readWhole(native->inode, path);
    if (!data)
      return data.failure();
    return std::string(data->begin(), data->end());
  }

  // Joins the file's blocks into runs, keeping file order. Blocks 18, 19, 20, 30 become {18, 3}
  // and {30, 1}, while 30, 18 stay two runs. An empty file gives none.
  Result<std::vector<Run>> runs(const Entry &file, const std::string &path) override {
    const Qnx6Entry *native = nativeOf(file);
    if (native == nullptr)
      return Failure{FailureKind::Unsupported, path, {}, "not an entry of this volume"};
    auto blocks = fileBlocks(native->inode, path);
    if (!blocks)
      return blocks.failure();
    try {
      std::vector<Run> out;
      for (std::uint32_t block : *blocks) {
        if (!out.empty() && out.back().first + out.back().count == block)
          ++out.back().count;
        else
          out.push_back(Run{block, 1});
      }
      return out;
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its runs"};
    }
  }

  // Reads the bitmap of this snapshot, starting at block 0 of the volume. Each snapshot has its
  // own root for it, so a volume opened on the previous one returns the older state.
  Result<Bitmap> bitmap() override {
    const qnx6::RootNode &root = m_sb.bitmap;
    auto blocks =
        treeBlocks(root.pointers, root.levels, root.size, qnx6::kMaxRootLevels, "/.bitmap");
    if (!blocks)
      return blocks.failure();
    Bitmap map;
    map.firstBlock = 0;
    map.blocks = m_sb.numBlocks;
    // One bit for each block, rounded up: 1001 blocks take 126 bytes. Whole blocks are read into
    // the buffer first and the rest of the last one is cut off at the end.
    const std::size_t bytes = (m_sb.numBlocks + 7) / 8;
    try {
      map.bits.resize(blocks->size() * std::size_t{m_bs});
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, "/.bitmap", {}, "not enough memory for the bitmap"};
    }
    for (std::size_t i = 0; i < blocks->size(); ++i)
      if (Status s = m_reader.read(qnx6::blockOffset((*blocks)[i], m_bs),
                                   map.bits.data() + i * m_bs, m_bs, "/.bitmap", (*blocks)[i]);
          !s)
        return s.failure();
    map.bits.resize(bytes);
    return map;
  }

  // Blocks by number, for the commands that read what no entry's runs
  // name (free blocks, a removed file's runs).
  Status readBlocks(std::uint64_t first, std::uint32_t count, std::uint8_t *out) override {
    // Written as a subtraction so that first + count cannot overflow; first is already known to be
    // below the block count there. The last test keeps the byte length within size_t on 32-bit
    // builds.
    if (count == 0 || first >= m_sb.numBlocks || count > m_sb.numBlocks - first ||
        count > SIZE_MAX / m_bs)
      return Failure{FailureKind::Damage, "", {first}, "no such blocks"};
    return m_reader.read(qnx6::blockOffset(first, m_bs), out, std::size_t{count} * m_bs, "", first);
  }

  // Free slots that still hold a name. The slot's inode number is cleared
  // and an unused inode record is all zero, so what the name led to is
  // found only in the previous snapshot: the same directory (inode numbers
  // stay) holding the same name live there.
  Result<std::vector<Entry>> listRemoved(const Entry &dir, const std::string &path) override {
    // An entry that is itself removed is refused: its inode describes the previous snapshot, not a
    // directory of this one.
    const Qnx6Entry *native = nativeOf(dir);
    if (native == nullptr || dir.kind != Kind::Directory || native->removed)
      return Failure{FailureKind::Unsupported, path, {}, "not a directory"};
    const qnx6::Inode &inode = native->inode;
    auto blocks = directoryBlocks(inode, path);
    if (!blocks)
      return blocks.failure();
    try {
      std::vector<Entry> entries;
      std::vector<std::uint8_t> data(m_bs);
      std::uint64_t left = inode.size;
      std::optional<std::vector<Entry>> before;
      std::string missing;
      bool beforeRead = false;
      for (std::uint32_t block : *blocks) {
        if (Status s =
                m_reader.read(qnx6::blockOffset(block, m_bs), data.data(), m_bs, path, block);
            !s)
          return s.failure();
        for (std::size_t at = 0; at < m_bs && left > 0; at += qnx6::kDirEntrySize) {
          left -= qnx6::kDirEntrySize;
          const qnx6::DirEntry slot = qnx6::DirEntry::decode(data.data() + at, m_order);
          // The reverse of the test in list(): the inode number must be cleared and a length must
          // remain. A length that is neither long nor a possible short one leaves no name to
          // recover.
          if (slot.inode != 0 || slot.length == 0 ||
              (!slot.isLong() && slot.length > qnx6::kShortNameMax))
            continue;
          std::string name;
          if (slot.isLong()) {
            // The record may be another name's by now: the slot's checksum
            // tells whether it is still this one's.
            auto longName = readLongName(slot, path, block, false);
            // Failures here skip the slot without a note. A freed slot pointing to a record that
            // has since been reused is ordinary, which is also why readLongName() is told not to
            // report a mismatch.
            if (!longName || qnx6::longNameChecksum(*longName) != slot.longChecksum)
              continue;
            name = std::move(*longName);
          } else {
            name = slot.name;
          }
          if (name == "." || name == ".." || qnx6::checkName(name))
            continue;
          // The previous snapshot is listed once for the directory, and only when a first removed
          // name turns up, so directories without any never pay for it.
          if (!beforeRead) {
            beforeRead = true;
            before = previousListing(native->number, path, missing);
          }
          const std::uint32_t index = static_cast<std::uint32_t>(at / qnx6::kDirEntrySize);
          Entry e = removedEntry(name, before, missing, path);
          // A fresh copy, because e shares its native part with the entry in the before list.
          // Setting the slot fields on the shared one would change that entry as well.
          auto removed = std::make_shared<Qnx6Entry>();
          if (const Qnx6Entry *was = nativeOf(e))
            *removed = *was;
          removed->removed = true;
          removed->slotBlock = block;
          removed->slotIndex = index;
          e.native = std::move(removed);
          e.storedName = std::move(name);
          e.removed = true;
          e.recovery = Recovery::Live;
          // The slot serves as identity, since the name may have no inode: slot 3 of block 40 is
          // "40:3". Live entries use the bare inode number, so the two forms cannot be confused.
          e.id = std::to_string(block) + ":" + std::to_string(index);
          entries.push_back(std::move(e));
        }
      }
      giveDisplayNames(entries);
      return entries;
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its entries"};
    }
  }

  // The indirect blocks of an entry's tree, weighed with its data.
  Result<std::vector<Run>> recordRuns(const Entry &entry, const std::string &path) override {
    const Qnx6Entry *native = nativeOf(entry);
    // With levels at 0 the inode points straight at data, and with number 0 there is no inode, so
    // neither has any indirect blocks.
    if (native == nullptr || native->number == 0 || native->inode.levels == 0)
      return std::vector<Run>{};
    auto tree = treeOf(entry, path);
    if (!tree)
      return tree.failure();
    std::vector<Run> out;
    for (std::uint32_t block : tree->indirect)
      out.push_back(Run{block, 1});
    return out;
  }

  Result<std::vector<Field>> detail(const Entry &entry, const std::string &path) override {
    const Qnx6Entry *native = nativeOf(entry);
    if (native == nullptr)
      return Failure{FailureKind::Unsupported, path, {}, "not an entry of this volume"};
    using T = Field::Type;
    std::vector<Field> out;
    // A removed name shows its slot first. If no inode was found the list ends there, as the inode
    // member is only a default and its fields would mean nothing.
    if (native->removed) {
      out.push_back({"slot", T::Text, 0,
                     "block " + std::to_string(native->slotBlock) + ", slot " +
                         std::to_string(native->slotIndex) + ", its inode number cleared"});
      if (native->number == 0) {
        out.push_back({"inode", T::Text, 0, entry.damage});
        return out;
      }
      out.push_back({"inode from", T::Text, 0, "the previous snapshot"});
    }
    const qnx6::Inode &n = native->inode;
    out.push_back({"inode", T::Number, native->number, ""});
    out.push_back({"address", T::Text, 0, hex(entry.inodeAddress)});
    out.push_back({"size", T::Number, n.size, ""});
    out.push_back({"uid", T::Number, n.uid, ""});
    out.push_back({"gid", T::Number, n.gid, ""});
    out.push_back({"ftime", T::Time, n.ftime, ""});
    out.push_back({"mtime", T::Time, n.mtime, ""});
    out.push_back({"atime", T::Time, n.atime, ""});
    out.push_back({"ctime", T::Time, n.ctime, ""});
    out.push_back({"mode", T::Number, n.mode, ""});
    out.push_back({"links", T::Number, n.links, ""});
    for (std::size_t i = 0; i < qnx6::kPointers; ++i)
      out.push_back({"pointer " + std::to_string(i), T::Number, n.pointers[i],
                     n.pointers[i] == qnx6::kUnusedPointer ? "unused" : ""});
    out.push_back({"levels", T::Number, n.levels, ""});
    std::string status;
    if (n.status & qnx6::kStatusUsed)
      status = "used";
    if (n.status & qnx6::kStatusModified)
      status += status.empty() ? "modified" : ", modified";
    out.push_back({"status", T::Number, n.status, status});
    out.push_back({"crypt", T::Number, n.crypt, ""});
    out.push_back({"emode", T::Number, n.emode,
                   (n.emode & qnx6::kEmodeBtreeDirectory) ? "B-tree directory" : ""});
    // A tree that cannot be walked becomes a field and not a failure, so the inode's raw values
    // can still be seen, most of all when they are damaged.
    auto tree = wholeTree(n.pointers, n.levels, n.size, qnx6::kMaxFileLevels, path);
    if (!tree) {
      out.push_back({"tree", T::Text, 0, tree.failure().detail});
      return out;
    }
    out.push_back({"indirect blocks", T::Text, 0, blockList(tree->indirect)});
    out.push_back({"data blocks", T::Text, 0, blockList(tree->data)});
    return out;
  }

  // The previous snapshot's inode file, only where it is the older one.
  Qnx6VolumeImpl *previous() {
    // Opened on first need and kept for the life of this volume. There is nothing older to look
    // for when this volume already is the previous snapshot or the other superblock is bad.
    if (!m_active || !m_hasOther)
      return nullptr;
    if (!m_previousTried) {
      // Set before the attempt, so a snapshot that fails to open is not tried again for every
      // directory.
      m_previousTried = true;
      auto other = std::make_unique<Qnx6VolumeImpl>(m_source, m_base);
      // The geometry must agree, because removedEntry() walks inodes from that snapshot with this
      // volume's block size and block count.
      if (other->open(Snapshot::Previous) && other->m_bs == m_bs &&
          other->m_sb.numBlocks == m_sb.numBlocks)
        m_previous = std::move(other);
    }
    return m_previous.get();
  }

private:
  // "18-21, 30": blocks in order, runs joined.
  static std::string blockList(const std::vector<std::uint32_t> &blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size();) {
      std::size_t j = i + 1;
      // Extends the run while each block is one more than the last; j ends one past it. The list
      // is taken in the order given, so data blocks scattered in a file show as they come.
      while (j < blocks.size() && blocks[j] == blocks[j - 1] + 1)
        ++j;
      if (!out.empty())
        out += ", ";
      out += std::to_string(blocks[i]);
      if (j - i > 1)
        out += "-" + std::to_string(blocks[j - 1]);
      i = j;
    }
    return out.empty() ? "none" : out;
  }

  // The live entries of directory number in the previous snapshot; none,
  // with why in missing, when it keeps no such directory or cannot list it.
  std::optional<std::vector<Entry>> previousListing(std::uint32_t number, const std::string &path,
                                                    std::string &missing) {
    // The listing runs on the other volume object, with its own inode blocks and its own notes, so
    // what it notes does not appear among this volume's.
    Qnx6VolumeImpl *before = previous();
    if (before == nullptr) {
      missing = m_active ? "no previous snapshot can be read" : "no older snapshot is kept";
      return std::nullopt;
    }
    // The same inode number is looked up in the older inode table. It may have been unused or a
    // file at that time, and then there is nothing to compare with.
    auto dir = before->entryFor(number, path);
    if (!dir || dir->kind != Kind::Directory) {
      missing = "the previous snapshot holds no such directory";
      return std::nullopt;
    }
    auto listed = before->list(*dir, path);
    if (!listed) {
      missing = "the previous snapshot cannot list the directory: " + listed.failure().detail;
      return std::nullopt;
    }
    return std::move(*listed);
  }

  // What a removed name stood for: its entry in the previous snapshot with
  // its tree checked, or the name alone and why there is nothing more.
  Entry removedEntry(const std::string &name, const std::optional<std::vector<Entry>> &before,
                     const std::string &missing, const std::string &path) {
    Entry e;
    e.kind = Kind::Other;
    // The default answer, kept when there is no older listing or none of its names match. An exact
    // match below clears it.
    e.damage = "its inode number is cleared and " +
               (before ? std::string("the previous snapshot holds no such name here") : missing);
    if (!before)
      return e;
    for (const Entry &was : *before) {
      // Compared by stored bytes and not by display name, which may carry a "~2" or stand for
      // several different names.
      if (was.storedName != name)
        continue;
      e = was;
      e.damage.clear();
      const qnx6::Inode &n = nativeOf(was)->inode;
      auto tree =
          wholeTree(n.pointers, n.levels, n.size, qnx6::kMaxFileLevels, childOf(path, name));
      // The entry is returned even with a bad tree; the damage text tells the caller that its
      // contents cannot be relied on.
      if (!tree)
        e.damage = "its inode in the previous snapshot is not sound: " + tree.failure().detail;
      return e;
    }
    return e;
  }

  void note(std::string text) {
    if (m_notes.size() < kMaxNotes)
      m_notes.push_back(std::move(text));
  }

  // Adds the slash except after the root, so "/" and "a" give "/a" and not "//a". The name goes in
  // as display text, which makes the path fit for messages but not for looking names up.
  static std::string childOf(const std::string &dir, const std::string &name) {
    return (dir == "/" ? "/" : dir + "/") + qnx4::displayText(name);
  }

  // Null when the entry has no native part or one of another volume type, so every public method
  // tests it before use.
  static const Qnx6Entry *nativeOf(const Entry &e) {
    return dynamic_cast<const Qnx6Entry *>(e.native.get());
  }

  // The data blocks of a tree in file order: every pointer checked, no
  // deeper than levels, each indirect block visited once.
  Result<std::vector<std::uint32_t>>
  treeBlocks(const std::array<std::uint32_t, qnx6::kPointers> &pointers, std::uint8_t levels,
             std::uint64_t size, std::uint8_t maxLevels, const std::string &path) {
    if (auto bad = qnx6::checkTree(size, levels, m_bs, maxLevels, m_sb.numBlocks))
      return damage(path, {}, *bad,
                    std::to_string(size) + " bytes, " + std::to_string(levels) + " levels");
    // Blocks needed, the last one counted even if partly filled: 5000 bytes in 1024-byte blocks
    // are 4 full ones and 904 bytes, so 5. Size 0 needs none and gives an empty list.
    const std::uint64_t count = size / m_bs + (size % m_bs != 0);
    try {
      Walk walk;
      walk.need = count;
      // Memory is set aside in advance only when the source's size is known; otherwise the list
      // grows as pointers are really read.
      if (m_reader.size() != ByteSource::kUnknownSize)
        walk.out.reserve(count);
      for (std::size_t i = 0; i < qnx6::kPointers && walk.need > 0; ++i)
        if (Status s = collect(walk, pointers[i], levels, path); !s)
          return s.failure();
      return std::move(walk.out);
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its block list"};
    }
  }

  // The same checks and walk as treeBlocks(), but it also hands out the indirect blocks met on the
  // way.
  Result<Qnx6Tree> wholeTree(const std::array<std::uint32_t, qnx6::kPointers> &pointers,
                             std::uint8_t levels, std::uint64_t size, std::uint8_t maxLevels,
                             const std::string &path) {
    if (auto bad = qnx6::checkTree(size, levels, m_bs, maxLevels, m_sb.numBlocks))
      return damage(path, {}, *bad,
                    std::to_string(size) + " bytes, " + std::to_string(levels) + " levels");
    try {
      Walk walk;
      walk.need = size / m_bs + (size % m_bs != 0);
      for (std::size_t i = 0; i < qnx6::kPointers && walk.need > 0; ++i)
        if (Status s = collect(walk, pointers[i], levels, path); !s)
          return s.failure();
      Qnx6Tree tree;
      tree.data = std::move(walk.out);
      tree.indirect.assign(walk.indirect.begin(), walk.indirect.end());
      // The set has no order of its own; sorting makes the output stable and lets blockList() join
      // neighbours.
      std::sort(tree.indirect.begin(), tree.indirect.end());
      return tree;
    } catch (const std::bad_alloc &) {
      return Failure{FailureKind::Memory, path, {}, "not enough memory for its block list"};
    }
  }

  // State shared by the whole recursion over one tree. need counts the data blocks still missing
  // and ends every loop at 0; indirect holds the pointer blocks already entered.
  struct Walk {
    std::uint64_t need = 0;
    std::vector<std::uint32_t> out;
    std::unordered_set<std::uint32_t> indirect;
  };

  // Follows one pointer down depth levels and appends the data blocks below it in file order. Both
  // loops stop when need reaches 0, so pointers past the file's end are neither checked nor
  // followed.
  Status collect(Walk &walk, std::uint32_t pointer, std::uint8_t depth, const std::string &path) {
    // The pointer is checked before it is used as an address. The size of out is the index of the
    // file block being sought: after 12 blocks found, the message says file block 12.
    if (auto bad = qnx6::checkPointer(pointer, m_sb.numBlocks))
      return damage(path, {pointer}, *bad,
                    "file block " + std::to_string(walk.out.size()) + ", pointer " + hex(pointer));
    if (depth == 0) {
      walk.out.push_back(pointer);
      --walk.need;
      return done();
    }
    // An indirect block met twice in one tree is refused, which stops a block that points back at
    // itself and keeps a shared one from being read over and over.
    if (!walk.indirect.insert(pointer).second)
      return damage(path, {pointer}, Fault::PointerLoop, "block " + std::to_string(pointer));
    std::vector<std::uint8_t> block(m_bs);
    if (Status s =
            m_reader.read(qnx6::blockOffset(pointer, m_bs), block.data(), m_bs, path, pointer);
        !s)
      return s;
    const std::uint32_t per = qnx6::pointersPerBlock(m_bs);
    for (std::uint32_t i = 0; i < per && walk.need > 0; ++i)
      if (Status s = collect(walk, qnx6::indirectPointer(block.data(), i, m_order),
                             static_cast<std::uint8_t>(depth - 1), path);
          !s)
        return s;
    return done();
  }

  // A directory's blocks, for one this reader can list: whole slots, no B-tree.
  Result<std::vector<std::uint32_t>> directoryBlocks(const qnx6::Inode &inode,
                                                     const std::string &path) {
    // Refused before any reading: the code here knows only plain arrays of slots and would take
    // other contents for names.
    if (inode.emode & qnx6::kEmodeBtreeDirectory)
      return damage(path, {}, Fault::BtreeDirectory);
    if (inode.size % qnx6::kDirEntrySize != 0)
      return damage(path, {}, Fault::DirectorySize, std::to_string(inode.size) + " bytes");
    return fileBlocks(inode, path);
  }

  Result<std::vector<std::uint32_t>> fileBlocks(const qnx6::Inode &inode, const std::string &path) {
    return treeBlocks(inode.pointers, inode.levels, inode.size, qnx6::kMaxFileLevels, path);
  }

  Result<std::vector<std::uint8_t>> readWhole(const qnx6::Inode &inode, const std::string &path) {
    auto blocks = fileBlocks(inode, path);
    if (!blocks)
      return blocks.failure();
    // Sized in whole blocks, because reads are by block, then cut to the inode's size: a 60-byte
    // link reads one full block and keeps 60 bytes.
    std::vector<std::uint8_t> data(blocks->size() * std::size_t{m_bs});
    for (std::size_t i = 0; i < blocks->size(); ++i)
      if (Status s = m_reader.read(qnx6::blockOffset((*blocks)[i], m_bs), data.data() + i * m_bs,
                                   m_bs, path, (*blocks)[i]);
          !s)
        return s.failure();
    data.resize(inode.size);
    return data;
  }

  // Each long name fills one block of the long-name file, so the slot's index picks directly from
  // that list. tellMismatch is false for freed slots, where the caller compares the checksum
  // itself.
  Result<std::string> readLongName(const qnx6::DirEntry &slot, const std::string &path,
                                   std::uint32_t dirBlock, bool tellMismatch = true) {
    if (slot.longIndex >= m_longNameBlocks.size())
      return damage(path, {dirBlock}, Fault::LongNameIndex,
                    "index " + std::to_string(slot.longIndex));
    const std::uint32_t block = m_longNameBlocks[slot.longIndex];
    std::vector<std::uint8_t> record(m_bs);
    if (Status s = m_reader.read(qnx6::blockOffset(block, m_bs), record.data(), m_bs, path, block);
        !s)
      return s.failure();
    std::optional<std::string> name = qnx6::LongName::decode(record.data(), m_bs, m_order);
    if (!name)
      return damage(path, {block}, Fault::LongNameLength,
                    "index " + std::to_string(slot.longIndex));
    // The name is there all the same: a mismatch is told, not fatal.
    if (tellMismatch && (m_sb.flags & qnx6::kFlagLongNameChecksums) &&
        qnx6::longNameChecksum(*name) != slot.longChecksum)
      note(childOf(path, *name) + ": " + qnx6::faultText(Fault::LongNameChecksum) + " (stored " +
           hex(slot.longChecksum) + ", name gives " + hex(qnx6::longNameChecksum(*name)) +
           "); the name kept");
    return std::move(*name);
  }

  // Turns an inode number into an Entry without names; the caller fills those in. path serves only
  // for messages.
  Result<Entry> entryFor(std::uint32_t number, const std::string &path) {
    if (number == 0 || number > m_sb.numInodes)
      return damage(path, {}, Fault::InodeOutOfRange, "inode " + std::to_string(number));
    // Inode numbers start at 1, so inode 1 is at byte 0 of the inode file. With 1024-byte blocks,
    // byte 2176 lies in the third listed block, 128 bytes in.
    const std::uint64_t at = std::uint64_t{number - 1} * qnx6::kInodeSize;
    const std::uint64_t index = at / m_bs;
    if (index >= m_inodeBlocks.size())
      return damage(path, {}, Fault::InodeOutOfRange, "inode " + std::to_string(number));
    const std::uint32_t block = m_inodeBlocks[index];
    const std::uint64_t address = qnx6::blockOffset(block, m_bs) + at % m_bs;
    // Inodes listed together mostly share their block: keep the last one.
    if (m_cachedInodeBlock != block) {
      // Marked empty before the read: if the read fails, the buffer may be partly overwritten, and
      // a later lookup of the old block would otherwise take it for good.
      m_cachedInodeBlock = UINT64_MAX;
      m_inodeCache.resize(m_bs);
      if (Status s =
              m_reader.read(qnx6::blockOffset(block, m_bs), m_inodeCache.data(), m_bs, path, block);
          !s)
        return s.failure();
      m_cachedInodeBlock = block;
    }
    const std::uint8_t *bytes = m_inodeCache.data() + at % m_bs;
    // Tested on the raw bytes, before decoding. A record with contents but without the used bit is
    // refused below with the same fault.
    if (qnx6::Inode::isBlank(bytes))
      return damage(path, {block}, Fault::InodeNotInUse, "inode " + std::to_string(number));
    auto native = std::make_shared<Qnx6Entry>();
    native->number = number;
    native->inode = qnx6::Inode::decode(bytes, m_order);
    const qnx6::Inode &n = native->inode;
    if ((n.status & qnx6::kStatusUsed) == 0)
      return damage(path, {block}, Fault::InodeNotInUse, "inode " + std::to_string(number));
    Entry e;
    e.kind = kindOfMode(n.mode);
    e.mode = n.mode;
    e.uid = n.uid;
    e.gid = n.gid;
    e.links = n.links;
    e.times.modified = n.mtime;
    e.times.accessed = n.atime;
    e.times.changed = n.ctime;
    e.times.created = n.ftime;
    e.size = n.size;
    e.inodeAddress = address;
    e.id = std::to_string(number);
    e.native = std::move(native);
    return e;
  }

  // Names that show alike get "~2", "~3"... in directory order.
  static void giveDisplayNames(std::vector<Entry> &entries) {
    std::unordered_set<std::string> taken;
    for (Entry &e : entries) {
      e.displayName = qnx4::displayText(e.storedName);
      // All display names are collected first, so a suffixed name can avoid names that come later
      // in the directory.
      taken.insert(e.displayName);
    }
    if (taken.size() == entries.size())
      return;
    std::unordered_set<std::string> given;
    std::unordered_map<std::string, std::uint32_t> next;
    for (Entry &e : entries) {
      // The first holder of a name keeps it. For "a", "a", "a~2" the second entry finds "a~2"
      // taken and becomes "a~3", and the third stays "a~2".
      if (given.insert(e.displayName).second)
        continue;
      // The next suffix is remembered for each name, so many equal names do not each start
      // counting again from 2.
      std::uint32_t &suffix = next.try_emplace(e.displayName, 2).first->second;
      std::string candidate;
      do
        candidate = e.displayName + "~" + std::to_string(suffix++);
      while (taken.count(candidate) != 0 || given.count(candidate) != 0);
      e.displayName = candidate;
      given.insert(candidate);
    }
  }

  Reader m_reader;
  std::array<Qnx6SuperblockInfo, 2> m_info{};
  std::vector<std::string> m_notes;
  // A copy of the chosen superblock; all tree roots and limits come from it and never from the
  // other one.
  qnx6::Superblock m_sb;
  qnx6::ByteOrder m_order = qnx6::ByteOrder::Little;
  std::uint32_t m_bs = 0;
  bool m_active = true;
  std::vector<std::uint32_t> m_inodeBlocks;
  // Block of each long name by index, cut down to complete records in open().
  std::vector<std::uint32_t> m_longNameBlocks;
  std::vector<std::uint8_t> m_inodeCache;
  // The block now in m_inodeCache. It is 64 bits wide so that the empty marker cannot equal any
  // 32-bit block number.
  std::uint64_t m_cachedInodeBlock = UINT64_MAX;
  Entry m_root;
  // Kept beside the reader so that previous() can build a second volume on the same source.
  ByteSource &m_source;
  std::uint64_t m_base = 0;
  bool m_hasOther = false;
  bool m_previousTried = false;
  std::unique_ptr<Qnx6VolumeImpl> m_previous;
};

} // namespace

// The volume keeps a reference to source and reads from it on demand, so source must outlive the
// returned object. Running out of memory while opening is turned into a Failure here.
Result<std::unique_ptr<Volume>> openQnx6(ByteSource &source, std::uint64_t offset, Snapshot which) {
  try {
    auto volume = std::make_unique<Qnx6VolumeImpl>(source, offset);
    if (Status s = volume->open(which); !s)
      return s.failure();
    return std::unique_ptr<Volume>(std::move(volume));
  } catch (const std::bad_alloc &) {
    return Failure{FailureKind::Memory, "", {}, "not enough memory to open the filesystem"};
  }
}

// Stricter than probeQnx6(): both superblocks must hold, #2 exactly where #1 puts it, and agree on
// layout and volume id. Only then is the size computed from them returned. Serials are not
// compared, since two snapshots normally differ there.
std::optional<std::uint64_t> confirmQnx6(ByteSource &source, std::uint64_t offset) {
  Reader reader(source, offset);
  const Found first = reader.superblockAt(qnx6::kSuperblock1Offset);
  if (!first.valid())
    return std::nullopt;
  const qnx6::Superblock &a = *first.sb;
  const Found second = reader.superblockAt(qnx6::superblock2Offset(a.numBlocks, a.blockSize));
  if (!second.valid())
    return std::nullopt;
  const qnx6::Superblock &b = *second.sb;
  if (a.order != b.order || a.blockSize != b.blockSize || a.numBlocks != b.numBlocks ||
      a.numInodes != b.numInodes || a.volumeId != b.volumeId)
    return std::nullopt;
  return qnx6::partitionSize(a.numBlocks, a.blockSize);
}

// One valid superblock is enough, including a #2 found by the fallback places when #1 is lost. The
// two are not compared, so open() can still refuse a volume this accepts.
bool probeQnx6(ByteSource &source, std::uint64_t offset) {
  Reader reader(source, offset);
  const std::array<Found, 2> found = reader.superblocks();
  return found[0].valid() || found[1].valid();
}

} // namespace volume
