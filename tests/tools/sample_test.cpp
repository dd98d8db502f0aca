// The bundled sample holds every shape a user should meet in it.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using buildertest::Image;

TEST(Sample, PartitionImageHoldsEveryShape) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(qnx4img::readFile(SAMPLE_IMAGE, bytes, &error)) << error;
  Image img(bytes);
  EXPECT_EQ(img.find("usr/bin/calcheck").inode.mode & 0111, 0111);
  // Two names lead to one file, so the link count is 2 and both paths must give the same bytes.
  EXPECT_EQ(img.find("usr/bin/calibrate").inode.linkCount, 2);
  EXPECT_EQ(img.data(img.find("usr/bin/calibrate").inode),
            img.data(img.find("usr/bin/calcheck").inode));
  // find does not follow symbolic links, so the entry keeps its own link type and data gives back
  // the target path as the file's contents.
  EXPECT_EQ(img.find("etc/sysinit").inode.mode, 0xA000 | 0777);
  EXPECT_EQ(img.data(img.find("etc/sysinit").inode), "config/sysinit.1");
  buildertest::Slot notes = img.find("home/operator/photometer_calibration_notes.txt");
  EXPECT_TRUE(notes.link);
  qnx4::InodeEntry raw = img.find("home/operator/spectrum.raw").inode;
  // More than one extent makes runs go on into the extent blocks. The 6000 bytes need 12 blocks,
  // 6144 bytes, which data cuts back to the entry's size.
  EXPECT_GT(raw.extentCount, 1);
  EXPECT_EQ(img.data(raw), qnx4img::patternBytes(6000));
  EXPECT_NE(img.data(img.find("etc/config/sysinit.1").inode).find("Fsys"), std::string::npos);
  // A name past 48 bytes, through /.longfilenames, and one in UTF-8.
  const std::string longName =
      "photometer_run_1997-11-03_lamp_B_wavelength_response_and_drift_notes.txt";
  const buildertest::Slot longSlot = img.find("home/operator/" + longName);
  EXPECT_TRUE(longSlot.link);
  EXPECT_EQ(img.longName(longSlot), longName);
  // The slot itself holds the first 34 bytes and a ~, so find has to match the full name through
  // longName.
  EXPECT_EQ(longSlot.name.substr(0, 35), longName.substr(0, 34) + "~");
  EXPECT_EQ(img.data(img.find("home/operator/Messdaten_M\xC3\xA4rz.dat").inode).substr(0, 5),
            "Kanal");
}

// The staged tree carries one time, so the image does not change with the
// checkout: 1997-11-03, owner 0:0, for every kind of entry.
TEST(Sample, EveryEntryHasTheFixedTimeAndOwner) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(qnx4img::readFile(SAMPLE_IMAGE, bytes, &error)) << error;
  Image img(bytes);
  // Midnight UTC on 1997-11-03, in seconds since 1970.
  EXPECT_EQ(img.root().modifyTime, 878515200u);
  for (const char *path :
       {"etc", "etc/config", "etc/sysinit", "etc/passwd", "usr/bin/calcheck", "usr/bin/calibrate",
        "home/operator/spectrum.raw", "home/operator/photometer_calibration_notes.txt"}) {
    const qnx4::InodeEntry e = img.find(path).inode;
    EXPECT_EQ(e.modifyTime, 878515200u) << path;
    EXPECT_EQ(e.uid, 0) << path;
    EXPECT_EQ(e.gid, 0) << path;
  }
}

TEST(Sample, DiskHoldsTwoQnxPartitions) {
  std::vector<std::uint8_t> disk, part;
  ASSERT_TRUE(qnx4img::readFile(SAMPLE_DISK, disk, nullptr));
  ASSERT_TRUE(qnx4img::readFile(SAMPLE_IMAGE, part, nullptr));
  ASSERT_GE(disk.size(), 512u);
  EXPECT_EQ(disk[510], 0x55);
  EXPECT_EQ(disk[511], 0xAA);
  EXPECT_EQ(disk[446 + 4], 77);
  EXPECT_EQ(disk[446 + 16 + 4], 78);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), disk.begin() + 63 * 512));
  // The second table entry starts at byte 462 and its start sector at 470, low byte first. Three
  // bytes are read, enough for sectors below 16777216.
  std::uint32_t second = disk[446 + 24] | disk[446 + 25] << 8 | disk[446 + 26] << 16;
  // Image counts blocks from the start of its bytes, so the copy begins at the partition's own
  // first sector. It must outlive img, which keeps a reference.
  std::vector<std::uint8_t> two(disk.begin() + std::size_t{second} * 512, disk.end());
  Image img(two);
  EXPECT_NE(img.data(img.find("logs/run0002.log").inode).find("398 samples"), std::string::npos);
}

} // namespace
