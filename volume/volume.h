// A filesystem seen from outside: its entries, their data as runs of
// blocks, and which blocks it has in use. Each format implements it in a
// folder of its own beside this one; front ends see only this.
#pragma once

#include "reader/run_set.h"
#include "volume/byte_source.h"
#include "volume/failure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace volume {

// The longest symbolic link target read.
constexpr std::uint32_t kMaxLinkTarget = 4096;

enum class Kind { File, Directory, Symlink, Fifo, CharDevice, BlockDevice, Socket, Other };

struct Times {
  std::uint32_t modified = 0; // seconds since 1970, UTC
  std::uint32_t accessed = 0;
  std::uint32_t changed = 0; // the entry itself
  std::uint32_t created = 0; // 0 where the format keeps none
};

// What a removed entry's blocks still hold of its data.
enum class Recovery {
  Live,          // not removed
  Free,          // every block it names is free: "(deleted)"
  Reallocated,   // some are in use again, by the bitmap or a live file: "(deleted-realloc)"
  Unrecoverable, // its runs lie out of range or its run records are gone
};

// What the format keeps of an entry to find it again; opaque above.
struct NativeEntry {
  virtual ~NativeEntry() = default;
};

struct Entry {
  std::string storedName;  // the bytes as on disk
  std::string displayName; // as front ends show it, unique in its directory
  // The "~N" that keeps displayName apart from an earlier sibling's that
  // comes to the same text; 0 when it has none.
  std::uint32_t nameSuffix = 0;
  // Another form a path may give the name in (QNX4: a long name's 48-byte
  // link); empty when there is none.
  std::string otherName;
  Kind kind = Kind::Other;
  std::uint32_t mode = 0; // permission and type bits, POSIX layout
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t links = 0;
  Times times;
  std::uint64_t size = 0;
  // Where its inode lies, in bytes from the volume's start: the same for
  // every name of a hard-linked file.
  std::uint64_t inodeAddress = 0;
  // Where the format keeps it, in the format's own words (QNX4: BLOCK:SLOT
  // of its inode entry); the same for every name of a hard-linked file.
  std::string id;
  bool removed = false;
  // Known once the walk has weighed it against the blocks in use.
  Recovery recovery = Recovery::Live;
  // Why the entry is listed but stands for nothing that can be read (a
  // link to no live inode); empty for a sound entry.
  std::string damage;
  // What a walk knows a directory by: the same for any two entries that
  // lead to the same directory's data (QNX4: its first block). Unset, the
  // inode address stands for it.
  std::optional<std::uint64_t> walkKey;
  std::shared_ptr<const NativeEntry> native;
};

// What damage says of a link entry whose inode slot holds no live inode.
std::string danglingLinkText(std::uint64_t inodeBlock, unsigned inodeIndex);

// A directory's entries, and what was lost when part of it could not be
// read (the entries here are the rest).
struct Listing {
  std::vector<Entry> entries;
  std::optional<Failure> lost;
};

// Bytes of a file's data, in memory for the length of a call.
struct Piece {
  const void *bytes;
  std::size_t count;
};

// Where a file's data goes as it is read.
class DataSink {
public:
  virtual ~DataSink() = default;
  // The next pieces, in file order; false when they cannot be taken (the
  // sink knows why), which ends the read.
  virtual bool take(const Piece *pieces, std::size_t count) = 0;
  // How far the read is, 0 to 100, after each take.
  virtual void progress(int percent) { (void)percent; }
};

// A source that holds fewer blocks than its filesystem says it has.
struct Shortfall {
  std::uint64_t held = 0;
  std::uint64_t described = 0; // at least
};

// A fact of the format about an entry, for info: "root extents", "3".
struct Detail {
  std::string label;
  std::string value;
};

// count blocks from first, in the volume's own block numbers.
struct Run {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// One bit a block, block n at bit n - firstBlock; set is in use.
struct Bitmap {
  std::uint64_t firstBlock = 1;
  std::uint64_t blocks = 0;
  std::vector<std::uint8_t> bits;
  bool inUse(std::uint64_t block) const {
    if (block < firstBlock || block - firstBlock >= blocks)
      return false;
    const std::uint64_t i = block - firstBlock;
    return (bits[i / 8] & (1u << (i % 8))) != 0;
  }
};

// The blocks of every directory read so far by a reader of a whole tree (a
// mount) that enters each block once: in a sound filesystem no block
// belongs to two directories, so one whose blocks meet these is damage and
// is refused before it is read whole. Safe for several threads at once.
class Claims {
public:
  // A set for one directory's blocks, each checked against these as it is
  // claimed.
  RunSet pending() { return RunSet(&m_runs, &m_lock); }
  // Takes a directory's blocks in; false, taking none, when they meet any
  // claimed meanwhile.
  bool settle(const RunSet &own) {
    std::lock_guard guard(m_lock);
    return m_runs.claimAll(own);
  }

private:
  std::mutex m_lock;
  RunSet m_runs;
};

// One field of an entry as the format keeps it: its number as stored (or
// its text, for what is no number) and what that number says.
struct Field {
  enum class Type { Number, Time, Text };
  std::string name;
  Type type = Type::Number;
  std::uint64_t raw = 0; // Number and Time: the value stored
  std::string text;      // what it says ("used, link"), or the value of a Text
};

class Volume {
public:
  virtual ~Volume() = default;
  virtual const char *format() const = 0;
  virtual std::uint32_t blockSize() const = 0;
  virtual const Entry &root() const = 0;
  // A directory's entries in their on-disk order, its own "." and ".."
  // left out. path names dir in failures.
  virtual Result<std::vector<Entry>> list(const Entry &dir, const std::string &path) = 0;
  // A symbolic link's target, at most kMaxLinkTarget bytes.
  virtual Result<std::string> linkTarget(const Entry &link, const std::string &path) = 0;
  // A file's data in file order; the last run may hold more than size.
  virtual Result<std::vector<Run>> runs(const Entry &file, const std::string &path) = 0;
  virtual Result<Bitmap> bitmap() = 0;
  // count blocks from first (runs() and bitmap() numbers) into out,
  // count x blockSize() bytes.
  virtual Status readBlocks(std::uint64_t first, std::uint32_t count, std::uint8_t *out) {
    (void)first, (void)count, (void)out;
    return Failure{FailureKind::Unsupported, "", {}, "blocks cannot be read here"};
  }

  // Removed entries whose records dir still holds, in on-disk order, with
  // removed set and recovery left for the walk to weigh.
  virtual Result<std::vector<Entry>> listRemoved(const Entry &dir, const std::string &path) {
    (void)dir, (void)path;
    return std::vector<Entry>{};
  }
  // Entries kept apart from the names that reach them (QNX4: the inodes of
  // /.inodes), live or removed: those no name reaches are orphans.
  virtual Result<std::vector<Entry>> pooledEntries() { return std::vector<Entry>{}; }
  // Every field of an entry's record, decoded and raw, in the record's
  // order, and of the records its data is found through.
  virtual Result<std::vector<Field>> detail(const Entry &entry, const std::string &path) {
    (void)path;
    using T = Field::Type;
    return std::vector<Field>{{"id", T::Text, 0, entry.id},
                              {"mode", T::Number, entry.mode, ""},
                              {"uid", T::Number, entry.uid, ""},
                              {"gid", T::Number, entry.gid, ""},
                              {"links", T::Number, entry.links, ""},
                              {"size", T::Number, entry.size, ""},
                              {"mtime", T::Time, entry.times.modified, ""},
                              {"atime", T::Time, entry.times.accessed, ""},
                              {"ctime", T::Time, entry.times.changed, ""}};
  }
  // Blocks an entry's own records take beyond its slot (QNX4: its extent
  // blocks), weighed with its data when telling what a removal left.
  virtual Result<std::vector<Run>> recordRuns(const Entry &entry, const std::string &path) {
    (void)entry, (void)path;
    return std::vector<Run>{};
  }

  // Whether the calls above (all but the walk's) are safe from several
  // threads at once (a mount serves requests in parallel); when not, the
  // caller makes them one at a time.
  virtual bool concurrent() const { return false; }
  // list, the blocks the directory lies in (its entries' and those that map
  // them) claimed in claims: Refused, claiming nothing, when they meet
  // blocks claimed there before. By default nothing is claimed: a format
  // that cannot tell its directories' blocks lists as list does.
  virtual Result<std::vector<Entry>> listClaiming(const Entry &dir, const std::string &path,
                                                  Claims &claims) {
    (void)claims;
    return list(dir, path);
  }

  // The same as list, telling what was lost when only part of the
  // directory could be read.
  virtual Result<Listing> listing(const Entry &dir, const std::string &path);
  // Where block n of runs and bitmap begins, in bytes from the volume's start.
  virtual std::uint64_t blockAddress(std::uint64_t block) const { return block * blockSize(); }
  // A file's data, exactly its size, into sink: by default its runs read
  // from source, the one the volume was opened on at offset. A format whose
  // own reads check more reads them itself.
  virtual Status readData(ByteSource &source, std::uint64_t offset, const Entry &file,
                          const std::string &path, DataSink &sink);
  // A walk over the tree begins, or ends: in between, a format that can
  // tell refuses a directory whose blocks a directory listed before holds.
  virtual void beginWalk() {}
  virtual void endWalk() {}
  // Whether an entry of the root is one of the filesystem's own files (its
  // bitmap, its loaders...), which a copy of the root's entries leaves out.
  virtual bool isOwnFile(const Entry &entry) const {
    (void)entry;
    return false;
  }
  // Set when the source was found cut short at open.
  virtual std::optional<Shortfall> shortfall() const { return std::nullopt; }
  // What the format alone keeps of an entry, for info.
  virtual std::vector<Detail> details(const Entry &entry) const {
    (void)entry;
    return {};
  }
};

} // namespace volume
