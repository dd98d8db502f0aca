// The partition devices' windows through the reader's own open, on disks
// laid out in memory and written to files: logical partitions and GPT
// entries by slot, on POSIX and under Wine alike.
#include "memory_disk.h"

#include "platform/devices.h"
#include "reader/qnx_reader.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace parttest {
namespace {

using partition::MbrSlot;

// Every byte of sector s is s (mod 256), but for the tables laid over it.
MemoryDisk markedDisk(std::uint64_t sectors) {
  MemoryDisk disk(sectors);
  for (std::uint64_t s = 0; s < sectors; ++s)
    std::fill_n(disk.at(s), partition::kSectorSize, static_cast<std::uint8_t>(s));
  return disk;
}

void writeDisk(MemoryDisk &disk, const std::string &path) {
  std::vector<std::uint8_t> bytes(disk.bytes());
  ASSERT_TRUE(disk.readSectors(0, static_cast<std::uint32_t>(bytes.size() / 512), bytes.data()));
  testsupport::writeImage(path, bytes);
}

class PartitionWindows : public ::testing::Test {
protected:
  void TearDown() override { platform::clearDriveMap(); }
  testsupport::TempDir dir;
};

TEST_F(PartitionWindows, LogicalPartitionsAndGptEntriesOpenBySlot) {
  MemoryDisk dos = markedDisk(200);
  dos.putTable(0, {MbrSlot{0x83, 10, 10}, MbrSlot{5, 100, 100}, {}, {}});
  dos.putTable(100, {MbrSlot{77, 2, 10}, MbrSlot{5, 20, 30}, {}, {}});
  dos.putTable(120, {MbrSlot{177, 2, 8}, {}, {}, {}});
  writeDisk(dos, dir / "dos.img");
  MemoryDisk gpt = markedDisk(300);
  GptPlan plan;
  plan.entries = {{0x11, 34, 100}, {}, {0x22, 101, 200}};
  writeGpt(gpt, plan);
  writeDisk(gpt, dir / "gpt.img");
  platform::mapDrive(1, dir / "dos.img");
  platform::mapDrive(2, dir / "gpt.img");

  struct Case {
    int drive, slot;
    std::int64_t first, count; // count 0: there is no such partition
  };
  const Case cases[] = {{1, 0, 10, 10}, {1, 1, 100, 100}, {1, 4, 102, 10}, {1, 5, 122, 8},
                        {1, 2, 0, 0},   {1, 6, 0, 0},     {2, 0, 34, 67},  {2, 2, 101, 100},
                        {2, 1, 0, 0},   {2, 3, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.drive) + ":" + std::to_string(c.slot));
    QNXReader reader;
    const int rc = reader.openPartition(c.drive, c.slot);
    if (c.count == 0) {
      EXPECT_EQ(rc, -2);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(reader.sourceBlocks(), c.count);
    std::uint8_t block[512];
    ASSERT_TRUE(reader.readBlock(block, 1));
    EXPECT_EQ(block[0], static_cast<std::uint8_t>(c.first));
    ASSERT_TRUE(reader.readBlock(block, static_cast<std::int32_t>(c.count)));
    EXPECT_EQ(block[0], static_cast<std::uint8_t>(c.first + c.count - 1));
    EXPECT_FALSE(reader.readBlock(block, static_cast<std::int32_t>(c.count + 1)))
        << "nothing past the window";
  }
}

} // namespace
} // namespace parttest
