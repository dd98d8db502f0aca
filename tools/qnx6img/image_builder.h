// Builds QNX 6 Power-Safe filesystem images laid out as real QNX 6 systems
// write them, for tests, fuzz seeds and the sample: a boot area, two valid
// superblocks, the older one holding the freshly formatted tree.
#pragma once

#include "qnx6/records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qnx6img {

// What to put in the image. Paths are relative to the root, '/'-separated,
// parents added before children.
struct Entry {
  enum class Kind { Directory, File, Symlink, HardLink, Fifo };
  Kind kind = Kind::File;
  std::string path;
  // File bytes, symbolic-link target, or for a hard link the path it names.
  std::string data;
  std::uint16_t perm = 0644; // low 12 bits of the mode
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mtime = 0;
  std::uint32_t atime = 0;
};

class ImagePlan {
public:
  ImagePlan &addDirectory(const std::string &path, std::uint16_t perm = 0755);
  ImagePlan &addFile(const std::string &path, std::string data, std::uint16_t perm = 0644);
  ImagePlan &addSymlink(const std::string &path, std::string target);
  ImagePlan &addHardLink(const std::string &path, const std::string &existing);
  ImagePlan &addFifo(const std::string &path, std::uint16_t perm = 0644);
  // Owner and times of the entry added last.
  ImagePlan &owner(std::uint32_t uid, std::uint32_t gid);
  ImagePlan &times(std::uint32_t mtime, std::uint32_t atime);
  ImagePlan &mtime(std::uint32_t seconds) { return times(seconds, seconds); }

  std::vector<Entry> entries;
  // Mode bits, owner and times of the root directory.
  Entry root{Entry::Kind::Directory, "", {}, 0755, 0, 0, 0, 0};
};

struct BuildOptions {
  std::uint32_t blockSize = 1024; // 512, 1024, 2048 or 4096
  bool bigEndian = false;
  // Inode records; 0 for enough, at least 64, a whole number of blocks.
  std::uint32_t inodes = 0;
  // Free blocks added at the end (the count is then rounded up so that the
  // blocks fill whole 4 KiB and the bitmap whole bytes).
  std::uint32_t spareBlocks = 0;
  // Every file's data blocks apart: a free block after each.
  bool fragment = false;
  // At least this many indirect levels (up to 3) for the file or
  // directory at path, more than its size needs.
  std::map<std::string, std::uint8_t> levels;
  // Both superblocks' time; 0 for the plan's newest time.
  std::uint32_t formatTime = 0;
  // Seed of the volume id's bytes.
  std::uint32_t volumeIdSeed = 1;
};

// Where an entry landed in the active tree, so tests can patch the image.
struct Placement {
  std::uint32_t inode = 0;
  std::uint64_t inodeOffset = 0;     // its inode record, bytes from the image's start
  std::uint64_t slotOffset = 0;      // its directory slot (0 for the root)
  std::vector<std::uint32_t> blocks; // data blocks in file order
  std::vector<std::uint32_t> indirectBlocks;
  std::int64_t longIndex = -1; // record of its long name, if it has one
};

struct Layout {
  std::uint32_t blockSize = 0;
  qnx6::ByteOrder order = qnx6::ByteOrder::Little;
  std::uint32_t numBlocks = 0;
  std::uint32_t numInodes = 0;
  std::uint32_t systemBlocks = 0; // blocks 0 .. systemBlocks - 1
  std::uint64_t superblockOffset[2] = {qnx6::kSuperblock1Offset, 0};
  std::vector<std::uint32_t> longNameBlocks;
  // By path; "" is the root, ".boot" the boot directory.
  std::map<std::string, Placement> entries;
  // The previous snapshot's root directory block.
  std::uint32_t previousRootBlock = 0;
};

// Lays plan out as an image; false with a reason in error when it cannot.
bool buildImage(const ImagePlan &plan, const BuildOptions &options,
                std::vector<std::uint8_t> &image, Layout *layout, std::string *error);

// Removes the files, links or FIFOs at paths (of layout, which follows)
// in one more sync, as a QNX 6 system does: the older superblock is
// replaced by the next serial's, so the tree that held them is the
// previous snapshot; their slots are freed with their names left, their
// inode records cleared and their blocks freed in the new bitmap. time
// is the sync's, set on the directories changed.
bool removeEntries(std::vector<std::uint8_t> &image, Layout &layout,
                   const std::vector<std::string> &paths, std::uint32_t time, std::string *error);

// Reads a folder into a plan: modes, owners, times, symbolic links, FIFOs
// and hard links (files sharing an inode).
bool planFromDirectory(const std::string &dir, ImagePlan &plan, std::string *error);

bool writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes, std::string *error);
bool readFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string *error);

// Patches that turn a built image into a damaged one, through the records'
// own decoders and encoders. Each returns false when the bytes are not there.
namespace damage {
// Superblock which (0 or 1) decoded, edited and encoded again; its checksum
// recomputed unless keepChecksum, so that only the edit is wrong.
bool editSuperblock(std::vector<std::uint8_t> &image, const Layout &layout, int which,
                    const std::function<void(qnx6::Superblock &)> &edit, bool keepChecksum = false);
// Superblock which's checksum no longer matching its bytes.
bool breakSuperblockChecksum(std::vector<std::uint8_t> &image, const Layout &layout, int which);
// The active inode record of path edited.
bool editInode(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
               const std::function<void(qnx6::Inode &)> &edit);
// The directory slot naming path edited.
bool editSlot(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
              const std::function<void(qnx6::DirEntry &)> &edit);
// Pointer `slot` of path's indirect block `index` set to value.
bool setIndirectPointer(std::vector<std::uint8_t> &image, const Layout &layout,
                        const std::string &path, std::size_t index, std::size_t slot,
                        std::uint32_t value);
} // namespace damage

} // namespace qnx6img
