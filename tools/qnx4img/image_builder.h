// Builds QNX4 filesystem images laid out as real QNX4 disks are, for tests,
// fuzz seeds, benchmarks and the bundled sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qnx4img {

// What to put in the image. Paths are relative to the root, '/'-separated,
// parents added before children.
struct Entry {
  enum class Kind { Directory, File, Symlink, HardLink };
  Kind kind = Kind::File;
  std::string path;
  // File bytes, symbolic-link target, or for a hard link the path it names.
  std::string data;
  std::uint16_t perm = 0644; // low 12 bits of the mode
  std::uint16_t uid = 0;
  std::uint16_t gid = 0;
  std::uint32_t mtime = 0;
};

class ImagePlan {
public:
  ImagePlan &addDirectory(const std::string &path, std::uint16_t perm = 0755);
  ImagePlan &addFile(const std::string &path, std::string data, std::uint16_t perm = 0644);
  ImagePlan &addSymlink(const std::string &path, std::string target);
  ImagePlan &addHardLink(const std::string &path, const std::string &existing);
  // Owner and time of the entry added last.
  ImagePlan &owner(std::uint16_t uid, std::uint16_t gid);
  ImagePlan &mtime(std::uint32_t seconds);

  std::vector<Entry> entries;
  // Mode bits, owner and time of the root directory (its path and data are unused).
  Entry root{Entry::Kind::Directory, "", {}, 0755, 0, 0, 0};
};

struct BuildOptions {
  // 0: each file's data in one run; otherwise runs of at most this many
  // blocks, separated by a free block so they never merge.
  std::uint32_t maxRunBlocks = 0;
  // Extents per extent block (1..60); fewer forces chains of extent blocks.
  std::uint32_t extentsPerBlock = 60;
  // 0: each directory in one run; otherwise directory data in runs of this
  // many blocks.
  std::uint32_t dirRunBlocks = 0;
  // Free blocks added at the end of the image; up to 7 more follow, as the
  // image holds a whole number of bitmap bytes.
  std::uint32_t spareBlocks = 0;
  // Blocks per directory at least (room for later entries); 0 = just enough.
  std::uint32_t minDirBlocks = 0;
  // Runs of at most this many blocks for the named paths (files or
  // directories), in place of maxRunBlocks / dirRunBlocks.
  std::map<std::string, std::uint32_t> runBlocks;
};

// Where things landed, so tests can patch bytes of a built image. For a
// directory the inode entry is the "." in slot 0 of its first block (block 2
// slot 0 for the root); for a hard link, the shared entry in /.inodes.
struct Placement {
  std::uint32_t entryBlock = 0; // block of the slot holding the inode entry
  std::uint32_t entrySlot = 0;  // 0..7 within it
  bool viaLink = false;         // named by a link entry in its directory
  std::uint32_t linkBlock = 0;  // block of that link entry
  std::uint32_t linkSlot = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // (first, count)
  std::vector<std::uint32_t> extentBlocks;
  // A name of 49 bytes or more: its record's block in /.longfilenames.
  std::uint32_t longNameBlock = 0;
};

struct Layout {
  std::uint32_t totalBlocks = 0;
  std::uint32_t bitmapBlocks = 0;    // blocks 3 .. 2 + bitmapBlocks
  std::uint32_t extentsPerBlock = 0; // as built, to find run k in the extent blocks
  // By path; "" is the root, ".bitmap", ".inodes" and (with long names)
  // ".longfilenames" the system files.
  std::map<std::string, Placement> entries;
};

// Lays plan out as an image; false with a reason in error when it cannot.
bool buildImage(const ImagePlan &plan, const BuildOptions &options,
                std::vector<std::uint8_t> &image, Layout *layout, std::string *error);

// Reads a folder into a plan: modes, owners, times, symbolic links, and
// hard links (files sharing an inode).
bool planFromDirectory(const std::string &dir, ImagePlan &plan, std::string *error);

// One slot of a whole-disk image.
struct PartitionPlan {
  std::uint8_t type = 77;
  std::vector<std::uint8_t> image; // empty: the slot is left unused
  std::uint32_t gapSectors = 0;    // sectors between the previous partition and this one
  // Table entry only: type, firstSector and sectorCount are written as they
  // are and no data is placed (partitions that lie, for drive-scan tests).
  bool entryOnly = false;
  // With an image: 0 places it after the previous one (plus gapSectors);
  // otherwise it starts at this sector.
  std::uint32_t firstSector = 0;
  // With an image: 0 records the image's own sector count.
  std::uint32_t sectorCount = 0;
};

// The first partition starts here unless it says otherwise.
constexpr std::uint32_t kFirstPartitionSector = 63;

// A whole disk: an MBR with up to four slots (later ones are ignored), then
// each partition's bytes, padded to whole sectors.
std::vector<std::uint8_t> buildDisk(const std::vector<PartitionPlan> &slots);

bool writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes, std::string *error);
bool readFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string *error);

// A deterministic byte pattern holding every byte value, for binary test files.
std::string patternBytes(std::size_t size, std::uint32_t seed = 1);

// Patches that turn a built image into a damaged one. Each works on the
// entry at path as layout recorded it and returns false when that entry has
// nothing of the kind (e.g. no extent block) or the bytes are not there.
namespace damage {
// Extent block `index` of path: byte 503 (the NUL after "IamXblk") becomes 'X'.
bool breakExtentSignature(std::vector<std::uint8_t> &image, const Layout &layout,
                          const std::string &path, std::size_t index = 0);
// Extent block `index` of path: its count byte (offset 8) set to count, e.g. 61..255.
bool setExtentBlockCount(std::vector<std::uint8_t> &image, const Layout &layout,
                         const std::string &path, std::uint8_t count, std::size_t index = 0);
// Last extent block of path: nextBlock points back at extent block `target` (itself if last).
bool loopExtentChain(std::vector<std::uint8_t> &image, const Layout &layout,
                     const std::string &path, std::size_t target = 0);
// Link entry naming path (a subdirectory, long name or hard link): inodeIndex set to index.
bool setLinkIndex(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint8_t index);
// Link entry naming path: its long-name record block (bytes 53..56) set to block.
bool setLongNameBlock(std::vector<std::uint8_t> &image, const Layout &layout,
                      const std::string &path, std::uint32_t block);
// Link entry naming path: inodeBlock set to block.
bool setLinkBlock(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint32_t block);
// Run `run` (< its run count) of path rewritten: 0 is the entry's firstExtent, k the k-th
// extent held in its extent blocks.
bool setRun(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
            std::size_t run, std::uint32_t firstBlock, std::uint32_t blockCount);
// Inode entry of path: size field set to size (not matching its blocks).
bool setSize(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
             std::uint32_t size);
// Inode entry of path: linkCount set to count (0 reads as a deleted entry).
bool setLinkCount(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                  std::uint16_t count);
// Inode entry of path: mode set to mode.
bool setMode(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
             std::uint16_t mode);
// Bit of block `block` in /.bitmap set (used) or cleared.
bool setBitmapBit(std::vector<std::uint8_t> &image, const Layout &layout, std::uint32_t block,
                  bool used);
// The ".." link of directory path (slot 1 of its first block) set to name block, index.
bool setParentLink(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path,
                   std::uint32_t block, std::uint8_t index);
// Keeps the first `blocks` blocks of the image (the rest is cut off).
void truncateBlocks(std::vector<std::uint8_t> &image, std::uint32_t blocks);
// Little-endian 32-bit value at a byte offset; false past the end.
bool put32(std::vector<std::uint8_t> &image, std::uint64_t offset, std::uint32_t value);
} // namespace damage

// A file removed after building as QNX4 removes one: the used and link bits
// of its name's slot cleared and its link count lowered; at 0 its inode's
// bits are cleared too and its blocks and extent blocks freed in the
// bitmap. Name, size, times and extents stay.
namespace removal {
// path names a file, symbolic link or hard link; false (why in error) otherwise.
bool removeFile(std::vector<std::uint8_t> &image, Layout &layout, const std::string &path,
                std::string *error);
// The link slot naming path emptied (first byte 0 and all), so that its inode
// in /.inodes is named by nothing.
bool forgetLink(std::vector<std::uint8_t> &image, const Layout &layout, const std::string &path);
// A later file written into blocks a removal freed: later (one run, no
// extent block) moves into the start of removed's first run, which the
// bitmap then marks in use; later's old blocks are freed.
bool reuseBlocks(std::vector<std::uint8_t> &image, Layout &layout, const std::string &removed,
                 const std::string &later, std::string *error);
} // namespace removal

} // namespace qnx4img
