// The images and plain files the benchmarks read, made once per run in the
// work folder by the project's image builder.
#pragma once

#include "reader/qnx_reader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// 256 MiB of data; the same bytes in an image and in a plain file.
constexpr std::uint32_t kLargeFileSize = 256u << 20;

// The images of one 256 MiB file: 1 extent; 1,001 extents of 262 KiB;
// 58,255 extents of 4.5 KiB.
constexpr int kLargeImages = 3;
struct LargeFileSet {
  std::string plainPath;
  std::string image[kLargeImages];
  std::size_t extents[kLargeImages] = {0, 0, 0};
  bool ok = false;
};
const LargeFileSet &largeFiles();

// 20,000 entries in /dir: all in inode form, or every second one a link
// entry (a name longer than 16 bytes).
constexpr int kDirectoryEntries = 20000;
struct DirectorySet {
  std::string image[2]; // inode entries; half link entries
  bool ok = false;
};
const DirectorySet &directories();

// 10,000 files in /dir, each named by a link entry: names of 17..48 bytes
// held in the link, or names past 48 bytes, each with its record in
// /.longfilenames.
constexpr int kLongNameEntries = 10000;
struct LongNameSet {
  std::string image[2]; // short link names; long names
  std::size_t nameBytes[2] = {0, 0};
  bool ok = false;
};
const LongNameSet &longNames();

// 10,000 small files in 100 folders under /tree: an image, and the same
// tree as plain files.
constexpr int kTreeFolders = 100;
constexpr int kTreeFilesPerFolder = 100;
struct TreeSet {
  std::string image;
  std::string plainRoot; // the folder named tree
  std::uint64_t bytes = 0;
  bool ok = false;
};
const TreeSet &smallFileTree();
// 100,000 small files (1 byte to 4 KiB) in 1,000 folders under /tree, the
// same two ways.
constexpr int kBigTreeFolders = 1000;
const TreeSet &bigFileTree();

// 80,000 link entries in /d naming one 505-byte long-name record, as a
// hostile image would (10,000 hard links to each of 8 files).
constexpr int kSharedNameEntries = 80000;
struct SharedNameSet {
  std::string image;
  std::uint64_t bytes = 0;
  bool ok = false;
};
const SharedNameSet &sharedNames();

// A sparse image of 64 GiB (little of it on disk) whose directory /d claims
// every block of it in one run.
struct SparseDirectorySet {
  std::string image;
  bool ok = false;
};
const SparseDirectorySet &sparseDirectory();

// An open image with its root loaded.
class OpenImage {
public:
  explicit OpenImage(const std::string &path);
  bool ok() const { return m_ok; }
  QNXReader &reader() { return m_reader; }
  // A child of the root, by name; null when missing.
  qnx4::DirNode *child(const char *name);

private:
  QNXReader m_reader;
  std::unique_ptr<qnx4::DirNode> m_root;
  bool m_ok = false;
};

} // namespace bench
