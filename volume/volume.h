// A filesystem seen from outside: its entries, their data as runs of
// blocks, and which blocks it has in use. Each format implements it in a
// folder of its own beside this one; front ends see only this.
#pragma once

#include "reader/run_set.h"
#include "volume/byte_source.h"
#include "volume/failure.h"

#include <cstdint>
#include <memory>
#include <mutex>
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
  std::uint32_t created = 0;
};

// What the format keeps of an entry to find it again; opaque above.
struct NativeEntry {
  virtual ~NativeEntry() = default;
};

struct Entry {
  std::string storedName;  // the bytes as on disk
  std::string displayName; // as front ends show it, unique in its directory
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
  bool removed = false;
  std::shared_ptr<const NativeEntry> native;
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

// Calls may come from several threads at once (a mount serves requests in
// parallel); entries from one call are good for any later call.
class Volume {
public:
  virtual ~Volume() = default;
  virtual const char *format() const = 0;
  virtual std::uint32_t blockSize() const = 0;
  virtual const Entry &root() const = 0;
  // A directory's entries in their on-disk order, its own "." and ".."
  // left out. path names dir in failures.
  virtual Result<std::vector<Entry>> list(const Entry &dir, const std::string &path) = 0;
  // The same, the blocks the directory lies in (its entries' and those that
  // map them) claimed in claims; Refused, claiming nothing, when they meet
  // blocks claimed there before.
  virtual Result<std::vector<Entry>> list(const Entry &dir, const std::string &path,
                                          Claims &claims) = 0;
  // A symbolic link's target, at most kMaxLinkTarget bytes.
  virtual Result<std::string> linkTarget(const Entry &link, const std::string &path) = 0;
  // A file's data in file order; the last run may hold more than size.
  virtual Result<std::vector<Run>> runs(const Entry &file, const std::string &path) = 0;
  virtual Result<Bitmap> bitmap() = 0;
  // Where block n lies, in bytes from the start of the source the volume
  // was opened on: a run's bytes lie there one after another, so a reader
  // of the source's bytes (the mount's) can take them straight from it.
  virtual std::uint64_t byteOffset(std::uint64_t block) const = 0;
};

} // namespace volume
