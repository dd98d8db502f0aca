#include "tests/support/image_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Bumped whenever what goes into a key or a file changes.
const char kFormat[] = "tarnwick-image-cache 1\n";

// Little-endian and length-prefixed, so equal plans give equal bytes on
// every platform.
class Writer {
public:
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      m_bytes.push_back(static_cast<char>(value >> (8 * i)));
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  void text(const std::string &value) {
    u64(value.size());
    m_bytes += value;
  }
  std::string &bytes() { return m_bytes; }

private:
  std::string m_bytes;
};

// Reads what Writer wrote; once anything is missing, ok() stays false.
class Reader {
public:
  explicit Reader(const std::string &bytes) : m_bytes(bytes) {}
  std::uint32_t u32() {
    if (!take(4))
      return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value |= std::uint32_t(static_cast<unsigned char>(m_bytes[m_at - 4 + i])) << (8 * i);
    return value;
  }
  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | std::uint64_t(u32()) << 32;
  }
  std::string text() {
    const std::uint64_t size = u64();
    if (!take(size))
      return {};
    return m_bytes.substr(m_at - size, size);
  }
  // A count of items of at least `each` bytes that the rest can hold.
  std::uint64_t count(std::uint64_t each) {
    const std::uint64_t n = u64();
    if (n > (m_bytes.size() - m_at) / each)
      m_ok = false;
    return m_ok ? n : 0;
  }
  bool ok() const { return m_ok; }
  bool atEnd() const { return m_ok && m_at == m_bytes.size(); }

private:
  bool take(std::uint64_t size) {
    if (!m_ok || size > m_bytes.size() - m_at)
      return m_ok = false;
    m_at += size;
    return true;
  }
  const std::string &m_bytes;
  std::size_t m_at = 0;
  bool m_ok = true;
};

// Every field of the plan and the options: a field added to either belongs
// here too, or two images would share a key.
std::string keyOf(const qnx4img::ImagePlan &plan, const qnx4img::BuildOptions &options) {
  Writer w;
  w.text(kFormat);
  auto entry = [&w](const qnx4img::Entry &e) {
    w.u32(static_cast<std::uint32_t>(e.kind));
    w.text(e.path);
    w.text(e.data);
    w.u32(e.perm);
    w.u32(e.uid);
    w.u32(e.gid);
    w.u32(e.mtime);
  };
  w.u64(plan.entries.size());
  for (const qnx4img::Entry &e : plan.entries)
    entry(e);
  entry(plan.root);
  w.u32(options.maxRunBlocks);
  w.u32(options.extentsPerBlock);
  w.u32(options.dirRunBlocks);
  w.u32(options.spareBlocks);
  w.u32(options.minDirBlocks);
  w.u64(options.runBlocks.size());
  for (const auto &[path, blocks] : options.runBlocks) {
    w.text(path);
    w.u32(blocks);
  }
  return std::move(w.bytes());
}

// FNV-1a: 64 bits leave no real chance that two of a run's plans meet.
std::string nameOf(const std::string &key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : key)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.img", static_cast<unsigned long long>(hash));
  return name;
}

std::string contentsOf(const std::vector<std::uint8_t> &image, const qnx4img::Layout &layout) {
  Writer w;
  w.text(kFormat);
  w.u32(layout.totalBlocks);
  w.u32(layout.bitmapBlocks);
  w.u32(layout.extentsPerBlock);
  w.u64(layout.entries.size());
  for (const auto &[path, p] : layout.entries) {
    w.text(path);
    w.u32(p.entryBlock);
    w.u32(p.entrySlot);
    w.u32(p.viaLink ? 1 : 0);
    w.u32(p.linkBlock);
    w.u32(p.linkSlot);
    w.u64(p.runs.size());
    for (const auto &[first, count] : p.runs) {
      w.u32(first);
      w.u32(count);
    }
    w.u64(p.extentBlocks.size());
    for (std::uint32_t block : p.extentBlocks)
      w.u32(block);
    w.u32(p.longNameBlock);
  }
  w.text(std::string(image.begin(), image.end()));
  return std::move(w.bytes());
}

// False for a file of another format or one cut short.
bool parse(const std::string &contents, std::vector<std::uint8_t> &image, qnx4img::Layout &layout) {
  Reader r(contents);
  if (r.text() != kFormat)
    return false;
  layout.totalBlocks = r.u32();
  layout.bitmapBlocks = r.u32();
  layout.extentsPerBlock = r.u32();
  for (std::uint64_t n = r.count(8); n > 0; --n) {
    std::string path = r.text();
    qnx4img::Placement &p = layout.entries[path];
    p.entryBlock = r.u32();
    p.entrySlot = r.u32();
    p.viaLink = r.u32() != 0;
    p.linkBlock = r.u32();
    p.linkSlot = r.u32();
    for (std::uint64_t k = r.count(8); k > 0; --k) {
      const std::uint32_t first = r.u32();
      p.runs.emplace_back(first, r.u32());
    }
    for (std::uint64_t k = r.count(4); k > 0; --k)
      p.extentBlocks.push_back(r.u32());
    p.longNameBlock = r.u32();
  }
  const std::string bytes = r.text();
  image.assign(bytes.begin(), bytes.end());
  return r.atEnd();
}

bool load(const fs::path &file, std::vector<std::uint8_t> &image, qnx4img::Layout &layout) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return false;
  const std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse(contents, image, layout);
}

// Written under a name of its own and renamed into place, so a test process
// that reads the file meanwhile finds it whole or not at all. The cache only
// saves time: a file that cannot be written is left out.
void store(const fs::path &file, const std::string &contents) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::random_device seed;
  const fs::path temp =
      file.parent_path() / (file.filename().string() + ".tmp" + std::to_string(seed()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out.flush()) {
      out.close();
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, file, ec);
  if (ec)
    fs::remove(temp, ec);
}

} // namespace

fs::path imageCacheFolder() { return fs::path(TARNWICK_TEST_IMAGE_CACHE); }

fs::path cachedImageFile(const qnx4img::ImagePlan &plan, const qnx4img::BuildOptions &options) {
  return imageCacheFolder() / nameOf(keyOf(plan, options));
}

std::vector<std::uint8_t> cachedImage(const qnx4img::ImagePlan &plan,
                                      const qnx4img::BuildOptions &options,
                                      qnx4img::Layout *layout) {
  const fs::path file = cachedImageFile(plan, options);
  std::vector<std::uint8_t> image;
  qnx4img::Layout built;
  if (!load(file, image, built)) {
    image.clear();
    built = {};
    std::string error;
    if (!qnx4img::buildImage(plan, options, image, &built, &error)) {
      ADD_FAILURE() << "the builder refused the image: " << error;
      return {};
    }
    store(file, contentsOf(image, built));
  }
  if (layout != nullptr)
    *layout = std::move(built);
  return image;
}

} // namespace testsupport
