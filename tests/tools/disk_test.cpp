// Whole-disk images: the MBR's slots and where each partition lands.
#include "support.h"

#include <gtest/gtest.h>

namespace {

// These tests give partition plans to buildDisk and read the result back as raw bytes: the boot
// signature, the four table slots and the sectors behind them. slotOf() picks a slot's fields out
// of sector 0, using le32() for the little-endian numbers. The last test cuts a partition out of
// the disk and reads it as a filesystem image of its own.
std::uint32_t le32(const std::uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct MbrSlot {
  std::uint8_t type;
  std::uint32_t first, count;
};

MbrSlot slotOf(const std::vector<std::uint8_t> &disk, int i) {
  // The table starts at byte 446 with 16 bytes a slot. The type is at offset 4, the first sector
  // at 8 and the sector count at 12.
  const std::uint8_t *e = disk.data() + 446 + 16 * i;
  return {e[4], le32(e + 8), le32(e + 12)};
}

TEST(Disk, PartitionsFollowEachOtherWithTheirGaps) {
  std::vector<std::uint8_t> a(3 * 512, 0xA1), b(1000, 0xB2); // b: not whole sectors
  std::vector<qnx4img::PartitionPlan> slots(4);
  slots[0].image = a;
  slots[1].type = 79;
  slots[1].image = b;
  slots[1].gapSectors = 5;
  // slots[2] unused
  slots[3].entryOnly = true;
  // An entry-only slot is written to the table but adds no sectors, so the disk below ends with
  // slot 1 although this entry starts at sector 2^30.
  slots[3].type = 78;
  slots[3].firstSector = 1u << 30;
  slots[3].sectorCount = 77;
  std::vector<std::uint8_t> disk = qnx4img::buildDisk(slots);
  EXPECT_EQ(disk[510], 0x55);
  EXPECT_EQ(disk[511], 0xAA);
  struct Want {
    std::uint8_t type;
    // Slot 0 takes sectors 63 to 65. A gap of 5 puts slot 1 at 66 + 5 = 71, and its 1000 bytes
    // round up to 2 sectors. Type 77 is the default, as slot 0 sets none.
    std::uint32_t first, count;
  } want[] = {{77, 63, 3}, {79, 71, 2}, {0, 0, 0}, {78, 1u << 30, 77}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    MbrSlot s = slotOf(disk, i);
    EXPECT_EQ(s.type, want[i].type);
    EXPECT_EQ(s.first, want[i].first);
    EXPECT_EQ(s.count, want[i].count);
  }
  ASSERT_EQ(disk.size(), (71u + 2u) * 512);
  EXPECT_EQ(disk[63 * 512], 0xA1);
  EXPECT_EQ(disk[66 * 512 - 1], 0xA1);
  EXPECT_EQ(disk[66 * 512], 0); // the gap
  EXPECT_EQ(disk[71 * 512], 0xB2);
  EXPECT_EQ(disk[71 * 512 + 999], 0xB2);
  EXPECT_EQ(disk[71 * 512 + 1000], 0); // padding
}

TEST(Disk, ExplicitPlacementAndRecordedCount) {
  std::vector<qnx4img::PartitionPlan> slots(2);
  slots[0].image.assign(512, 1);
  slots[0].firstSector = 2048;
  slots[0].sectorCount = 4096; // says more than the disk holds
  slots[1].image.assign(512, 2);
  std::vector<std::uint8_t> disk = qnx4img::buildDisk(slots);
  EXPECT_EQ(slotOf(disk, 0).first, 2048u);
  EXPECT_EQ(slotOf(disk, 0).count, 4096u);
  // The next partition follows the sectors really written, 2048 + 1, and not the 4096 recorded for
  // slot 0.
  EXPECT_EQ(slotOf(disk, 1).first, 2049u);
  EXPECT_EQ(disk.size(), 2050u * 512);
}

TEST(Disk, AnEmptyTableStillHasItsSignature) {
  std::vector<std::uint8_t> disk = qnx4img::buildDisk({});
  ASSERT_EQ(disk.size(), 512u);
  EXPECT_EQ(disk[510], 0x55);
  EXPECT_EQ(slotOf(disk, 0).type, 0);
}

TEST(Disk, PartitionBlockOneIsItsFirstSector) {
  qnx4img::ImagePlan plan;
  plan.addFile("hello", "world");
  std::vector<qnx4img::PartitionPlan> slots(1);
  slots[0].image = testsupport::buildImage(plan);
  std::vector<std::uint8_t> disk = qnx4img::buildDisk(slots);
  // With no position given the partition starts at sector 63. Image counts blocks from 1, so its
  // block 1 is this sector.
  std::vector<std::uint8_t> part(disk.begin() + 63 * 512, disk.end());
  buildertest::Image img(part);
  EXPECT_EQ(img.data(img.find("hello").inode), "world");
}

} // namespace
