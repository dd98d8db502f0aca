// A container's media read through its byte source: the chunk cache, split
// raw's names, and files that only look like containers.
#include "sources/container.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using testsupport::TempDir;

// Noise and zeros: chunks stored whole and chunks compressed, in one set.
std::vector<std::uint8_t> mediaBytes() {
  // The noise ends inside chunk 30 (1000000 = 30 * 32768 + 16960), so that chunk holds both kinds.
  // Zeros then fill the media up to 3072000 bytes, which is 93 whole chunks and three quarters of
  // another.
  const std::string noise = qnx4img::patternBytes(1000000, 3);
  std::vector<std::uint8_t> bytes(noise.begin(), noise.end());
  bytes.resize(512 * 6000, 0);
  return bytes;
}

// Pipes the media through ewfacquirestream, which adds .E01 to the target's name. The checks here
// do not end the test: a failure comes back as nullptr, so callers must test for that before use.
std::unique_ptr<sources::Container> writtenE01(const TempDir &dir,
                                               const std::vector<std::uint8_t> &media) {
  testsupport::writeImage(dir / "media.raw", media);
  const std::string command = std::string(EWFACQUIRESTREAM) + " -q -c deflate:best -t '" +
                              (dir / "case") + "' < '" + (dir / "media.raw") + "' > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto opened = sources::openContainer(dir / "case.E01");
  EXPECT_TRUE(opened) << opened.failure().detail;
  // No container can mean a failure, or a success that holds nullptr for an ordinary file.
  if (!opened || *opened == nullptr)
    return nullptr;
  return std::move(*opened);
}

// 64 sectors a chunk: ewfacquirestream's default.
constexpr std::size_t kChunk = 64 * 512;

TEST(ChunkCache, EachChunkIsUnpackedOnceWhateverTheReads) {
  TempDir dir;
  const std::vector<std::uint8_t> media = mediaBytes();
  // Rounded up, as the last chunk is a partial one: 3072000 bytes make 94 chunks, not 93.
  const std::uint64_t chunks = (media.size() + kChunk - 1) / kChunk;
  struct Case {
    const char *label;
    std::size_t step, length; // reads of length at each multiple of step
  };
  const Case cases[] = {
      {"BlockByBlock", 512, 512},
      {"OddSizesAcrossChunkEnds", 1000, 1000},
      {"WindowsOfAMegabyteOffChunkBounds", 1u << 20, 1u << 20},
      {"OverlappingBlockPairs", 512, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Opened anew for each case, so that chunkLoads counts this case's reads alone.
    auto e01 = writtenE01(dir, media);
    ASSERT_NE(e01, nullptr);
    ASSERT_EQ(e01->size(), media.size());
    std::vector<std::uint8_t> got(media.size());
    auto head = e01->readAt(0, got.data(), 3 * 512);
    ASSERT_TRUE(head);
    // Then on from three blocks in, so that no read starts on a chunk's bound.
    for (std::size_t at = 3 * 512; at < media.size(); at += c.step) {
      // The length is cut at the media's end: in steps of 1000 the last read asks for 464 bytes.
      // The first two megabyte windows meet inside chunk 32, so the count holds only if that chunk
      // is kept between reads.
      auto read = e01->readAt(at, got.data() + at, std::min(c.length, media.size() - at));
      ASSERT_TRUE(read) << read.failure().detail;
    }
    EXPECT_TRUE(got == media);
    EXPECT_EQ(e01->chunkLoads(), chunks);
  }
}

// A walk going back and forth between a directory's block and its files'
// blocks in a few chunks finds them all in the cache.
TEST(ChunkCache, ReadsThatReturnToAFewChunksUnpackThemOnce) {
  TempDir dir;
  const std::vector<std::uint8_t> media = mediaBytes();
  auto e01 = writtenE01(dir, media);
  ASSERT_NE(e01, nullptr);
  std::uint8_t block[512];
  // Round r reads block r of each chunk, up to byte 5120 of 32768, so all 40 reads stay within the
  // same four chunks.
  for (int round = 0; round < 10; ++round)
    for (std::uint64_t chunk : {0, 5, 2, 9})
      ASSERT_TRUE(e01->readAt(chunk * kChunk + 512 * round, block, sizeof block));
  EXPECT_EQ(e01->chunkLoads(), 4u);
}

TEST(ChunkCache, ReadsPastTheEndComeBackShort) {
  TempDir dir;
  const std::vector<std::uint8_t> media = mediaBytes();
  auto e01 = writtenE01(dir, media);
  ASSERT_NE(e01, nullptr);
  std::vector<std::uint8_t> got(4096);
  struct Case {
    std::uint64_t offset;
    std::size_t want;
  };
  // Reading at or past the end succeeds with 0 bytes. At the last offset, adding the 4096 bytes
  // asked for wraps to 4085, so a bound tested on that sum would let the read through.
  for (const Case c : {Case{media.size() - 100, 100}, Case{media.size(), 0},
                       Case{media.size() + 512, 0}, Case{UINT64_MAX - 10, 0}}) {
    auto read = e01->readAt(c.offset, got.data(), got.size());
    ASSERT_TRUE(read) << read.failure().detail;
    EXPECT_EQ(*read, c.want) << c.offset;
  }
}

void touch(const TempDir &dir, const std::string &name, std::size_t size = 512) {
  std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
}

TEST(SplitRawNames, ASetStartsAtItsFirstSegmentAndEndsAtTheFirstGap) {
  struct Case {
    const char *label;
    std::vector<std::string> files;
    std::string opened;
    std::size_t segments; // 0: no set
  };
  // A set opens only on its first name: 000, 001 or aa. The count follows the names with carry,
  // 009 to 010 and az to ba, and stops at a missing one: 001, 002, 004 gives 2.
  const Case cases[] = {
      {"Numbered", {"d.001", "d.002", "d.003"}, "d.001", 3},
      {"NumberedFromZero", {"d.000", "d.001"}, "d.000", 2},
      {"Lettered", {"d.aa", "d.ab", "d.ac"}, "d.aa", 3},
      {"PastTheTenth",
       {"d.001", "d.002", "d.003", "d.004", "d.005", "d.006", "d.007", "d.008", "d.009", "d.010",
        "d.011"},
       "d.001",
       11},
      {"PastZ",
       {"d.aa", "d.ab", "d.ac", "d.ad", "d.ae", "d.af", "d.ag", "d.ah", "d.ai",
        "d.aj", "d.ak", "d.al", "d.am", "d.an", "d.ao", "d.ap", "d.aq", "d.ar",
        "d.as", "d.at", "d.au", "d.av", "d.aw", "d.ax", "d.ay", "d.az", "d.ba"},
       "d.aa",
       27},
      {"NotTheFirst", {"d.001", "d.002", "d.003"}, "d.002", 0},
      {"OtherName", {"d.img", "d.001"}, "d.img", 0},
      {"TwoDigitsOnly", {"d.01", "d.02"}, "d.01", 0},
      {"GapAfterTheSecond", {"d.001", "d.002", "d.004"}, "d.001", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case: files left from PastTheTenth would fill the gap at 003 in the
    // last one.
    TempDir dir;
    for (const std::string &file : c.files)
      touch(dir, file);
    EXPECT_EQ(sources::splitRawSegments(dir / c.opened).size(), c.segments);
  }
}

TEST(Signatures, AFileThatOnlyLooksLikeAContainerIsRefusedNotRead) {
  struct Case {
    const char *label;
    std::string bytes;
    bool container; // else an ordinary file
  };
  // The length is given because the signature ends in a zero byte, which a plain C string would
  // drop.
  const std::string ewf("EVF\x09\x0d\x0a\xff\x00", 8);
  // VhdFooterOnNoise has its mark 512 bytes before the end (8 + 504), not at the start, so
  // recognising it takes a look at the file's tail.
  const Case cases[] = {
      {"Empty", "", false},
      {"Raw", std::string(4096, '\0'), false},
      {"EwfHeaderAlone", ewf + std::string(5, '\0'), true},
      {"EwfHeaderThenNoise", ewf + qnx4img::patternBytes(4096, 5), true},
      {"VmdkMagicThenNoise", "KDMV" + qnx4img::patternBytes(4096, 6), true},
      {"VmdkDescriptorNamingNoExtent", "# Disk DescriptorFile\nversion=1\n", true},
      {"VhdxMagicThenZeros", "vhdxfile" + std::string(4096, '\0'), true},
      {"QcowMagicThenNoise", "QFI\xfb" + qnx4img::patternBytes(4096, 8), true},
      {"VhdFooterOnNoise", qnx4img::patternBytes(4096, 9) + "conectix" + std::string(504, '\0'),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::ofstream(dir / "file", std::ios::binary) << c.bytes;
    auto opened = sources::openContainer(dir / "file");
    if (!c.container) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(*opened, nullptr);
      continue;
    }
    ASSERT_FALSE(opened);
    // rfind from position 0 matches only a prefix: the message must begin with the path, while the
    // reason after it is left open.
    EXPECT_EQ(opened.failure().detail.rfind("cannot open '" + (dir / "file") + "': ", 0), 0u)
        << opened.failure().detail;
  }
}

} // namespace
