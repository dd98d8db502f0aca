// Builds QNX4 filesystem images laid out as real QNX4 disks are, for tests,
// fuzz seeds, benchmarks and the bundled sample.
#pragma once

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

class ImageSpec {
public:
  ImageSpec &addDirectory(const std::string &path, std::uint16_t perm = 0755);
  ImageSpec &addFile(const std::string &path, std::string data, std::uint16_t perm = 0644);
  ImageSpec &addSymlink(const std::string &path, std::string target);
  ImageSpec &addHardLink(const std::string &path, const std::string &existing);
  // Owner and time of the entry added last.
  ImageSpec &owner(std::uint16_t uid, std::uint16_t gid);
  ImageSpec &mtime(std::uint32_t seconds);

  std::vector<Entry> entries;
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
  // Free blocks added at the end of the image.
  std::uint32_t spareBlocks = 0;
  // Blocks per directory at least (room for later entries); 0 = just enough.
  std::uint32_t minDirBlocks = 0;
};

// Where things landed, so tests can patch bytes of a built image.
struct Placement {
  std::uint32_t entryBlock = 0; // block of the slot holding the inode entry
  std::uint32_t entrySlot = 0;  // 0..7 within it
  bool viaLink = false;         // named by a link entry in its directory
  std::uint32_t linkBlock = 0;  // block of that link entry
  std::uint32_t linkSlot = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // (first, count)
  std::vector<std::uint32_t> extentBlocks;
};

struct Layout {
  std::uint32_t totalBlocks = 0;
  std::map<std::string, Placement> entries; // by path; "" is the root
};

// Lays spec out as an image; false with a reason in error when it cannot.
bool buildImage(const ImageSpec &spec, const BuildOptions &options, std::vector<std::uint8_t> &image,
                Layout *layout, std::string *error);

// Reads a folder into a spec: modes, owners, times, symbolic links, and
// hard links (files sharing an inode).
bool specFromDirectory(const std::string &dir, ImageSpec &spec, std::string *error);

// One slot of a whole-disk image.
struct PartitionSpec {
  std::uint8_t type = 77;
  std::vector<std::uint8_t> image; // empty: the slot is left unused
  std::uint32_t gapSectors = 0;    // sectors between the previous partition and this one
};

// A whole disk: an MBR with up to four slots, then each partition's bytes.
std::vector<std::uint8_t> buildDisk(const std::vector<PartitionSpec> &slots);

bool writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes,
               std::string *error);

} // namespace qnx4img
