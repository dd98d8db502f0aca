// Which filesystem a source holds, told by what lies on it; and a file's
// data read from its runs, as any format that keeps no reads of its own
// gets it.
#include "volume/open_volume.h"

#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testsupport::TempDir;

qnx4img::ImagePlan plan() {
  qnx4img::ImagePlan p;
  p.addFile("small", "hello");
  p.addFile("frag", qnx4img::patternBytes(40 * 512 + 17, 3));
  p.addFile("empty", "");
  return p;
}

TEST(OpenVolume, FindsTheFormatByItsMarkOrSaysWhatItLookedFor) {
  const auto image = testsupport::buildImage(plan());
  struct Case {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset;
    bool opens;
  };
  std::vector<std::uint8_t> atSector63(63 * 512 + image.size(), 0xEE);
  std::copy(image.begin(), image.end(), atSector63.begin() + 63 * 512);
  const Case cases[] = {
      {"an image", image, 0, true},
      {"an image at sector 63", atSector63, 63 * 512, true},
      {"the same read from its start", atSector63, 0, false},
      {"zeros", std::vector<std::uint8_t>(64 * 512, 0), 0, false},
      {"shorter than its root block", std::vector<std::uint8_t>(700, 0), 0, false},
      {"an offset past the end", image, 1u << 30, false},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeImage(dir / "image", c.bytes);
    auto source = volume::RawSource::open(dir / "image");
    ASSERT_TRUE(source);
    auto opened = volume::openVolume(**source, c.offset);
    ASSERT_EQ(opened.ok(), c.opens) << (opened ? "" : opened.failure().detail);
    if (c.opens) {
      EXPECT_STREQ((*opened)->format(), "QNX4");
      continue;
    }
    EXPECT_EQ(opened.failure().kind, volume::FailureKind::Damage);
    EXPECT_EQ(opened.failure().path, "");
    EXPECT_EQ(opened.failure().detail, "no QNX4 root directory and no QNX6 superblock");
  }
}

// Every piece kept, or the first refused.
class Collect final : public volume::DataSink {
public:
  explicit Collect(bool refuse = false) : m_bRefuse(refuse) {}
  bool take(const volume::Piece *pieces, std::size_t count) override {
    ++calls;
    if (m_bRefuse)
      return false;
    for (std::size_t i = 0; i < count; ++i)
      bytes.append(static_cast<const char *>(pieces[i].bytes), pieces[i].count);
    return true;
  }
  std::string bytes;
  int calls = 0;

private:
  bool m_bRefuse;
};

// The data read from the runs and the blocks' addresses alone (what a
// format without reads of its own gets) is the data the format's own reads
// give, wherever the filesystem lies in its source.
TEST(VolumeData, TheRunsReadFromTheSourceAreTheFilesData) {
  qnx4img::BuildOptions options;
  options.maxRunBlocks = 3;
  const auto image = testsupport::buildImage(plan(), options);
  for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{63 * 512}}) {
    for (const bool window : {false, true}) {
      SCOPED_TRACE(std::to_string(offset) + (window ? ", in a window" : ""));
      TempDir dir;
      std::vector<std::uint8_t> bytes(offset + image.size() + 8 * 512, 0x5A);
      std::fill_n(bytes.begin(), offset, 0xEE);
      std::copy(image.begin(), image.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      testsupport::writeImage(dir / "disk", bytes);
      auto source = window ? volume::RawSource::openWindow(dir / "disk", offset, image.size())
                           : volume::RawSource::open(dir / "disk");
      ASSERT_TRUE(source);
      const std::uint64_t at = window ? 0 : offset;
      auto opened = volume::openVolume(**source, at);
      ASSERT_TRUE(opened) << opened.failure().detail;
      volume::Volume &v = **opened;
      auto root = v.list(v.root(), "/");
      ASSERT_TRUE(root);
      for (const volume::Entry &e : *root) {
        if (e.kind != volume::Kind::File || e.storedName.front() == '.')
          continue;
        SCOPED_TRACE(e.storedName);
        Collect own;
        ASSERT_TRUE(v.readData(**source, at, e, "/" + e.storedName, own));
        Collect fromRuns;
        const volume::Status read =
            v.Volume::readData(**source, at, e, "/" + e.storedName, fromRuns);
        ASSERT_TRUE(read) << read.failure().detail;
        EXPECT_EQ(fromRuns.bytes.size(), e.size);
        EXPECT_TRUE(fromRuns.bytes == own.bytes);
      }
      // A sink that refuses ends the read at its first piece.
      for (const volume::Entry &e : *root) {
        if (e.storedName != "frag")
          continue;
        Collect refusing(true);
        const volume::Status read = v.Volume::readData(**source, at, e, "/frag", refusing);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.failure().path, "/frag");
        EXPECT_EQ(refusing.calls, 1);
      }
    }
  }
}

} // namespace
