// Tables that Debian's sfdisk writes into image files, read by the
// decoder and by the partition device names; and the builder's MBR read
// by sfdisk.
#include "file_disk.h"
#include "sfdisk_peer.h"

#include "partition/table.h"
#include "platform/device_names.h"
#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"

#include <gtest/gtest.h>

namespace parttest {
namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: from a
// helper it would end the helper and the test would run on.
#define NEED_SFDISK()                                                                              \
  do {                                                                                             \
    if (!sfdisk::available())                                                                      \
      GTEST_SKIP() << "sfdisk runs on Linux only";                                                 \
  } while (false)

// A DOS disk: a primary partition, then an extended one holding six
// logical partitions, the QNX4 and QNX6 types among them.
const char *const kDosScript = "label: dos\n"
                               "start=2048, size=2048, type=83\n"
                               "start=4096, type=5\n"
                               "size=2048, type=4d\n"
                               "size=1024, type=b1\n"
                               "size=1024, type=83\n"
                               "size=2048, type=4e\n"
                               "size=1024, type=b2\n"
                               "size=1024, type=4f\n";

// A GPT disk with entries 1, 2 and 5 in use (slots 0, 1 and 4).
std::string gptScript(const std::string &image) {
  // The device name before the colon picks the entry: an image path ending in gpt.img followed by
  // 5 names entry 5, so entries 3 and 4 stay unused and the table has a gap.
  return "label: gpt\n" + image +
         "1 : start=2048, size=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n" + image +
         "2 : start=4096, size=1024, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=\"esp\"\n" +
         image + "5 : start=6144, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
}

// sfdisk prints DOS types as bare hex digits, so 4d becomes 77 and b1 becomes 177.
int hexType(const std::string &text) { return std::stoi(text, nullptr, 16); }

// The decoder's table agrees with sfdisk's listing: the same partitions,
// slot = sfdisk's number - 1, and the same start, size and type.
void expectSameAsSfdisk(const std::string &image, bool gpt) {
  sfdisk::Listing listing;
  std::string error;
  ASSERT_TRUE(sfdisk::list(image, listing, error)) << error;
  // The fatal checks here return from this helper only; the calling test goes on, which is
  // harmless while the call is its last statement.
  ASSERT_EQ(listing.label, gpt ? "gpt" : "dos");
  FileDisk disk(image);
  const partition::Table table = partition::readTable(disk);
  EXPECT_TRUE(table.problems.empty()) << table.problems.front();
  EXPECT_EQ(table.gpt, gpt);
  // With equal counts, finding each listed partition below also shows that the decoder has none
  // beyond sfdisk's.
  ASSERT_EQ(table.partitions.size(), listing.partitions.size());
  for (const sfdisk::Entry &entry : listing.partitions) {
    SCOPED_TRACE(entry.number);
    // sfdisk counts from 1 and the decoder's slots from 0, so the first logical partition, number
    // 5, is slot 4.
    const partition::Partition *found = table.find(static_cast<std::uint32_t>(entry.number - 1));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->firstSector, entry.start);
    EXPECT_EQ(found->sectorCount, entry.size);
    if (gpt) {
      EXPECT_EQ(found->kind, partition::Kind::Gpt);
      EXPECT_EQ(partition::guidText(found->typeGuid), entry.type);
    } else {
      EXPECT_EQ(found->type, hexType(entry.type));
      // Numbers 1 to 4 are the entries of the MBR itself and those from 5 on are logical. In
      // kDosScript, 1 is thus primary, 2 with type 5 is extended, and 5 to 10 are logical.
      EXPECT_EQ(found->kind, entry.number > 4                         ? partition::Kind::Logical
                             : partition::isExtendedType(found->type) ? partition::Kind::Extended
                                                                      : partition::Kind::Primary);
    }
  }
}

TEST(Sfdisk, ChainOfLogicalPartitionsReadsAsSfdiskReadsIt) {
  NEED_SFDISK();
  testsupport::TempDir dir;
  std::string error;
  // 32768 sectors make a 16 MiB image. The script gives the extended partition no size, so it
  // takes the space from sector 4096 on, which leaves room for the six logical ones.
  ASSERT_TRUE(sfdisk::writeTable(dir / "dos.img", 32768, kDosScript, error)) << error;
  expectSameAsSfdisk(dir / "dos.img", false);
}

TEST(Sfdisk, GptReadsAsSfdiskReadsIt) {
  NEED_SFDISK();
  testsupport::TempDir dir;
  std::string error;
  ASSERT_TRUE(sfdisk::writeTable(dir / "gpt.img", 16384, gptScript(dir / "gpt.img"), error))
      << error;
  expectSameAsSfdisk(dir / "gpt.img", true);
}

TEST(Sfdisk, ReadsTheMbrTheDiskBuilderWrites) {
  NEED_SFDISK();
  testsupport::TempDir dir;
  // The index is the MBR slot. Slot 2 keeps its defaults and must not show up in the listing,
  // which therefore jumps from number 2 to number 4.
  std::vector<qnx4img::PartitionPlan> slots(4);
  // Three sectors of content with neither type nor start given: the listing below expects type 4d
  // at sector 63 for them.
  slots[0].image.assign(3 * 512, 1);
  // This slot gets a table entry with a start and a count but no content of its own.
  slots[1].entryOnly = true;
  slots[1].type = 0xB1;
  slots[1].firstSector = 100;
  slots[1].sectorCount = 50;
  // 79 is 0x4f, the form in which sfdisk lists it.
  slots[3].type = 79;
  slots[3].image.assign(512, 2);
  slots[3].firstSector = 200;
  std::vector<std::uint8_t> disk = qnx4img::buildDisk(slots);
  // The entries end at sectors 66, 150 and 201, so 300 sectors hold them all and sfdisk sees no
  // partition reaching past the image.
  disk.resize(300 * 512);
  testsupport::writeImage(dir / "built.img", disk);
  sfdisk::Listing listing;
  std::string error;
  ASSERT_TRUE(sfdisk::list(dir / "built.img", listing, error)) << error;
  EXPECT_EQ(listing.label, "dos");
  // Fatal, since the loop below indexes three partitions without checking.
  ASSERT_EQ(listing.partitions.size(), 3u);
  const struct {
    int number;
    std::uint64_t start, size;
    const char *type;
  } want[] = {{1, 63, 3, "4d"}, {2, 100, 50, "b1"}, {4, 200, 1, "4f"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listing.partitions[i].number, want[i].number);
    EXPECT_EQ(listing.partitions[i].start, want[i].start);
    EXPECT_EQ(listing.partitions[i].size, want[i].size);
    EXPECT_EQ(listing.partitions[i].type, want[i].type);
  }
}

TEST(Sfdisk, PartitionDeviceNIsSlotNMinusOne) {
  NEED_SFDISK();
  testsupport::TempDir dir;
  std::string error;
  ASSERT_TRUE(sfdisk::writeTable(dir / "dos.img", 32768, kDosScript, error)) << error;
  ASSERT_TRUE(sfdisk::writeTable(dir / "gpt.img", 16384, gptScript(dir / "gpt.img"), error))
      << error;
  for (const char *name : {"dos.img", "gpt.img"}) {
    SCOPED_TRACE(name);
    sfdisk::Listing listing;
    ASSERT_TRUE(sfdisk::list(dir / name, listing, error)) << error;
    // Indexed by partition number. The highest in use is 10, the last logical one of the DOS disk,
    // so 16 places are enough for both images.
    std::vector<bool> listed(16);
    for (const sfdisk::Entry &entry : listing.partitions) {
      SCOPED_TRACE(entry.number);
      FileDisk disk(dir / name);
      std::uint64_t base = 0, length = 0;
      ASSERT_TRUE(platform::partitionWindow(disk, entry.number, base, length));
      // sfdisk counts sectors and the window is in bytes: a start of 2048 is a base of 1048576.
      EXPECT_EQ(base, entry.start * 512);
      EXPECT_EQ(length, entry.size * 512);
      listed[static_cast<std::size_t>(entry.number)] = true;
    }
    // The numbers sfdisk did not list must be refused: 0, 3, 4 and 11 to 15 on the DOS disk; 0, 3,
    // 4 and 6 to 15 on the GPT one.
    for (int number = 0; number < 16; ++number) {
      FileDisk disk(dir / name);
      std::uint64_t base = 0, length = 0;
      if (!listed[static_cast<std::size_t>(number)]) {
        EXPECT_FALSE(platform::partitionWindow(disk, number, base, length)) << number;
      }
    }
  }
}

} // namespace
} // namespace parttest
