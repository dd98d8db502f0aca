/*
 * Builds images in memory, writes them to a temporary file and reads them back through the volume
 * layer, so tests compare what a volume shows with what was planned. An image from build goes to
 * open, whose result readTree walks from the root, calling readFile for file contents. Builder and
 * read errors are recorded as test failures, while open hands its failure back to the caller.
 */
#include "tests/qnx6/qnx6_fixture.h"

#include "qnx6/records.h"

#include <gtest/gtest.h>

#include <functional>

namespace qnx6test {

Built build(const qnx6img::ImagePlan &plan, const qnx6img::BuildOptions &options) {
  Built b;
  std::string error;
  EXPECT_TRUE(qnx6img::buildImage(plan, options, b.image, &b.layout, &error)) << error;
  return b;
}

volume::Result<Opened> open(const testsupport::TempDir &dir, const std::vector<std::uint8_t> &image,
                            volume::Snapshot which, std::uint64_t offset) {
  // The padding is nonzero, so a read that forgets the partition offset meets 0xEE bytes, not
  // plausible zeros.
  std::vector<std::uint8_t> bytes(offset, 0xEE);
  bytes.insert(bytes.end(), image.begin(), image.end());
  testsupport::writeImage(dir / "image", bytes);
  auto source = volume::RawSource::open(dir / "image");
  if (!source)
    return source.failure();
  auto opened = volume::openQnx6(**source, offset, which);
  if (!opened)
    return opened.failure();
  // Moving the pointer leaves the RawSource the volume was opened on at the same address.
  return Opened{std::move(*source), std::move(*opened), offset};
}

std::string readFile(Opened &opened, const volume::Entry &file, const std::string &path) {
  auto runs = opened.volume->runs(file, path);
  if (!runs) {
    ADD_FAILURE() << path << ": " << runs.failure().detail;
    return {};
  }
  const std::uint32_t bs = opened.volume->blockSize();
  std::string data;
  for (const volume::Run &run : *runs) {
    std::string bytes(run.count * bs, '\0');
    // Block positions count from the partition's start, hence the added offset.
    auto got = opened.source->readAt(opened.offset + qnx6::blockOffset(run.first, bs), bytes.data(),
                                     bytes.size());
    EXPECT_TRUE(got && *got == bytes.size()) << path;
    data += bytes;
  }
  // Runs cover whole blocks: 1500 bytes in 1024-byte blocks read as 2048, then are cut. Checked
  // first, since resize would pad short data with zeros.
  EXPECT_GE(data.size(), file.size) << path;
  data.resize(file.size);
  return data;
}

std::map<std::string, Seen> readTree(Opened &opened) {
  std::map<std::string, Seen> out;
  std::function<void(const volume::Entry &, const std::string &, int)> walk =
      [&](const volume::Entry &dir, const std::string &path, int depth) {
        // A failed ASSERT leaves only this call, so sibling directories are still read; the depth
        // limit ends a directory cycle.
        ASSERT_LT(depth, 64) << path;
        auto entries = opened.volume->list(dir, path.empty() ? "/" : path);
        ASSERT_TRUE(entries) << path << ": " << entries.failure().detail;
        for (const volume::Entry &e : *entries) {
          const std::string child = path.empty() ? e.displayName : path + "/" + e.displayName;
          Seen s;
          s.kind = e.kind;
          s.perm = e.mode & 07777;
          s.uid = e.uid;
          s.gid = e.gid;
          s.mtime = e.times.modified;
          s.links = e.links;
          s.inodeAddress = e.inodeAddress;
          if (e.kind == volume::Kind::File) {
            s.content = readFile(opened, e, "/" + child);
          } else if (e.kind == volume::Kind::Symlink) {
            auto target = opened.volume->linkTarget(e, "/" + child);
            EXPECT_TRUE(target) << child << ": " << target.failure().detail;
            if (target)
              s.content = *target;
          }
          out[child] = s;
          if (e.kind == volume::Kind::Directory)
            walk(e, child, depth + 1);
        }
      };
  walk(opened.volume->root(), "", 0);
  return out;
}

std::vector<std::string> names(const std::vector<volume::Entry> &entries) {
  std::vector<std::string> out;
  for (const volume::Entry &e : entries)
    out.push_back(e.displayName);
  return out;
}

} // namespace qnx6test
