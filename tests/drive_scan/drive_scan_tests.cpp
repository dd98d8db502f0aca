// Reading the partition tables of whole-disk images mapped as drives.
#include "platform/devices.h"
#include "reader/qnx_reader.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds small disk images, maps them as numbered drives and checks what QNXReader::scanDrive
// returns, stores in the caller's four-slot array and logs. A scan that succeeds returns how many
// slots hold type 77, 78 or 79, and puts 0 in the array for the others. A scan that fails returns
// -1, -2 or -3 and leaves the array as it was. The helpers below rebuild the expected log text,
// which is compared exactly, so a change to the wording of the scanner's messages has to be made
// here too.
const std::string kPrefix = "\r\nQNXReader::scanDrive : ";

std::string opening(int drive) { return kPrefix + "Opening drive " + std::to_string(drive); }

// Takes the types as they stand in the table, not as scanDrive returns them: 131 is logged as 131
// although its array slot becomes 0.
std::string slotLines(const std::array<int, 4> &types) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s += kPrefix + "Drive table partition " + std::to_string(i) + " has type " +
         std::to_string(types[i]);
  return s;
}

// A disk whose table holds these types and no partition data.
std::vector<std::uint8_t> tableOnly(const std::array<int, 4> &types) {
  std::vector<qnx4img::PartitionPlan> slots(4);
  for (int i = 0; i < 4; ++i) {
    slots[i].entryOnly = true;
    slots[i].type = static_cast<std::uint8_t>(types[i]);
    // The slots lie end to end without overlap: they start at sectors 63, 163, 263 and 363, each
    // 100 long.
    slots[i].firstSector = 63 + 100 * i;
    slots[i].sectorCount = 100;
  }
  return qnx4img::buildDisk(slots);
}

class DriveScanTest : public testing::Test {
protected:
  // The drive map outlives a single test, so it is emptied here; otherwise a drive mapped by one
  // test would still be open to the next.
  void TearDown() override { platform::clearDriveMap(); }

  // Writes bytes as a disk image and maps it as drive.
  void mapDisk(int drive, const std::vector<std::uint8_t> &bytes) {
    // The counter gives each image its own file name, even when a test maps the same drive number
    // again.
    const std::string path =
        dir_.file("disk" + std::to_string(drive) + "-" + std::to_string(++disks_));
    ASSERT_NO_FATAL_FAILURE(testsupport::writeImage(path, bytes));
    platform::mapDrive(drive, path);
  }

  testsupport::TempDir dir_;
  int disks_ = 0;
  testsupport::DebugRecorder pane_;
};

TEST_F(DriveScanTest, FindsTheQnxSlotsOfARealDisk) {
  qnx4img::ImagePlan plan;
  plan.addFile("a", "hello");
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(qnx4img::buildImage(plan, {}, image, nullptr, nullptr));
  qnx4img::PartitionPlan qnx77{77, image}, other{131, image}, qnx79{79, image};
  mapDisk(1, qnx4img::buildDisk({qnx77, other, {}, qnx79}));

  // -5 is never a valid result, so a slot that the scan forgot to write would show.
  int types[4] = {-5, -5, -5, -5};
  EXPECT_EQ(QNXReader::scanDrive(1, types), 2);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::array<int, 4>{types[0], types[1], types[2], types[3]}),
            (std::array<int, 4>{77, 0, 0, 79}));
  EXPECT_EQ(pane_.text(), opening(1) + slotLines({77, 131, 0, 79}));
  EXPECT_EQ(pane_.pushes(), 0);
}

TEST_F(DriveScanTest, CountsOnlyTypes77To79AndLogsEverySlot) {
  struct Case {
    std::array<int, 4> table;
    int result;
    std::array<int, 4> types;
  };
  const Case cases[] = {
      {{0, 77, 131, 79}, 2, {0, 77, 0, 79}}, {{255, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {{76, 80, 78, 0}, 1, {0, 0, 78, 0}},   {{77, 78, 79, 77}, 4, {77, 78, 79, 77}},
      {{0, 0, 0, 0}, 0, {0, 0, 0, 0}},
  };
  int drive = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "types " << c.table[0] << "," << c.table[1] << ","
                                    << c.table[2] << "," << c.table[3]);
    // The drives run 1, 2, 3, 0, 1, so the last case maps drive 1 a second time. Its result of 0
    // also shows that the new image replaced the first one, which gave 2.
    drive = (drive + 1) % 4;
    mapDisk(drive, tableOnly(c.table));
    // The recorder keeps the text of earlier cases, so only what follows this point is compared.
    std::string before = pane_.text();
    int types[4] = {-5, -5, -5, -5};
    EXPECT_EQ(QNXReader::scanDrive(drive, types), c.result);
    EXPECT_EQ((std::array<int, 4>{types[0], types[1], types[2], types[3]}), c.types);
    EXPECT_EQ(pane_.text().substr(before.size()), opening(drive) + slotLines(c.table));
  }
  EXPECT_EQ(pane_.pushes(), 0);
}

TEST_F(DriveScanTest, DriveNotMappedCannotBeOpened) {
  // Another drive is mapped, so the failure belongs to drive 2 and not to an empty map.
  mapDisk(0, tableOnly({77, 0, 0, 0}));
  int types[4] = {1, 2, 3, 4};
  EXPECT_EQ(QNXReader::scanDrive(2, types), -1);
  std::string text = QNXReader::lastErrorText();
  EXPECT_NE(text, "");
  EXPECT_EQ(pane_.text(), opening(2) + kPrefix + "Unable to open : " + text);
  EXPECT_EQ((std::array<int, 4>{types[0], types[1], types[2], types[3]}),
            (std::array<int, 4>{1, 2, 3, 4}));
  EXPECT_EQ(pane_.pushes(), 0);
}

TEST_F(DriveScanTest, BadFirstSectorsLeaveTheArrayAlone) {
  std::vector<std::uint8_t> swapped = tableOnly({77, 77, 77, 77});
  // The signature is read low byte first: 0x55 then 0xAA gives 0xaa55, and swapped they give
  // 0x55aa.
  std::swap(swapped[510], swapped[511]);
  std::vector<std::uint8_t> oneByteOff = tableOnly({77, 0, 0, 0});
  oneByteOff[511] = 0xAB;
  struct Case {
    const char *name;
    std::vector<std::uint8_t> bytes;
    int result;
    std::string line; // after the prefix; "Unable to read" is followed by the error text
  };
  const Case cases[] = {
      {"a drive of 100 bytes", std::vector<std::uint8_t>(100, 0), -2, "Unable to read : "},
      {"an empty drive", {}, -2, "Unable to read : "},
      {"signature bytes swapped", swapped, -3, "Drive signature wrong : 0x55aa"},
      {"a sector of zeros", std::vector<std::uint8_t>(512, 0), -3, "Drive signature wrong : 0"},
      {"signature high byte wrong", oneByteOff, -3, "Drive signature wrong : 0xab55"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mapDisk(3, c.bytes);
    std::string before = pane_.text();
    int types[4] = {9, 8, 7, 6};
    EXPECT_EQ(QNXReader::scanDrive(3, types), c.result);
    std::string line = c.line;
    // The error text depends on the system, so it is fetched at run time instead of being written
    // in the table.
    if (c.result == -2)
      line += QNXReader::lastErrorText();
    EXPECT_EQ(pane_.text().substr(before.size()), opening(3) + kPrefix + line);
    EXPECT_EQ((std::array<int, 4>{types[0], types[1], types[2], types[3]}),
              (std::array<int, 4>{9, 8, 7, 6}));
  }
  EXPECT_EQ(pane_.pushes(), 0);
}

TEST_F(DriveScanTest, LinesAreDroppedWithoutADialog) {
  mapDisk(0, tableOnly({78, 0, 0, 0}));
  // With no dialog the log lines have nowhere to go, yet the scan must still count and fill the
  // array.
  g_pMainDlg = nullptr;
  int types[4] = {};
  EXPECT_EQ(QNXReader::scanDrive(0, types), 1);
  EXPECT_EQ(types[0], 78);
  EXPECT_EQ(pane_.text(), "");
}

TEST(PartitionType, OnlySeventySevenToSeventyNine) {
  for (int t = -1; t <= 256; ++t)
    EXPECT_EQ(isQnxPartitionType(t), t == 77 || t == 78 || t == 79) << t;
  // 333 has 77 as its low byte, so this fails if the type is ever narrowed to eight bits before
  // the comparison.
  EXPECT_FALSE(isQnxPartitionType(77 + 256));
}

} // namespace
