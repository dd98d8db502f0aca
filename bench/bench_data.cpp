/*
 * Makes the images and plain files the benchmarks read. Each set sits in a static local filled by
 * the first call, so later calls get the same object and nothing is built twice. A set starts with
 * ok false and gains it only in its last step; a failed set is kept as it is and not tried again.
 * The sets go from an ImagePlan through build to a file, except that sharedNames and
 * sparseDirectory change the built image in memory before writing it. OpenImage loads the root of
 * such a file through the reader, for benchmarks that work inside this process.
 */
#include "bench/bench_data.h"

#include "bench/bench_support.h"
#include "tools/qnx4img/image_builder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace bench {
namespace {

// Incompressible but reproducible bytes.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  // A state of zero would stay zero through all three shifts and fill the data with zeros. The + 1
  // keeps seed 0 from starting there, and the odd multiplier spreads neighbouring seeds apart.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The last round copies only what is left: with a size of 13, the second round has i = 8 and
    // takes 5 bytes.
    std::memcpy(&data[i], &state, std::min<std::size_t>(8, size - i));
  }
  return data;
}

// The write is skipped when the build fails, so error tells of the step that stopped. Callers that
// need no block positions pass a null layout.
bool build(const qnx4img::ImagePlan &plan, const qnx4img::BuildOptions &options,
           const std::string &path, qnx4img::Layout *layout) {
  std::vector<std::uint8_t> image;
  std::string error;
  if (!qnx4img::buildImage(plan, options, image, layout, &error) ||
      !qnx4img::writeFile(path, image, &error)) {
    std::fprintf(stderr, "bench: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

bool writePlain(const std::string &path, const std::string &data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(file);
}

} // namespace

const LargeFileSet &largeFiles() {
  static const LargeFileSet set = [] {
    LargeFileSet result;
    std::string data = randomBytes(kLargeFileSize, 1);
    result.plainPath = workPath("large.bin");
    if (!writePlain(result.plainPath, data))
      return result;
    qnx4img::ImagePlan plan;
    // The plan takes the bytes over, so the plain file has to be written before this. All three
    // images come from this one plan and differ only in the length of their runs.
    plan.addFile("large", std::move(data));
    // 524,288 blocks in one run; in runs of 524: 1,001 extents, chained in
    // 17 extent blocks; in runs of 9: 58,255 extents in 971 extent blocks.
    // The builder leaves a free block between runs.
    const std::uint32_t runBlocks[kLargeImages] = {0, 524, 9};
    const char *names[kLargeImages] = {"large-1.qnx4", "large-1001.qnx4", "large-58255.qnx4"};
    for (int i = 0; i < kLargeImages; ++i) {
      qnx4img::BuildOptions options;
      options.maxRunBlocks = runBlocks[i];
      qnx4img::Layout layout;
      result.image[i] = workPath(names[i]);
      if (!build(plan, options, result.image[i], &layout))
        return result;
      result.extents[i] = layout.entries["large"].runs.size();
    }
    // Written out before any timing: else the first samples share the disk
    // with the writeback of over 800 MB just made.
    runProgram({"sync"});
    result.ok = true;
    return result;
  }();
  return set;
}

const DirectorySet &directories() {
  static const DirectorySet set = [] {
    DirectorySet result;
    for (int variant = 0; variant < 2; ++variant) {
      qnx4img::ImagePlan plan;
      plan.addDirectory("dir");
      char name[64];
      for (int i = 0; i < kDirectoryEntries; ++i) {
        // Odd numbers get names of 20 + 5 = 25 bytes, past the 16 of an inode entry, so 10,000 of
        // the 20,000 become links. The summary in bench_main.cpp divides by that half.
        if (variant == 1 && i % 2 == 1)
          std::snprintf(name, sizeof name, "dir/a_longer_entry_name_%05d", i);
        else
          std::snprintf(name, sizeof name, "dir/entry%05d", i);
        plan.addFile(name, "");
      }
      result.image[variant] = workPath(variant == 0 ? "dir-inodes.qnx4" : "dir-links.qnx4");
      if (!build(plan, {}, result.image[variant], nullptr))
        return result;
    }
    result.ok = true;
    return result;
  }();
  return set;
}

const LongNameSet &longNames() {
  static const LongNameSet set = [] {
    LongNameSet result;
    // 32 bytes, a link entry's own name; and 100 bytes, a record's.
    const char *formats[2] = {"dir/a_link_entry_short_name_%05d",
                              "dir/a_file_name_that_is_longer_than_the_forty_eight_bytes_"
                              "a_link_entry_holds_itself_number_%05d.txt"};
    for (int variant = 0; variant < 2; ++variant) {
      qnx4img::ImagePlan plan;
      plan.addDirectory("dir");
      char name[160];
      for (int i = 0; i < kLongNameEntries; ++i) {
        std::snprintf(name, sizeof name, formats[variant], i);
        plan.addFile(name, "");
      }
      // name still holds the last path, and the five-digit number gives all paths of a variant one
      // length. Without the 4 bytes of "dir/", the short format leaves 33 - 4 = 29.
      result.nameBytes[variant] = std::strlen(name) - 4;
      result.image[variant] = workPath(variant == 0 ? "names-short.qnx4" : "names-long.qnx4");
      if (!build(plan, {}, result.image[variant], nullptr))
        return result;
    }
    result.ok = true;
    return result;
  }();
  return set;
}

namespace {

// folders x 100 files under tree/ as plain files in workDir()/plainName and
// in the image imageName; sizes from 1 byte to maxSize, spread evenly.
TreeSet makeTree(int folders, std::size_t maxSize, const std::string &plainName,
                 const std::string &imageName) {
  TreeSet result;
  result.plainRoot = workPath(plainName) + "/tree";
  std::error_code error;
  // Files left from a run with other counts would stay in the plain tree but not be in the image,
  // and the two would no longer match.
  std::filesystem::remove_all(workPath(plainName), error);
  qnx4img::ImagePlan plan;
  plan.addDirectory("tree");
  char name[64];
  for (int d = 0; d < folders; ++d) {
    std::snprintf(name, sizeof name, folders > 100 ? "tree/d%03d" : "tree/d%02d", d);
    plan.addDirectory(name);
    std::filesystem::create_directories(workPath(plainName) + "/" + name);
    for (int f = 0; f < kTreeFilesPerFolder; ++f) {
      const int index = d * kTreeFilesPerFolder + f;
      // With maxSize 8192, index 0 gives 1 byte, index 1 gives 7,920 and index 2 gives 7,647. The
      // product is an int and fits up to index 271,181; the larger tree ends at 99,999.
      const std::size_t size = 1 + static_cast<std::size_t>(index * 7919) % maxSize;
      // The buffer grows from "tree/d05" to "tree/d05/f007" for one file and is cut back at its
      // last slash after it. Without the cut, the next file's path would be nested under this one.
      std::snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "/f%03d", f);
      // Seeds start at 2 because the large file uses 1, and the index runs on across folders, so
      // each file has a seed of its own.
      std::string data = randomBytes(size, static_cast<std::uint64_t>(index) + 2);
      if (!writePlain(workPath(plainName) + "/" + name, data))
        return result;
      result.bytes += size;
      plan.addFile(name, std::move(data));
      *std::strrchr(name, '/') = '\0';
    }
  }
  result.image = workPath(imageName);
  if (!build(plan, {}, result.image, nullptr))
    return result;
  result.ok = true;
  return result;
}

} // namespace

const TreeSet &smallFileTree() {
  // The tree itself is workDir()/tree, as it always was.
  static const TreeSet set = [] {
    TreeSet result = makeTree(kTreeFolders, 8192, "tree-10k", "tree.qnx4");
    return result;
  }();
  return set;
}

const TreeSet &bigFileTree() {
  static const TreeSet set = makeTree(kBigTreeFolders, 4096, "tree-100k", "tree-100k.qnx4");
  return set;
}

const SharedNameSet &sharedNames() {
  static const SharedNameSet set = [] {
    SharedNameSet result;
    qnx4img::ImagePlan plan;
    plan.addDirectory("d");
    const std::string base(500, 'n');
    char digits[8];
    auto path = [&](int i) {
      std::snprintf(digits, sizeof digits, "%05d", i);
      return "d/" + base + digits;
    };
    // A link count is 16 bits: 10,000 names to each file.
    for (int i = 0; i < kSharedNameEntries; ++i) {
      // The first name of each 10,000 is the file and the other 9,999 link to it: 23,456 links to
      // 23,456 - 3,456 = 20,000.
      if (i % 10000 == 0)
        plan.addFile(path(i), "x");
      else
        plan.addHardLink(path(i), path(i - i % 10000));
    }
    std::vector<std::uint8_t> image;
    qnx4img::Layout layout;
    std::string error;
    if (!qnx4img::buildImage(plan, {}, image, &layout, &error)) {
      std::fprintf(stderr, "bench: shared names: %s\n", error.c_str());
      return result;
    }
    // Name 0 keeps its own record, and the loop below points the other 79,999 at it, which is why
    // it starts at 1.
    const std::uint32_t record = layout.entries.at(path(0)).longNameBlock;
    for (int i = 1; i < kSharedNameEntries; ++i)
      if (!qnx4img::damage::setLongNameBlock(image, layout, path(i), record))
        return result;
    result.image = workPath("shared-names.qnx4");
    result.bytes = image.size();
    if (!qnx4img::writeFile(result.image, image, &error))
      return result;
    result.ok = true;
    return result;
  }();
  return set;
}

const SparseDirectorySet &sparseDirectory() {
  static const SparseDirectorySet set = [] {
    SparseDirectorySet result;
    qnx4img::ImagePlan plan;
    plan.addDirectory("d");
    plan.addFile("d/f", "f");
    plan.addFile("g", "g");
    std::vector<std::uint8_t> image;
    qnx4img::Layout layout;
    std::string error;
    constexpr std::uint64_t kBytes = 64ull << 30;
    if (!qnx4img::buildImage(plan, {}, image, &layout, &error))
      return result;
    const std::uint32_t first = layout.entries.at("d").runs.at(0).first;
    // 64 GiB is 134,217,728 blocks of 512 bytes. The directory's first block number is taken off,
    // so start and length together come to exactly that total.
    const auto blocks = static_cast<std::uint32_t>(kBytes / 512 - first);
    if (!qnx4img::damage::setRun(image, layout, "d", 0, first, blocks))
      return result;
    result.image = workPath("sparse-dir.qnx4");
    if (!qnx4img::writeFile(result.image, image, &error))
      return result;
    std::error_code resized;
    // Growing the file comes after the write, which puts down only the small built image. A file
    // system that refuses the size leaves ok false.
    std::filesystem::resize_file(result.image, kBytes, resized);
    result.ok = !resized;
    return result;
  }();
  return set;
}

OpenImage::OpenImage(const std::string &path) : m_root(std::make_unique<qnx4::DirNode>()) {
  // The root is read only once the image has opened. A failure here, or a null chain below, leaves
  // ok() false, so callers have to check it before using child().
  if (m_reader.openImage(path.c_str()) != 0 || m_reader.readRoot(m_root.get()) != 0)
    return;
  qnx4::DirNode *chain = m_reader.readDirectory(m_root.get());
  if (chain == nullptr)
    return;
  qnx4::appendChildren(m_root.get(), chain);
  m_ok = true;
}

qnx4::DirNode *OpenImage::child(const char *name) {
  for (qnx4::DirNode *node = m_root->firstChild; node != nullptr; node = node->next)
    if (std::strcmp(node->name, name) == 0)
      return node;
  return nullptr;
}

} // namespace bench
