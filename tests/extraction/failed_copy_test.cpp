// Copies that go wrong part-way: real read and write failures, extents that
// repeat blocks, chains that never end; and what each costs in memory.
#include "platform/win32.h"
#include "qnx4/records.h"
#include "reader/qnx_reader.h"
#include "tests/hooks/native_hooks.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

// Heap bytes live, and the most live since the last reset: what a copy
// allocates on top of what was there.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
// Allocations left before every one fails; negative: none fails.
std::atomic<std::int64_t> g_allocationsLeft{-1};

void *allocate(std::size_t size) {
  if (g_allocationsLeft.load() >= 0 && g_allocationsLeft.fetch_sub(1) <= 0) {
    g_allocationsLeft = 0;
    throw std::bad_alloc();
  }
  void *block = std::malloc(size + kHeader);
  if (block == nullptr)
    throw std::bad_alloc();
  *static_cast<std::size_t *>(block) = size;
  std::int64_t now = g_live += static_cast<std::int64_t>(size);
  std::int64_t seen = g_peak.load();
  while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char *>(block) + kHeader;
}

void release(void *memory) {
  if (memory == nullptr)
    return;
  void *block = static_cast<char *>(memory) - kHeader;
  g_live -= static_cast<std::int64_t>(*static_cast<std::size_t *>(block));
  std::free(block);
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void operator delete(void *memory) noexcept { release(memory); }
void operator delete[](void *memory) noexcept { release(memory); }
void operator delete(void *memory, std::size_t) noexcept { release(memory); }
void operator delete[](void *memory, std::size_t) noexcept { release(memory); }

namespace {

using testsupport::DebugRecorder;
using testsupport::TempDir;

// Arms the native layer's read failures when the copy reports for the
// `armAt`-th time (0: before the copy starts).
class ArmingSink : public ProgressSink {
public:
  ArmingSink(int armAt, int failures) : m_armAt(armAt), m_failures(failures) {}
  bool setProgress(int percent) override {
    percents.push_back(percent);
    if (static_cast<int>(percents.size()) == m_armAt)
      testhooks::failNextNativeReads(m_failures);
    return true;
  }
  std::vector<int> percents;

private:
  int m_armAt;
  int m_failures;
};

// The two copies over the same extent walk: the dialog's copyFile, and the
// command line's bulk extractFile.
enum class Path { Chunked, Bulk };

void PrintTo(Path path, std::ostream *os) {
  *os << (path == Path::Chunked ? "copyFile" : "extractFile");
}

class FailedCopy : public ::testing::TestWithParam<Path> {
protected:
  static bool bulk() { return GetParam() == Path::Bulk; }

  void TearDown() override { testhooks::resetNativeHooks(); }

  // One file "f" of `blocks` blocks in runs of `runBlocks`, `perBlock`
  // extents to an extent block.
  void build(std::uint32_t blocks, std::uint32_t runBlocks, std::uint32_t perBlock) {
    qnx4img::ImagePlan plan;
    plan.addFile("f", qnx4img::patternBytes(blocks * 512, 3));
    qnx4img::BuildOptions options;
    options.maxRunBlocks = runBlocks;
    options.extentsPerBlock = perBlock;
    m_image = testsupport::cachedImage(plan, options, &m_layout);
    m_file = m_layout.entries.at("f");
  }

  // Writes the image (unless written already), opens it and copies "f" into
  // a new output; the output's bytes are in m_output afterwards.
  int copy(ProgressSink *sink, bool writeImage = true) {
    const std::string imagePath = m_dir.file("image.qfs");
    if (writeImage)
      testsupport::writeImage(imagePath, m_image);
    QNXReader reader;
    EXPECT_EQ(reader.openImage(imagePath.c_str()), 0);
    qnx4::DirNode node;
    node.entry = qnx4::decodeInodeEntry(m_image.data() + (m_file.entryBlock - 1) * 512ull +
                                        m_file.entrySlot * 64ull);
    const std::string outPath = m_dir.file("out");
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    g_peak = g_live.load();
    const std::int64_t before = g_live;
    int rc = 0;
    {
      HandleTarget target(out);
      g_allocationsLeft = m_allocationsAllowed;
      rc = bulk() ? reader.extractFile(&node, target, sink) : reader.copyFile(&node, out, sink);
      m_error = GetLastError();
      g_allocationsLeft = -1;
    }
    m_peakBytes = g_peak - before;
    CloseHandle(out);
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(qnx4img::readFile(outPath, bytes, &error)) << error;
    m_output = std::move(bytes);
    return rc;
  }

  // The blocks of runs [0, n) as built.
  std::vector<std::uint8_t> runBytes(std::size_t n) const {
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < n; ++k) {
      auto [first, count] = m_file.runs.at(k);
      auto begin = m_image.begin() + static_cast<std::ptrdiff_t>((first - 1) * 512ull);
      bytes.insert(bytes.end(), begin, begin + static_cast<std::ptrdiff_t>(count * 512ull));
    }
    return bytes;
  }

  TempDir m_dir;
  DebugRecorder m_debug;
  std::vector<std::uint8_t> m_image;
  qnx4img::Layout m_layout;
  qnx4img::Placement m_file;
  std::vector<std::uint8_t> m_output;
  std::int64_t m_peakBytes = 0;
  // Allocations the copy may make before every later one fails; -1: all.
  std::int64_t m_allocationsAllowed = -1;
  DWORD m_error = ERROR_SUCCESS; // the last error right after the copy
};

TEST_P(FailedCopy, ReadFailuresEndTheCopyWithTheirCodeAndShortReadLine) {
  // Ten blocks in five runs of two; runs 1..4 in two extent blocks of two.
  // copyFile reads in order: run 0, extent block 0, run 1, run 2, extent
  // block 1 ... The bulk copy reads the extent blocks as it meets them and
  // the runs when a window is full or the walk ends: here extent block 0,
  // extent block 1, then all five runs (and the free blocks between them)
  // in one read; a failure of the walk first writes the runs it holds.
  struct Case {
    const char *what;
    Path path;
    int armAt; // report after which the reads fail
    int failures;
    int result;
    std::size_t runsWritten;
    const char *line;
  };
  const Case cases[] = {
      {"the first extent", Path::Chunked, 0, 3, -2, 0,
       "\r\nreadBlocks: Short read (0) against (1024)\r\n"},
      {"the first extent block", Path::Chunked, 1, 3, -3, 1,
       "\r\nreadBlock: Short read (0) against (512)\r\n"},
      {"a listed extent", Path::Chunked, 2, 3, -5, 2,
       "\r\nreadBlocks: Short read (0) against (1024)\r\n"},
      {"the second extent block", Path::Chunked, 3, 3, -3, 3,
       "\r\nreadBlock: Short read (0) against (512)\r\n"},
      {"two attempts of a listed extent only", Path::Chunked, 2, 2, 10, 5, ""},
      {"the first extent block", Path::Bulk, 0, 3, -3, 1,
       "\r\nreadBlock: Short read (0) against (512)\r\n"},
      {"the first extent block and then the first extent", Path::Bulk, 0, 6, -2, 0,
       "\r\nreadBlock: Short read (0) against (512)\r\n"
       "\r\nreadBlocks: Short read (0) against (1024)\r\n"},
      {"two attempts of the first extent block only", Path::Bulk, 0, 2, 10, 5, ""},
  };
  for (const Case &c : cases) {
    if (c.path != GetParam())
      continue;
    SCOPED_TRACE(c.what);
    build(10, 2, 2);
    ASSERT_EQ(m_file.runs.size(), 5u);
    DebugRecorder pane;
    ArmingSink sink(c.armAt, c.failures);
    if (c.armAt == 0)
      testhooks::failNextNativeReads(c.failures);
    EXPECT_EQ(copy(&sink), c.result);
    testhooks::resetNativeHooks();
    EXPECT_EQ(pane.text(), c.line);
    if (c.result < 0) {
      EXPECT_TRUE(m_output == runBytes(c.runsWritten)) << m_output.size() << " bytes written";
    }
  }
}

TEST_P(FailedCopy, RefusedRunsPastTheSourceLeaveTheShortReadLine) {
  struct Case {
    const char *what;
    std::size_t run;
    std::uint32_t count;
    int result;
    const char *line;
  };
  const Case cases[] = {
      {"first extent", 0, 40, -2, "\r\nreadBlocks: Short read (0) against (10240)\r\n"},
      {"listed extent", 2, 3, -5, "\r\nreadBlocks: Short read (0) against (1536)\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    build(10, 2, 60);
    ASSERT_TRUE(
        qnx4img::damage::setRun(m_image, m_layout, "f", c.run, m_layout.totalBlocks - 1, c.count));
    DebugRecorder pane;
    testsupport::ProgressRecorder sink;
    EXPECT_EQ(copy(&sink), c.result);
    EXPECT_EQ(pane.text(), c.line);
  }
}

#ifndef _WIN32
TEST_P(FailedCopy, AWriteFailureInsideAListedExtentGivesMinusFive) {
  build(10, 2, 60);
  testsupport::writeImage(m_dir.file("image.qfs"), m_image);
  // Writes past 2048 bytes fail (EFBIG): runs 0 and 1 reach the output.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 2048;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  testsupport::ProgressRecorder sink;
  const int rc = copy(&sink, false);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(rc, -5);
  EXPECT_TRUE(m_output == runBytes(2)) << m_output.size() << " bytes written";
  // copyFile reports each run written; the bulk copy's one write fell short.
  EXPECT_EQ(sink.percents(), (bulk() ? std::vector<int>{} : std::vector<int>{20, 40}));
}
#endif

TEST_P(FailedCopy, ExtentsRepeatingTheSameBlocksCopyNothingPastTheFirst) {
  // A stated size of 4 GiB, and every extent the same block: before, each
  // repeat was copied again up to that size.
  build(120, 1, 60);
  ASSERT_EQ(m_file.runs.size(), 120u);
  ASSERT_TRUE(qnx4img::damage::setSize(m_image, m_layout, "f", 0xFFFFFFFFu));
  for (std::size_t k = 1; k < m_file.runs.size(); ++k)
    ASSERT_TRUE(qnx4img::damage::setRun(m_image, m_layout, "f", k, m_file.runs[0].first, 1));
  testsupport::ProgressRecorder sink;
  EXPECT_EQ(copy(&sink), -5);
  EXPECT_EQ(m_output.size(), 512u);
  EXPECT_TRUE(m_output == runBytes(1));
}

TEST_P(FailedCopy, AnEndlessExtentBlockChainIsFoundWithoutRememberingIt) {
  // 3000 extent blocks of one extent each; the last leads back to the first.
  build(3001, 1, 1);
  ASSERT_EQ(m_file.extentBlocks.size(), 3000u);
  ASSERT_TRUE(qnx4img::damage::loopExtentChain(m_image, m_layout, "f", 0));
  // With no extents to copy, only the chain is walked.
  for (std::uint32_t xb : m_file.extentBlocks)
    m_image.at((xb - 1) * 512ull + 8) = 0;
  testsupport::ProgressRecorder sink;
  EXPECT_EQ(copy(&sink), -3);
  EXPECT_LT(m_peakBytes, 4096) << "the chain check kept what it passed";
}

// Memory that runs out while the copy keeps the file's runs: a failed read
// of an extent block (-3) with ERROR_NOT_ENOUGH_MEMORY, nothing thrown.
TEST_P(FailedCopy, OutOfMemoryIsAFailedReadOfAnExtentBlock) {
  // 120 runs in two extent blocks; with enough memory it copies whole.
  build(120, 1, 60);
  ASSERT_EQ(m_file.runs.size(), 120u);
  std::int64_t allowed = 0;
  for (;; ++allowed) {
    ASSERT_LT(allowed, 10000);
    m_allocationsAllowed = allowed;
    // No sink: a recorder's own allocations would fail too.
    const int rc = copy(nullptr, allowed == 0);
    if (rc >= 0) {
      EXPECT_EQ(rc, 120);
      EXPECT_TRUE(m_output == runBytes(120));
      break;
    }
    EXPECT_EQ(rc, -3) << "after " << allowed << " allocations";
    EXPECT_EQ(m_error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << allowed;
  }
  EXPECT_GT(allowed, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, FailedCopy, ::testing::Values(Path::Chunked, Path::Bulk),
                         testsupport::CaseName());

} // namespace
