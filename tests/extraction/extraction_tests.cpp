// Copying files out of built images into real output files.
#include "platform/win32.h"
#include "qnx4/records.h"
#include "reader/qnx_reader.h"
#include "tests/hooks/native_hooks.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::ProgressRecorder;

// Bytes that differ from block to block, so a misplaced block shows.
std::string fileBytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char &c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One image with the file "f" (or a symbolic link "f"), its decoded node,
// and the bytes as built so that cases can patch them.
struct Scene {
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> pristine;
  qnx4img::Layout layout;
  qnx4img::Placement file;
  qnx4::DirNode node;
  fs::path imagePath;

  bool build(const fs::path &dir, const std::string &data, const qnx4img::BuildOptions &options,
             bool symlink = false) {
    qnx4img::ImagePlan plan;
    plan.addDirectory("d");
    if (symlink)
      plan.addSymlink("f", data);
    else
      plan.addFile("f", data);
    image = testsupport::cachedImage(plan, options, &layout);
    if (image.empty())
      return false;
    pristine = image;
    file = layout.entries.at("f");
    node.entry = entryAt(file.entryBlock, file.entrySlot);
    std::strcpy(node.name, "f");
    imagePath = dir / "image.qfs";
    return true;
  }

  qnx4::InodeEntry entryAt(std::uint32_t block, std::uint32_t slot) const {
    return qnx4::decodeInodeEntry(image.data() + (block - 1) * qnx4::kBlockSize +
                                  slot * qnx4::kSlotSize);
  }

  void put8(std::uint32_t block, std::size_t offset, std::uint8_t value) {
    image.at((block - 1) * qnx4::kBlockSize + offset) = value;
  }

  void put32(std::uint32_t block, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      put8(block, offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
  }

  // Extent i of extent block xb (index into the file's chain).
  void putExtent(std::size_t xb, std::size_t i, std::uint32_t first, std::uint32_t count) {
    put32(file.extentBlocks.at(xb), 16 + 8 * i, first);
    put32(file.extentBlocks.at(xb), 20 + 8 * i, count);
  }

  // The blocks of the file's runs, as built, in the order given.
  std::string runBytes(const std::vector<std::size_t> &which) const {
    std::string s;
    for (std::size_t k : which) {
      auto [first, count] = file.runs.at(k);
      auto begin = pristine.begin() + (first - 1) * qnx4::kBlockSize;
      s.append(begin, begin + count * qnx4::kBlockSize);
    }
    return s;
  }

  std::vector<std::size_t> allRuns() const {
    std::vector<std::size_t> k(file.runs.size());
    for (std::size_t i = 0; i < k.size(); ++i)
      k[i] = i;
    return k;
  }

  bool open(QNXReader &reader) {
    std::string error;
    if (!qnx4img::writeFile(imagePath.string(), image, &error)) {
      ADD_FAILURE() << "writeFile: " << error;
      return false;
    }
    return reader.openImage(imagePath.string().c_str()) == 0;
  }
};

struct Outcome {
  int result = 0;
  DWORD error = ERROR_SUCCESS; // the last error right after the copy
  std::vector<int> reports;
  std::string output;
};

// The two copies over the same extent walk: the dialog's copyFile in chunks
// of 20 blocks, and the command line's bulk extractFile.
enum class Path { Chunked, Bulk };

void PrintTo(Path path, std::ostream *os) {
  *os << (path == Path::Chunked ? "copyFile" : "extractFile");
}

class ExtractionTest : public testing::TestWithParam<Path> {
protected:
  static bool bulk() { return GetParam() == Path::Bulk; }

  // The copy under test into out.
  static int run(QNXReader &reader, qnx4::DirNode *node, HANDLE out, ProgressSink *sink) {
    if (!bulk())
      return reader.copyFile(node, out, sink);
    HandleTarget target(out);
    return reader.extractFile(node, target, sink);
  }

  // What a failed copy leaves in its output, given what copyFile writes: the
  // bulk copy writes nothing past the size, so it has nothing to cut.
  static std::string leftAfterFailure(const std::string &written, std::uint32_t size) {
    return bulk() ? written.substr(0, size) : written;
  }

  // Reports of copying these runs of a file of `total` blocks, then 100 when
  // it succeeds. copyFile reports each chunk; the bulk copy each write of up
  // to 2048 blocks, which in files this small is one, of the blocks that
  // the size covers.
  static std::vector<int>
  reportsOf(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &runs, std::uint32_t total,
            bool succeeds) {
    std::vector<int> p;
    if (!bulk()) {
      std::uint32_t before = 0;
      for (auto [first, count] : runs) {
        (void)first;
        for (std::uint32_t done = 0; done < count;) {
          done += std::min<std::uint32_t>(20, count - done);
          p.push_back(static_cast<int>(
              std::min<std::uint64_t>(std::uint64_t{before + done} * 100 / total, 100)));
        }
        before += count;
      }
    } else {
      std::uint64_t blocks = 0;
      for (auto [first, count] : runs) {
        (void)first;
        blocks += count;
      }
      blocks = std::min<std::uint64_t>(blocks, total);
      if (blocks > 0)
        p.push_back(static_cast<int>(blocks * 100 / total));
    }
    if (succeeds)
      p.push_back(100);
    return p;
  }

  // A fresh subfolder per case, so cases of one table do not share files.
  fs::path caseDir() {
    fs::path p = dir_.path() / std::to_string(++cases_);
    fs::create_directory(p);
    return p;
  }

  static HANDLE openOutput(const fs::path &path, DWORD access, DWORD disposition) {
    return CreateFileA(path.string().c_str(), access, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Opens scene's image in a new reader and copies node into a new output.
  Outcome copy(Scene &scene, qnx4::DirNode *node, bool withSink = true) {
    Outcome o;
    QNXReader reader;
    if (!scene.open(reader)) {
      ADD_FAILURE() << "openImage failed";
      return o;
    }
    fs::path outPath = scene.imagePath.parent_path() / "out";
    HANDLE out = openOutput(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    if (out == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot create " << outPath;
      return o;
    }
    ProgressRecorder sink;
    SetLastError(ERROR_FILE_EXISTS); // what an earlier call may have left
    o.result = run(reader, node, out, withSink ? &sink : nullptr);
    o.error = GetLastError();
    CloseHandle(out);
    o.reports = sink.percents();
    o.output = readAll(outPath);
    return o;
  }

  testsupport::TempDir dir_;
  int cases_ = 0;
  testsupport::DebugRecorder pane_;
};

qnx4img::BuildOptions runs(std::uint32_t maxRunBlocks, std::uint32_t extentsPerBlock = 60) {
  qnx4img::BuildOptions o;
  o.maxRunBlocks = maxRunBlocks;
  o.extentsPerBlock = extentsPerBlock;
  return o;
}

// Mostly zero bytes, a little data here and there: a copy that skipped
// blocks of zeros, or wrote holes, would still have to give these back.
std::string sparseLooking(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  const std::string marks = fileBytes(n / 1000 + 1, seed);
  for (std::size_t i = 0; i < marks.size(); ++i)
    s[i * 1000 % n] = static_cast<char>(marks[i] | 1);
  return s;
}

TEST_P(ExtractionTest, CopiesFilesOfEveryShapeByteExactly) {
  struct Case {
    const char *name;
    std::uint32_t size;
    std::uint32_t maxRunBlocks;
    std::uint32_t extentsPerBlock;
    std::size_t runs;
    std::size_t extentBlocks;
    bool sparse = false;
  };
  const Case cases[] = {
      {"one byte", 1, 0, 60, 1, 0},
      {"one whole block", 512, 0, 60, 1, 0},
      {"three whole blocks", 3 * 512, 0, 60, 1, 0},
      {"45 blocks in one extent", 45 * 512, 0, 60, 1, 0},
      {"last block partly used", 45 * 512 - 100, 0, 60, 1, 0},
      {"runs of three blocks", 100 * 512 + 7, 3, 60, 34, 1},
      {"runs of 25 blocks split into chunks", 60 * 512, 25, 60, 3, 1},
      {"sixty extents in one extent block", 61 * 512, 1, 60, 61, 1},
      {"one extent past a full extent block", 62 * 512, 1, 60, 62, 2},
      {"chain of extent blocks", 50 * 512 + 1, 1, 4, 51, 13},
      // Larger than one bulk window (2048 blocks): runs cut across windows.
      {"2.5 MiB in one extent", 5120 * 512 - 1, 0, 60, 1, 0},
      {"2.5 MiB in runs of 700 blocks", 5120 * 512, 700, 60, 8, 1},
      {"3,000 runs of one block", 3000 * 512 - 5, 1, 60, 3000, 50},
      {"sparse-looking, one extent", 3000 * 512, 0, 60, 1, 0, true},
      {"sparse-looking, runs of 7 blocks", 3000 * 512 + 3, 7, 60, 429, 8, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    std::string data = c.sparse ? sparseLooking(c.size, c.size) : fileBytes(c.size, c.size);
    ASSERT_TRUE(scene.build(caseDir(), data, runs(c.maxRunBlocks, c.extentsPerBlock)));
    ASSERT_EQ(scene.file.runs.size(), c.runs);
    ASSERT_EQ(scene.file.extentBlocks.size(), c.extentBlocks);

    Outcome o = copy(scene, &scene.node);
    std::uint32_t total = (c.size + 511) / 512;
    EXPECT_EQ(o.result, static_cast<int>(total));
    EXPECT_TRUE(o.output == data) << "output of " << o.output.size() << " bytes differs";
    if (!bulk() || total <= 2048) {
      EXPECT_EQ(o.reports, reportsOf(scene.file.runs, total, true));
    } else {
      // A report per write of at most 2048 blocks, rising to 100.
      EXPECT_TRUE(std::is_sorted(o.reports.begin(), o.reports.end()));
      EXPECT_GE(o.reports.size(), 1 + (total + 2047) / 2048);
      EXPECT_LE(o.reports.size(), 1 + c.runs + (total + 2047) / 2048);
      EXPECT_EQ(o.reports.back(), 100);
    }
  }
  EXPECT_EQ(pane_.text(), "");
}

TEST_P(ExtractionTest, ReportsProgressPerChunkOrPerWriteThenOneHundredAgain) {
  struct Case {
    const char *name;
    std::uint32_t size;
    std::vector<int> chunked; // copyFile: each 20 blocks
    std::vector<int> bulk;    // extractFile: each 2048 blocks
  };
  const Case cases[] = {
      {"one byte", 1, {100, 100}, {100, 100}},
      {"45 blocks in chunks of 20, 20 and 5", 45 * 512, {44, 88, 100, 100}, {100, 100}},
      {"5120 blocks in writes of 2048, 2048 and 1024", 5120 * 512, {}, {40, 80, 100, 100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    ASSERT_TRUE(scene.build(caseDir(), fileBytes(c.size, 7), runs(0)));
    std::vector<int> reports = copy(scene, &scene.node).reports;
    if (bulk()) {
      EXPECT_EQ(reports, c.bulk);
    } else if (!c.chunked.empty()) {
      EXPECT_EQ(reports, c.chunked);
    }
  }
}

TEST_P(ExtractionTest, CopiesWithoutASink) {
  Scene scene;
  std::string data = fileBytes(3000, 3);
  ASSERT_TRUE(scene.build(caseDir(), data, runs(2, 1)));
  Outcome o = copy(scene, &scene.node, false);
  EXPECT_EQ(o.result, 6);
  EXPECT_TRUE(o.output == data);
}

TEST_P(ExtractionTest, EmptyFileReportsOnceAndLeavesTheOutputAlone) {
  Scene scene;
  ASSERT_TRUE(scene.build(caseDir(), "", runs(0)));
  QNXReader reader;
  ASSERT_TRUE(scene.open(reader));
  fs::path outPath = scene.imagePath.parent_path() / "out";
  writeAll(outPath, "keep");
  for (bool withSink : {true, false}) {
    SCOPED_TRACE(withSink ? "with a sink" : "without a sink");
    HANDLE out = openOutput(outPath, GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ProgressRecorder sink;
    EXPECT_EQ(run(reader, &scene.node, out, withSink ? &sink : nullptr), 0);
    CloseHandle(out);
    EXPECT_EQ(sink.percents(), withSink ? std::vector<int>{100} : std::vector<int>{});
    EXPECT_EQ(readAll(outPath), "keep");
  }
}

TEST_P(ExtractionTest, CutsALongerOutputToTheSizeOrWritesJustTheSize) {
  Scene scene;
  std::string data = fileBytes(700, 9);
  ASSERT_TRUE(scene.build(caseDir(), data, runs(0)));
  QNXReader reader;
  ASSERT_TRUE(scene.open(reader));
  fs::path outPath = scene.imagePath.parent_path() / "out";
  writeAll(outPath, std::string(5000, 'x'));
  HANDLE out = openOutput(outPath, GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_EQ(run(reader, &scene.node, out, nullptr), 2);
  CloseHandle(out);
  // copyFile writes whole blocks and cuts the output; the bulk copy writes
  // the size's bytes and nothing else, for a stream has no end to set.
  if (bulk())
    EXPECT_TRUE(readAll(outPath) == data + std::string(5000 - 700, 'x'));
  else
    EXPECT_TRUE(readAll(outPath) == data);
}

TEST_P(ExtractionTest, CopiesOnlyModesWithTheRegularBitAndNoDirectoryBit) {
  struct Case {
    std::uint16_t mode;
    bool copied;
  };
  const Case cases[] = {
      {0x81A4, true},  {0x8000, true},  {0xA1FF, true},  {0x9000, true},
      {0x41ED, false}, {0xC1A4, false}, {0x61A4, false}, {0x21A4, false},
      {0x11A4, false}, {0x01A4, false}, {0x0000, false},
  };
  std::string data = fileBytes(1000, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << c.mode);
    Scene scene;
    ASSERT_TRUE(scene.build(caseDir(), data, runs(0)));
    scene.node.entry.mode = c.mode;
    Outcome o = copy(scene, &scene.node);
    if (c.copied) {
      EXPECT_EQ(o.result, 2);
      EXPECT_TRUE(o.output == data);
    } else {
      EXPECT_EQ(o.result, -1);
      EXPECT_EQ(o.error, ERROR_NOT_SUPPORTED);
      EXPECT_EQ(o.output, "");
      EXPECT_TRUE(o.reports.empty());
    }
  }
}

TEST_P(ExtractionTest, RefusesNullAndDirectoryNodesWithoutTouchingTheSink) {
  Scene scene;
  ASSERT_TRUE(scene.build(caseDir(), fileBytes(600, 1), runs(0)));
  qnx4img::Placement dir = scene.layout.entries.at("d");
  qnx4::DirNode directory;
  directory.entry = scene.entryAt(dir.entryBlock, dir.entrySlot);
  ASSERT_NE(directory.entry.mode & qnx4::kModeDirectory, 0);

  QNXReader reader;
  ASSERT_TRUE(scene.open(reader));
  fs::path outPath = scene.imagePath.parent_path() / "out";
  HANDLE out = openOutput(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ProgressRecorder first, refused;
  EXPECT_EQ(run(reader, &scene.node, out, &first), 2);
  EXPECT_EQ(run(reader, nullptr, out, &refused), -1);
  EXPECT_EQ(run(reader, &directory, out, &refused), -1);
  EXPECT_EQ(reader.checkExtents(nullptr), -1);
  EXPECT_EQ(reader.checkExtents(&directory), -1);
  CloseHandle(out);
  EXPECT_TRUE(refused.percents().empty());
  EXPECT_EQ(readAll(outPath).size(), 600u);
}

TEST_P(ExtractionTest, CopiesASymbolicLinkAsItsTargetText) {
  Scene scene;
  ASSERT_TRUE(scene.build(caseDir(), "../some/target/path", runs(0), true));
  ASSERT_EQ(scene.node.entry.mode & 0xF000, 0xA000);
  Outcome o = copy(scene, &scene.node);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.output, "../some/target/path");
}

TEST_P(ExtractionTest, SizeMustEndWithinTheLastBlockCopied) {
  // The file has one extent of three blocks; only its size is changed.
  struct Case {
    std::uint32_t size;
    int result;
    std::vector<int> reports; // copyFile's; the bulk copy's are reportsOf's
  };
  const Case cases[] = {
      {3 * 512, 3, {100, 100}},
      {2 * 512 + 1, 3, {100, 100}},
      {3 * 512 + 1, -8, {75}},
      // More blocks than the size needs: the percent stops at 100.
      {2 * 512, -8, {100}},
      {1, -8, {100}},
      // The largest size still has a total of 2^23 blocks, not 0.
      {0xFFFFFFFFu, -8, {0}},
  };
  std::string data = fileBytes(3 * 512, 11);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    Scene scene;
    ASSERT_TRUE(scene.build(caseDir(), data, runs(0)));
    scene.node.entry.size = c.size;
    Outcome o = copy(scene, &scene.node);
    EXPECT_EQ(o.result, c.result);
    const std::uint32_t total = c.size / 512 + (c.size % 512 != 0 ? 1 : 0);
    EXPECT_EQ(o.reports,
              bulk() ? reportsOf({scene.file.runs[0]}, total, c.result >= 0) : c.reports);
    if (c.result < 0) {
      EXPECT_EQ(o.error, ERROR_FILE_CORRUPT);
    }
    // A failed copy keeps every block written; a good one is cut to size.
    if (c.result < 0)
      EXPECT_TRUE(o.output == leftAfterFailure(scene.runBytes({0}), c.size));
    else
      EXPECT_TRUE(o.output == data.substr(0, c.size));
    QNXReader reader;
    ASSERT_TRUE(scene.open(reader));
    EXPECT_EQ(reader.checkExtents(&scene.node), c.result);
  }
}

TEST_P(ExtractionTest, FewerExtentsThanTheCountSaysFailAfterTheData) {
  struct Case {
    const char *name;
    std::uint32_t maxRunBlocks; // 0: one extent; 1: five
    std::uint16_t extentCount;
    int result;
  };
  const Case cases[] = {
      {"one extent, count 1", 0, 1, 5},
      {"one extent, count 0 (more found than said)", 0, 0, 5},
      {"one extent, count 2, no extent block", 0, 2, -6},
      {"one extent, count 65535", 0, 65535, -6},
      {"five extents, count 4", 1, 4, 5},
      {"five extents, count 6", 1, 6, -6},
  };
  std::string data = fileBytes(5 * 512 - 3, 13);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    ASSERT_TRUE(scene.build(caseDir(), data, runs(c.maxRunBlocks)));
    scene.node.entry.extentCount = c.extentCount;
    Outcome o = copy(scene, &scene.node);
    EXPECT_EQ(o.result, c.result);
    if (c.result < 0) {
      EXPECT_EQ(o.error, ERROR_FILE_CORRUPT);
      EXPECT_TRUE(o.output == leftAfterFailure(scene.runBytes(scene.allRuns()), data.size()));
      // No closing 100 after a failure.
      EXPECT_EQ(o.reports, reportsOf(scene.file.runs, 5, false));
    } else {
      EXPECT_TRUE(o.output == data);
    }
  }
}

TEST_P(ExtractionTest, DamagedExtentsAndChainsEndWithTheirCode) {
  // Ten blocks in five runs of two; runs 1..4 in a chain of two extent
  // blocks of two extents each. Free blocks at the end let a run start
  // inside the source and end beyond it.
  using Patch = std::function<void(Scene &)>;
  struct Case {
    const char *name;
    Patch patch;
    int result;
    std::vector<std::size_t> written; // runs whose blocks reach the output
  };
  const Case cases[] = {
      {"first extent of no blocks",
       [](Scene &s) { s.node.entry.firstExtent.blockCount = 0; },
       -2,
       {}},
      {"first extent at block 0",
       [](Scene &s) { s.node.entry.firstExtent.firstBlock = 0; },
       -2,
       {}},
      {"first extent running past the source",
       [](Scene &s) {
         s.node.entry.firstExtent = {s.layout.totalBlocks - 30, 40};
       },
       -2,
       {}},
      {"first extent of 2^32 - 1 blocks",
       [](Scene &s) { s.node.entry.firstExtent.blockCount = 0xFFFFFFFFu; },
       -2,
       {}},
      {"first extent far beyond the source",
       [](Scene &s) { s.node.entry.firstExtent.firstBlock = 0x7FFFFFF0u; },
       -2,
       {}},
      {"extent block beyond the source",
       [](Scene &s) { s.node.entry.extentBlock = s.layout.totalBlocks + 5; },
       -3,
       {0}},
      {"extent block number above 2^31",
       [](Scene &s) { s.node.entry.extentBlock = 0x80000001u; },
       -3,
       {0}},
      {"extent block without its signature",
       [](Scene &s) { s.put8(s.file.extentBlocks[0], 496, 'X'); },
       -4,
       {0}},
      {"signature without its NUL",
       [](Scene &s) { s.put8(s.file.extentBlocks[0], 503, '!'); },
       -4,
       {0}},
      {"second extent block without its signature",
       [](Scene &s) { s.put8(s.file.extentBlocks[1], 500, 0); },
       -4,
       {0, 1, 2}},
      {"extent block pointing at file data",
       [](Scene &s) { s.node.entry.extentBlock = s.file.runs[1].first; },
       -4,
       {0}},
      {"extent block count 61", [](Scene &s) { s.put8(s.file.extentBlocks[0], 8, 61); }, -4, {0}},
      {"extent block count 255", [](Scene &s) { s.put8(s.file.extentBlocks[0], 8, 255); }, -4, {0}},
      {"extent block count 0, its next still followed",
       [](Scene &s) { s.put8(s.file.extentBlocks[0], 8, 0); },
       -6,
       {0, 3, 4}},
      {"listed extent of no blocks",
       [](Scene &s) { s.putExtent(0, 1, s.file.runs[2].first, 0); },
       -5,
       {0, 1}},
      {"listed extent at block 0", [](Scene &s) { s.putExtent(1, 0, 0, 2); }, -5, {0, 1, 2}},
      {"listed extent running past the source",
       [](Scene &s) { s.putExtent(0, 0, s.layout.totalBlocks - 30, 40); },
       -5,
       {0}},
      {"listed extent of 2^32 - 1 blocks",
       [](Scene &s) { s.putExtent(1, 1, s.file.runs[4].first, 0xFFFFFFFFu); },
       -5,
       {0, 1, 2, 3}},
      // Extents of one file that share blocks: nothing of the repeat is copied.
      {"listed extent repeating the first",
       [](Scene &s) { s.putExtent(0, 0, s.file.runs[0].first, s.file.runs[0].second); },
       -5,
       {0}},
      {"listed extent one block inside an earlier one",
       [](Scene &s) { s.putExtent(1, 1, s.file.runs[1].first + 1, 2); },
       -5,
       {0, 1, 2, 3}},
      {"listed extent ending on the first extent's first block",
       [](Scene &s) { s.putExtent(0, 1, s.file.runs[0].first - 1, 2); },
       -5,
       {0, 1}},
      // Read again, its extents overlap the ones just copied.
      {"chain leading back to its own block",
       [](Scene &s) { s.put32(s.file.extentBlocks[1], 0, s.file.extentBlocks[1]); },
       -5,
       {0, 1, 2, 3, 4}},
      {"chain leading back to its first block",
       [](Scene &s) { s.put32(s.file.extentBlocks[1], 0, s.file.extentBlocks[0]); },
       -3,
       {0, 1, 2, 3, 4}},
      {"first extent block pointing at itself",
       [](Scene &s) { s.put32(s.file.extentBlocks[0], 0, s.file.extentBlocks[0]); },
       -3,
       {0, 1, 2}},
  };
  std::string data = fileBytes(10 * 512, 17);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    qnx4img::BuildOptions options = runs(2, 2);
    options.spareBlocks = 64;
    ASSERT_TRUE(scene.build(caseDir(), data, options));
    ASSERT_GT(scene.layout.totalBlocks, 64u);
    ASSERT_EQ(scene.file.runs.size(), 5u);
    ASSERT_EQ(scene.file.extentBlocks.size(), 2u);
    c.patch(scene);
    Outcome o = copy(scene, &scene.node);
    EXPECT_EQ(o.result, c.result);
    // Damage, never the code an earlier call left.
    EXPECT_EQ(o.error, ERROR_FILE_CORRUPT);
    EXPECT_TRUE(o.output == leftAfterFailure(scene.runBytes(c.written), 10 * 512))
        << "output of " << o.output.size() << " bytes differs";
    std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
    for (std::size_t k : c.written)
      written.push_back(scene.file.runs[k]);
    // No closing 100 after a failure.
    EXPECT_EQ(o.reports, reportsOf(written, 10, false));
    // The walk alone finds the same damage without writing anything.
    QNXReader reader;
    ASSERT_TRUE(scene.open(reader));
    EXPECT_EQ(reader.checkExtents(&scene.node), c.result);
  }
}

TEST_P(ExtractionTest, FailedWriteInTheFirstExtentGivesMinusTwo) {
  Scene scene;
  ASSERT_TRUE(scene.build(caseDir(), fileBytes(2000, 19), runs(0)));
  QNXReader reader;
  ASSERT_TRUE(scene.open(reader));
  fs::path outPath = scene.imagePath.parent_path() / "out";
  writeAll(outPath, "");
  HANDLE out = openOutput(outPath, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ProgressRecorder sink;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(run(reader, &scene.node, out, &sink), -2);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED); // the write's own cause
  CloseHandle(out);
  EXPECT_TRUE(sink.percents().empty());
  EXPECT_EQ(readAll(outPath), "");
}

TEST_P(ExtractionTest, ReadFailuresEndWithTheFirstExtentsCode) {
  struct Case {
    const char *name;
    std::uint32_t maxRunBlocks; // 0: one extent; 30: four, in one extent block
    int failing;                // reads that fail, each of three attempts counted
    int chunked;                // copyFile's result
    int bulk;                   // extractFile's
  };
  const Case cases[] = {
      // copyFile's first chunk fails. The bulk copy reads the extent block
      // first; once that fails, the first extent it holds still goes out
      // first, and its failure is the one reported, as copyFile reports it.
      {"every read fails, four extents", 30, 1000, -2, -2},
      {"every read fails, one extent", 0, 1000, -2, -2},
      // One read's three attempts: copyFile's first chunk. The bulk copy's
      // first read is the whole extent at once, which it then reads again in
      // chunks of 20 blocks, and those succeed.
      {"one failed read, one extent", 0, 3, -2, 100},
  };
  const std::string data = fileBytes(100 * 512, 23);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    ASSERT_TRUE(scene.build(caseDir(), data, runs(c.maxRunBlocks)));
    QNXReader reader;
    ASSERT_TRUE(scene.open(reader));
    fs::path outPath = scene.imagePath.parent_path() / "out";
    HANDLE out = openOutput(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ProgressRecorder sink;
    testhooks::failNextNativeReads(c.failing);
    const int result = run(reader, &scene.node, out, &sink);
    testhooks::resetNativeHooks();
    CloseHandle(out);
    const int expected = bulk() ? c.bulk : c.chunked;
    EXPECT_EQ(result, expected);
    EXPECT_NE(pane_.text().find("readBlocks: Short read (0)"), std::string::npos);
    if (expected < 0) {
      EXPECT_EQ(readAll(outPath), "");
      EXPECT_TRUE(sink.percents().empty());
    } else {
      EXPECT_TRUE(readAll(outPath) == data);
      EXPECT_EQ(sink.percents().back(), 100);
    }
  }
}

TEST(SeekFile, ReturnsTheNewPositionOrMinusOne) {
  testsupport::TempDir dir;
  fs::path path = dir.path() / "seek";
  writeAll(path, std::string(1000, 'a'));
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(seekFile(file, 700, 0, FILE_BEGIN), 700);
  EXPECT_EQ(seekFile(file, -200, -1, FILE_CURRENT), 500);
  EXPECT_EQ(seekFile(file, 0, 0, FILE_END), 1000);
  // Beyond 4 GiB: the high half takes part.
  EXPECT_EQ(seekFile(file, 16, 1, FILE_BEGIN), (LONGLONG{1} << 32) + 16);
  EXPECT_EQ(seekFile(file, -1, -1, FILE_BEGIN), -1);
  CloseHandle(file);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ExtractionTest, testing::Values(Path::Chunked, Path::Bulk),
                         testsupport::CaseName());

} // namespace
