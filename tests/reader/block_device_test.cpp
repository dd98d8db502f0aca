// Opening sources and reading numbered blocks from them.
#include "platform/devices.h"
#include "support.h"
#include "tests/hooks/native_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using testsupport::DebugRecorder;
using testsupport::TempDir;

namespace {

// Block n of a stamped file: its number in the first four bytes, then a
// pattern that differs from block to block.
std::vector<std::uint8_t> stampedBlock(std::uint32_t n) {
  std::vector<std::uint8_t> block(512);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<std::uint8_t>(n * 7 + i);
  std::memcpy(block.data(), &n, 4);
  return block;
}

// Writes the given blocks at their places; the gaps stay holes.
void writeStamped(const std::string &path, const std::vector<std::uint32_t> &blocks,
                  std::uint64_t extraBytes = 0) {
  std::ofstream out(path, std::ios::binary);
  std::uint32_t last = 0;
  for (std::uint32_t n : blocks) {
    out.seekp(static_cast<std::streamoff>((static_cast<std::uint64_t>(n) - 1) * 512));
    auto block = stampedBlock(n);
    out.write(reinterpret_cast<const char *>(block.data()), 512);
    last = n;
  }
  if (extraBytes > 0) {
    auto block = stampedBlock(last + 1);
    out.write(reinterpret_cast<const char *>(block.data()),
              static_cast<std::streamsize>(extraBytes));
  }
  ASSERT_TRUE(out.good());
}

class BlockDevice : public ::testing::Test {
protected:
  void TearDown() override {
    testhooks::resetNativeHooks();
    platform::clearDriveMap();
  }

  TempDir m_dir;
  DebugRecorder m_debug;
};

struct OffsetCase {
  std::uint32_t block;
  std::uint64_t byteOffset;
};

void PrintTo(const OffsetCase &c, std::ostream *os) {
  *os << "block " << c.block << " at byte " << c.byteOffset;
}

class BlockOffsets : public BlockDevice, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(BlockOffsets, BlockNLiesAtNMinusOneTimes512) {
  const OffsetCase c = GetParam();
  ASSERT_EQ(c.byteOffset, (static_cast<std::uint64_t>(c.block) - 1) * 512);
  std::string path = m_dir.file("stamped.img");
  // Sparse: only the blocks named exist on disk, the rest are holes.
  writeStamped(path, {1, 2, 3, 4, c.block});
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::vector<std::uint8_t> buffer(512, 0xEE);
  ASSERT_TRUE(reader.readBlock(buffer.data(), static_cast<std::int32_t>(c.block)));
  EXPECT_EQ(buffer, stampedBlock(c.block));
  EXPECT_EQ(m_debug.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Offsets, BlockOffsets,
                         ::testing::Values(OffsetCase{1, 0}, OffsetCase{3, 1024},
                                           // Past 4 GiB: the offset is not cut to 32 bits.
                                           OffsetCase{8388609, 4294967296ull},
                                           OffsetCase{8388611, 4294968320ull}),
                         testsupport::CaseName());

TEST_F(BlockDevice, ReadBlocksReadsTheRunInOneBuffer) {
  std::string path = m_dir.file("stamped.img");
  writeStamped(path, {1, 2, 3, 4, 5});
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::vector<std::uint8_t> buffer(3 * 512);
  ASSERT_TRUE(reader.readBlocks(buffer.data(), 2, 3));
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + i * 512, buffer.begin() + (i + 1) * 512),
              stampedBlock(2 + i))
        << "block " << 2 + i;
}

TEST_F(BlockDevice, ShortReadOfATruncatedBlockIsReportedAfterThreeAttempts) {
  std::string path = m_dir.file("truncated.img");
  // Two whole blocks, then 100 bytes of the third.
  writeStamped(path, {1, 2}, 100);
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::uint8_t buffer[512];
  EXPECT_FALSE(reader.readBlock(buffer, 3));
  EXPECT_EQ(m_debug.text(), "\r\nreadBlock: Short read (100) against (512)\r\n");
  EXPECT_EQ(m_debug.pushes(), 1);

  std::vector<std::uint8_t> run(3 * 512);
  EXPECT_FALSE(reader.readBlocks(run.data(), 1, 3));
  EXPECT_EQ(m_debug.text(), "\r\nreadBlock: Short read (100) against (512)\r\n"
                            "\r\nreadBlocks: Short read (1124) against (1536)\r\n");
  EXPECT_EQ(m_debug.pushes(), 2);
  // The source stays open and whole blocks still read.
  EXPECT_TRUE(reader.readBlock(buffer, 2));
}

struct RetryCase {
  int failures;   // native reads that fail before the device answers
  bool readBlock; // readBlock, else a 20-block readBlocks
  bool result;
  const char *debug;
};

void PrintTo(const RetryCase &c, std::ostream *os) {
  *os << (c.readBlock ? "readBlock" : "readBlocks of 20") << " after " << c.failures
      << (c.failures == 1 ? " failed read" : " failed reads");
}

class Retries : public BlockDevice, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retries, ThreeAttemptsThenTheShortReadLine) {
  const RetryCase c = GetParam();
  std::string path = m_dir.file("stamped.img");
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t n = 1; n <= 21; ++n)
    blocks.push_back(n);
  writeStamped(path, blocks);
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::vector<std::uint8_t> buffer(20 * 512);
  testhooks::failNextNativeReads(c.failures);
  const long readsBefore = testhooks::nativeReadCount();
  bool ok =
      c.readBlock ? reader.readBlock(buffer.data(), 1) : reader.readBlocks(buffer.data(), 1, 20);
  EXPECT_EQ(ok, c.result);
  EXPECT_EQ(m_debug.text(), c.debug);
  EXPECT_EQ(m_debug.pushes(), c.debug[0] == '\0' ? 0 : 1);
  // No pause and no extra try: one native read per attempt, three at most.
  EXPECT_EQ(testhooks::nativeReadCount() - readsBefore, std::min(c.failures + 1, 3));
  if (ok) {
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 512), stampedBlock(1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, Retries,
    ::testing::Values(RetryCase{1, true, true, ""}, RetryCase{2, true, true, ""},
                      RetryCase{3, true, false, "\r\nreadBlock: Short read (0) against (512)\r\n"},
                      RetryCase{2, false, true, ""},
                      RetryCase{3, false, false,
                                "\r\nreadBlocks: Short read (0) against (10240)\r\n"}),
    testsupport::CaseName());

TEST_F(BlockDevice, EachReadGetsExactlyThreeAttempts) {
  std::string path = m_dir.file("stamped.img");
  writeStamped(path, {1, 2});
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::uint8_t buffer[512];
  // Six failures: two reads of three attempts each fail, the third read works.
  // Two attempts a read would fail three reads; four would let the second pass.
  testhooks::failNextNativeReads(6);
  EXPECT_FALSE(reader.readBlock(buffer, 1));
  EXPECT_FALSE(reader.readBlock(buffer, 1));
  EXPECT_TRUE(reader.readBlock(buffer, 1));
  EXPECT_EQ(m_debug.pushes(), 2);
}

// The pane is a window: on Windows its calls set the thread's last error
// (wxMSW's text control does). The cause of the failed read outlives them.
TEST_F(BlockDevice, ShortReadKeepsItsCauseAcrossThePanesWindowCalls) {
  class ClearingPane : public DebugPane {
  public:
    void appendDebug(const char *) override { SetLastError(0); }
    void pushDebug() override { SetLastError(0); }
  } pane;
  DebugPane *previous = g_pMainDlg;
  g_pMainDlg = &pane;
  std::string path = m_dir.file("truncated.img");
  writeStamped(path, {1, 2}, 100);
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::uint8_t buffer[512];
  EXPECT_FALSE(reader.readBlock(buffer, 3));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  // Past the end of the source: refused as damaged data.
  EXPECT_FALSE(reader.readBlock(buffer, 9));
  EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT);
  g_pMainDlg = previous;
}

TEST_F(BlockDevice, WithoutAMainDialogTheShortReadLineIsDropped) {
  std::string path = m_dir.file("stamped.img");
  writeStamped(path, {1});
  g_pMainDlg = nullptr;
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::uint8_t buffer[512];
  testhooks::failNextNativeReads(3);
  EXPECT_FALSE(reader.readBlock(buffer, 1));
  EXPECT_EQ(m_debug.text(), "");
}

// Block numbers and runs that cannot lie in the source fail at once: no
// device read is spent on them and no buffer is touched, but the pane still
// gets the short-read line of a read that got nothing, so a user sees why.
struct RefusedCase {
  const char *what;
  bool single; // readBlock of first, else readBlocks
  std::int32_t first;
  std::int32_t count;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.what; }

class Refused : public BlockDevice, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, FailsWithoutReading) {
  const RefusedCase c = GetParam();
  std::string path = m_dir.file("stamped.img");
  writeStamped(path, {1, 2, 3, 4}); // four blocks
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  // Guard bytes: a read that went ahead would write them.
  std::vector<std::uint8_t> buffer(4096, 0xEE);
  const long readsBefore = testhooks::nativeReadCount();
  bool ok = c.single ? reader.readBlock(buffer.data(), c.first)
                     : reader.readBlocks(buffer.data(), c.first, c.count);
  EXPECT_FALSE(ok) << c.what;
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, 0xEE)) << c.what;
  const long long length = c.single ? 512 : std::max<long long>(c.count, 0) * 512;
  EXPECT_EQ(m_debug.text(), std::string("\r\n") + (c.single ? "readBlock" : "readBlocks") +
                                ": Short read (0) against (" + std::to_string(length) + ")\r\n")
      << c.what;
  EXPECT_EQ(m_debug.pushes(), 1) << c.what;
  EXPECT_EQ(testhooks::nativeReadCount(), readsBefore) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(RefusedCase{"block 0", true, 0, 1}, RefusedCase{"block minus 1", true, -1, 1},
                      RefusedCase{"lowest block", true, INT32_MIN, 1},
                      RefusedCase{"block past the source", true, 5, 1},
                      RefusedCase{"run from block 0", false, 0, 1},
                      RefusedCase{"count 0", false, 1, 0},
                      RefusedCase{"negative count", false, 1, -1},
                      RefusedCase{"run past the source", false, 4, 2},
                      // 4194304 x 512 = 2^31 and 8388608 x 512 = 2^32: no 32-bit byte count.
                      RefusedCase{"byte size 2^31", false, 1, 4194304},
                      RefusedCase{"byte size 2^32", false, 1, 8388608},
                      RefusedCase{"largest count", false, 1, INT32_MAX}),
    testsupport::CaseName());

TEST_F(BlockDevice, ARunOf2To32BytesIsRefusedInsideABigSource) {
  // 4 GiB and one block, sparse: 8388608 blocks from block 1 lie inside it,
  // but their byte count would wrap to 0 in 32 bits.
  std::string path = m_dir.file("big.img");
  writeStamped(path, {1, 8388609});
  QNXReader reader;
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  std::vector<std::uint8_t> buffer(4096, 0xEE);
  EXPECT_FALSE(reader.readBlocks(buffer.data(), 1, 8388608));
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, 0xEE));
  EXPECT_TRUE(reader.readBlocks(buffer.data(), 8388609, 1));
}

TEST_F(BlockDevice, NoNativeLayerRefusesEveryOpen) {
  std::string path = m_dir.file("stamped.img");
  writeStamped(path, {1});
  testhooks::setNativeLayerMissing(true);
  ::testing::internal::CaptureStdout();
  QNXReader reader;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FATAL: ntdll.dll failed to load!\n");
  EXPECT_EQ(reader.openImage(path.c_str()), -1);
  EXPECT_FALSE(reader.isOpen());
  EXPECT_EQ(reader.openPartition(0, 0), -1);
  EXPECT_FALSE(reader.isOpen());
  std::uint8_t buffer[512];
  EXPECT_FALSE(reader.readBlock(buffer, 1));
}

struct MissingCase {
  std::vector<const char *> missing;
  const char *output;
};

void PrintTo(const MissingCase &c, std::ostream *os) {
  *os << "without";
  for (std::size_t i = 0; i < c.missing.size(); ++i)
    *os << (i == 0 ? " " : " and ") << c.missing[i];
}

class MissingEntryPoint : public BlockDevice, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingEntryPoint, FirstMissingOneIsNamedAndOpensRefused) {
  const MissingCase c = GetParam();
  std::string path = m_dir.file("stamped.img");
  writeStamped(path, {1});
  for (const char *name : c.missing)
    testhooks::setEntryPointMissing(name, true);
  ::testing::internal::CaptureStdout();
  {
    QNXReader reader;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(reader.openImage(path.c_str()), -1);
    EXPECT_EQ(reader.openPartition(0, 0), -1);
    EXPECT_FALSE(reader.isOpen());
  }
  // A later reader with everything in place has its native layer.
  testhooks::resetNativeHooks();
  QNXReader whole;
  EXPECT_EQ(whole.openImage(path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Order, MissingEntryPoint,
    ::testing::Values(
        MissingCase{{"NtOpenFile"}, "NtOpenFile entry point not found\n"},
        MissingCase{{"NtReadFile"}, "NtReadFile entry point not found\n"},
        MissingCase{{"RtlNtStatusToDosError"}, "RtlNtStatusToDosError entry point not found\n"},
        MissingCase{{"RtlInitUnicodeString"}, "RtlInitUnicodeString entry point not found\n"},
        // Looked up in order: only the first missing one is named.
        MissingCase{{"RtlInitUnicodeString", "NtReadFile"}, "NtReadFile entry point not found\n"}),
    testsupport::CaseName());

TEST_F(BlockDevice, AWholeReaderWritesNothingToStandardOutput) {
  ::testing::internal::CaptureStdout();
  QNXReader reader;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(BlockDevice, FailedOpensLeaveNoSourceAndSetTheLastError) {
  QNXReader reader;
  SetLastError(0);
  EXPECT_EQ(reader.openImage(m_dir.file("absent.img").c_str()), -2);
  EXPECT_FALSE(reader.isOpen());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Drive 1 is absent once another drive is mapped.
  std::string disk = m_dir.file("disk.img");
  writeStamped(disk, {1});
  platform::mapDrive(0, disk);
  SetLastError(0);
  EXPECT_EQ(reader.openPartition(1, 0), -2);
  EXPECT_FALSE(reader.isOpen());
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(BlockDevice, CloseTwiceAndReopen) {
  std::string path = m_dir.file("stamped.img");
  writeStamped(path, {1, 2});
  QNXReader reader;
  reader.close(); // nothing open: nothing happens
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  EXPECT_TRUE(reader.isOpen());
  reader.close();
  EXPECT_FALSE(reader.isOpen());
  reader.close();
  EXPECT_FALSE(reader.isOpen());
  std::uint8_t buffer[512];
  EXPECT_FALSE(reader.readBlock(buffer, 1));
  ASSERT_EQ(reader.openImage(path.c_str()), 0);
  EXPECT_TRUE(reader.readBlock(buffer, 2));
}

// Partitions are opened by their native device path: drive N, slot S is
// "\Device\HarddiskN\PartitionS+1", the window of table slot S.
TEST_F(BlockDevice, OpenPartitionPicksTheSlotsWindow) {
  qnx4img::ImagePlan first, last;
  first.addFile("in-slot-0", "a");
  last.addFile("in-slot-3", "b");
  qnx4img::Layout firstLayout, lastLayout;
  std::vector<std::uint8_t> firstImage = testsupport::buildImage(first, {}, &firstLayout);
  std::vector<std::uint8_t> lastImage = testsupport::buildImage(last, {}, &lastLayout);
  std::vector<qnx4img::PartitionPlan> slots(4);
  slots[0].image = firstImage;
  slots[3].image = lastImage;
  slots[3].type = 79;
  slots[3].gapSectors = 5;
  std::string disk = m_dir.file("disk.img");
  testsupport::writeImage(disk, qnx4img::buildDisk(slots));
  platform::mapDrive(2, disk);

  struct {
    int slot;
    const std::vector<std::uint8_t> *image;
  } cases[] = {{0, &firstImage}, {3, &lastImage}};
  for (const auto &c : cases) {
    QNXReader reader;
    ASSERT_EQ(reader.openPartition(2, c.slot), 0) << "slot " << c.slot;
    std::uint8_t buffer[512];
    ASSERT_TRUE(reader.readBlock(buffer, 2)) << "slot " << c.slot;
    EXPECT_EQ(0, std::memcmp(buffer, c.image->data() + 512, 512)) << "slot " << c.slot;
    // Nothing past the window's end is read.
    std::int32_t blocks = static_cast<std::int32_t>(c.image->size() / 512);
    EXPECT_TRUE(reader.readBlock(buffer, blocks));
    EXPECT_FALSE(reader.readBlock(buffer, blocks + 1)) << "slot " << c.slot;
  }
}

TEST_F(BlockDevice, LastErrorTextIsTheSystemsTextWithoutAReader) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER}) {
    char *system = nullptr;
    SetLastError(code);
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_FROM_SYSTEM,
                                  nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<LPSTR>(&system), 0, nullptr);
    ASSERT_GT(length, 0u);
    std::string expected(system, length);
    LocalFree(system);
    SetLastError(code);
    const char *text = QNXReader::lastErrorText();
    EXPECT_EQ(text, expected) << code;
    // The line break of the system's text stays.
    EXPECT_EQ(expected.substr(expected.size() - 2), "\r\n");
    // One static buffer, overwritten by the next call.
    SetLastError(ERROR_FILE_EXISTS);
    EXPECT_EQ(QNXReader::lastErrorText(), text);
  }
}

} // namespace
