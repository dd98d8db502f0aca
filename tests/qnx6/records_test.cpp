// The records against the layout as real disks have it: fields at their
// offsets in both byte orders, the two checksums' known values. The builder
// and the reader share these records, so a round trip through them alone
// could not catch a field at the wrong place.
#include "qnx6/checks.h"
#include "qnx6/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qnx6::ByteOrder;

TEST(Qnx6Checksums, KnownValues) {
  const char *check = "123456789";
  EXPECT_EQ(qnx6::crc32(reinterpret_cast<const std::uint8_t *>(check), 9), 0x89A1897Fu);
  EXPECT_EQ(qnx6::crc32(nullptr, 0), 0u);
  // c = (c >> 1) + byte, XOR 0x80000000 when the old c was odd.
  EXPECT_EQ(qnx6::longNameChecksum(""), 0u);
  EXPECT_EQ(qnx6::longNameChecksum("a"), 0x61u);
  EXPECT_EQ(qnx6::longNameChecksum("ab"), (0x61u >> 1) + 0x62u + 0x80000000u);
  EXPECT_EQ(qnx6::longNameChecksum("\xff\xff"), (0xFFu >> 1) + 0xFFu + 0x80000000u);
}

struct OrderCase {
  ByteOrder order;
  std::uint8_t magic[4];
};
void PrintTo(const OrderCase &c, std::ostream *os) {
  *os << (c.order == ByteOrder::Little ? "little" : "big");
}

class Qnx6Records : public ::testing::TestWithParam<OrderCase> {};

// Puts v at p in the case's order, most significant byte first for big.
void put(std::uint8_t *p, std::uint64_t v, int size, ByteOrder order) {
  for (int i = 0; i < size; ++i)
    p[order == ByteOrder::Little ? i : size - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST_P(Qnx6Records, SuperblockFieldsAtTheirOffsets) {
  const OrderCase c = GetParam();
  std::uint8_t b[qnx6::kSuperblockSize] = {};
  std::memcpy(b, c.magic, 4);
  put(b + 8, 0x0102030405060708ull, 8, c.order);
  put(b + 16, 1111, 4, c.order);
  put(b + 20, 2222, 4, c.order);
  put(b + 24, 0x101, 4, c.order);
  put(b + 28, 4, 2, c.order);
  put(b + 30, 3, 2, c.order);
  b[32] = 0xAB;
  put(b + 48, 2048, 4, c.order);
  put(b + 52, 64, 4, c.order);
  put(b + 56, 50, 4, c.order);
  put(b + 60, 496, 4, c.order);
  put(b + 64, 400, 4, c.order);
  put(b + 68, 1, 4, c.order);
  put(b + 72, 8192, 8, c.order);         // inode root size
  put(b + 72 + 8 + 4, 11, 4, c.order);   // its second pointer
  b[72 + 72] = 2;                        // its levels
  put(b + 152, 62, 8, c.order);          // bitmap root size
  put(b + 232 + 8 + 60, 26, 4, c.order); // long names' last pointer
  put(b + 4, qnx6::superblockChecksum(b), 4, c.order);

  auto sb = qnx6::Superblock::decode(b);
  ASSERT_TRUE(sb);
  EXPECT_EQ(sb->order, c.order);
  EXPECT_EQ(sb->serial, 0x0102030405060708ull);
  EXPECT_EQ(sb->formatTime, 1111u);
  EXPECT_EQ(sb->writeTime, 2222u);
  EXPECT_EQ(sb->flags, 0x101u);
  EXPECT_EQ(sb->version, 4);
  EXPECT_EQ(sb->reservedBlocks, 3);
  EXPECT_EQ(sb->volumeId[0], 0xAB);
  EXPECT_EQ(sb->blockSize, 2048u);
  EXPECT_EQ(sb->numInodes, 64u);
  EXPECT_EQ(sb->freeInodes, 50u);
  EXPECT_EQ(sb->numBlocks, 496u);
  EXPECT_EQ(sb->freeBlocks, 400u);
  EXPECT_EQ(sb->allocGroups, 1u);
  EXPECT_EQ(sb->inodes.size, 8192u);
  EXPECT_EQ(sb->inodes.pointers[1], 11u);
  EXPECT_EQ(sb->inodes.levels, 2);
  EXPECT_EQ(sb->bitmap.size, 62u);
  EXPECT_EQ(sb->longNames.pointers[15], 26u);
  EXPECT_FALSE(qnx6::checkSuperblock(*sb, b, UINT64_MAX));

  std::uint8_t again[qnx6::kSuperblockSize];
  sb->encode(again);
  EXPECT_EQ(0, std::memcmp(b, again, sizeof b)) << "encoding gives other bytes";
}

TEST_P(Qnx6Records, InodeAndDirectoryEntriesAtTheirOffsets) {
  const OrderCase c = GetParam();
  std::uint8_t n[qnx6::kInodeSize] = {};
  put(n + 0, 16384, 8, c.order);
  put(n + 8, 99, 4, c.order);
  put(n + 12, 100, 4, c.order);
  put(n + 16, 10, 4, c.order);
  put(n + 20, 20, 4, c.order);
  put(n + 24, 30, 4, c.order);
  put(n + 28, 40, 4, c.order);
  put(n + 32, 010664, 2, c.order);
  put(n + 34, 1, 2, c.order);
  put(n + 36 + 15 * 4, 495, 4, c.order);
  n[100] = 1;
  n[101] = 3;
  put(n + 108, 0x80000000u, 4, c.order);
  const qnx6::Inode inode = qnx6::Inode::decode(n, c.order);
  EXPECT_EQ(inode.size, 16384u);
  EXPECT_EQ(inode.uid, 99u);
  EXPECT_EQ(inode.gid, 100u);
  EXPECT_EQ(inode.ftime, 10u);
  EXPECT_EQ(inode.mtime, 20u);
  EXPECT_EQ(inode.atime, 30u);
  EXPECT_EQ(inode.ctime, 40u);
  EXPECT_EQ(inode.mode, 010664);
  EXPECT_EQ(inode.links, 1);
  EXPECT_EQ(inode.pointers[15], 495u);
  EXPECT_EQ(inode.levels, 1);
  EXPECT_EQ(inode.status, 3);
  EXPECT_EQ(inode.emode, 0x80000000u);

  std::uint8_t d[qnx6::kDirEntrySize] = {};
  put(d, 14, 4, c.order);
  d[4] = 27;
  std::memset(d + 5, 'x', 27); // no NUL when the name fills the slot
  qnx6::DirEntry shortEntry = qnx6::DirEntry::decode(d, c.order);
  EXPECT_EQ(shortEntry.inode, 14u);
  EXPECT_EQ(shortEntry.name, std::string(27, 'x'));
  d[4] = 0xFF;
  put(d + 8, 1, 4, c.order);
  put(d + 12, 0x297A5044, 4, c.order);
  qnx6::DirEntry longEntry = qnx6::DirEntry::decode(d, c.order);
  EXPECT_TRUE(longEntry.isLong());
  EXPECT_EQ(longEntry.longIndex, 1u);
  EXPECT_EQ(longEntry.longChecksum, 0x297A5044u);

  std::vector<std::uint8_t> record(512, 0);
  put(record.data(), 72, 2, c.order);
  EXPECT_EQ(qnx6::LongName::decode(record.data(), 512, c.order)->size(), 72u);
  put(record.data(), 511, 2, c.order); // past 510
  EXPECT_FALSE(qnx6::LongName::decode(record.data(), 512, c.order));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Qnx6Records,
                         ::testing::Values(OrderCase{ByteOrder::Little, {0x22, 0x11, 0x19, 0x68}},
                                           OrderCase{ByteOrder::Big, {0x68, 0x19, 0x11, 0x22}}),
                         [](const auto &info) {
                           return info.param.order == ByteOrder::Little ? "Little" : "Big";
                         });

// The bounds a tree's levels and size must keep, at each block size.
TEST(Qnx6Checks, TreeBounds) {
  struct Case {
    std::uint64_t size;
    std::uint8_t levels;
    std::uint32_t bs;
    std::uint8_t maxLevels;
    std::uint32_t numBlocks;
    std::optional<qnx6::Fault> fault;
  } cases[] = {
      {16 * 1024, 0, 1024, 3, 100, std::nullopt},
      {16 * 1024 + 1, 0, 1024, 3, 100, qnx6::Fault::SizeBeyondTree},
      {16 * 128 * 512, 1, 512, 3, 5000, std::nullopt},
      {16 * 128 * 512 + 1, 1, 512, 3, 5000, qnx6::Fault::SizeBeyondTree},
      {1000, 4, 1024, 3, 100, qnx6::Fault::TooManyLevels},
      {1000, 5, 1024, 5, 100, std::nullopt},
      {1000, 6, 1024, 5, 100, qnx6::Fault::TooManyLevels},
      {101 * 1024, 1, 1024, 3, 100, qnx6::Fault::SizeBeyondVolume},
      {UINT64_MAX, 5, 4096, 5, 100, qnx6::Fault::SizeBeyondVolume},
      {UINT64_MAX, 0, 512, 3, 100, qnx6::Fault::SizeBeyondTree},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.levels) + " levels, bs " +
                 std::to_string(c.bs));
    EXPECT_EQ(qnx6::checkTree(c.size, c.levels, c.bs, c.maxLevels, c.numBlocks), c.fault);
  }
  EXPECT_EQ(qnx6::checkPointer(0, 10), std::nullopt) << "block 0 is a real block";
  EXPECT_EQ(qnx6::checkPointer(9, 10), std::nullopt);
  EXPECT_EQ(qnx6::checkPointer(10, 10), qnx6::Fault::PointerOutOfRange);
  EXPECT_EQ(qnx6::checkPointer(0xFFFFFFFF, 10), qnx6::Fault::UnusedPointer);
  for (const char *bad : {"", "a/b", "/"})
    EXPECT_EQ(qnx6::checkName(bad), qnx6::Fault::BadName) << bad;
  EXPECT_EQ(qnx6::checkName(std::string("a\0b", 3)), qnx6::Fault::BadName);
  EXPECT_EQ(qnx6::checkName("ok name"), std::nullopt);
}

} // namespace
