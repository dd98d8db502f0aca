// scan --deep: filesystems found by their root block wherever they lie, with
// the partition table zeroed or wrong; nothing found in data that holds none.
#include "support.h"

#include <gtest/gtest.h>

#include <random>

namespace clitest {
namespace {

using qnx4img::ImagePlan;

struct Find {
  std::uint64_t sector = 0;
  std::uint64_t blocks = 0;
  std::string confidence;
};

// "PATH@S first sector S, N blocks (B bytes), CONF: ... agree" lines.
std::vector<Find> finds(const std::string &out) {
  std::vector<Find> result;
  for (const std::string &line : lines(out)) {
    Find f;
    const std::size_t at = line.find(" first sector ");
    const std::size_t blocks = line.find(" blocks (");
    const std::size_t colon = line.find(": ");
    EXPECT_TRUE(at != std::string::npos && blocks != std::string::npos &&
                colon != std::string::npos)
        << line;
    if (at == std::string::npos || blocks == std::string::npos || colon == std::string::npos)
      continue;
    f.sector = std::stoull(line.substr(at + 14));
    const std::size_t comma = line.rfind(", ", blocks);
    f.blocks = std::stoull(line.substr(comma + 2));
    const std::size_t confidence = line.rfind(", ", colon);
    f.confidence = line.substr(confidence + 2, colon - confidence - 2);
    result.push_back(f);
  }
  return result;
}

std::vector<std::uint8_t> zeroTable(std::vector<std::uint8_t> disk) {
  std::fill(disk.begin(), disk.begin() + 512, 0);
  return disk;
}

TEST(DeepScan, FindsEveryFilesystemOfTheSampleDiskWithItsTableZeroed) {
  TempDir dir;
  std::vector<std::uint8_t> disk;
  std::string error;
  ASSERT_TRUE(qnx4img::readFile(SAMPLE_DISK, disk, &error)) << error;
  writeImage(dir / "disk.img", zeroTable(disk));
  // The table is gone: the ordinary scan finds nothing.
  EXPECT_NE(runCli({"--drive", "0=" + dir / "disk.img", "scan"}).err.find("no partition table"),
            std::string::npos);

  const CliRun run = runCli({"scan", "--deep", dir / "disk.img"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto found = finds(run.out);
  // Two QNX4, then the QNX6 one.
  ASSERT_EQ(found.size(), 3u) << run.out;
  EXPECT_NE(lines(run.out)[2].find(", QNX6, sure: "), std::string::npos) << run.out;
  // Where the table said they were, each a SOURCE that lists as the slot did.
  const CliRun table = runCli({"--drive", "0=" SAMPLE_DISK, "scan"});
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].confidence, "sure");
    EXPECT_NE(table.out.find("first sector " + std::to_string(found[i].sector) + ","),
              std::string::npos)
        << table.out;
    const std::string slot = "0:" + std::to_string(i);
    const CliRun bySlot = runCli({"--drive", "0=" SAMPLE_DISK, "ls", "-lR", slot});
    const CliRun bySector =
        runCli({"ls", "-lR", dir / "disk.img" + "@" + std::to_string(found[i].sector)});
    ASSERT_EQ(bySector.status, 0) << bySector.err;
    EXPECT_EQ(bySector.out, bySlot.out);
  }
}

TEST(DeepScan, FindsFilesystemsAtOddSectorsWhateverTheTableSays) {
  TempDir dir;
  qnx4img::Layout small, large;
  const auto a = buildTo("", ImagePlan().addFile("a", "A"), {}, &small);
  qnx4img::BuildOptions spare;
  spare.spareBlocks = 3000;
  const auto b = buildTo("", ImagePlan().addDirectory("d").addFile("d/b", std::string(9000, 'b')),
                         spare, &large);
  // Sector 8191 puts the root block on the scan's first 4 MiB boundary.
  std::vector<qnx4img::PartitionPlan> slots(3);
  slots[0].image = a;
  slots[0].firstSector = 1001;
  slots[1].image = b;
  slots[1].firstSector = 8191;
  // A table entry that lies about where a filesystem is.
  slots[2].entryOnly = true;
  slots[2].firstSector = 20000;
  slots[2].sectorCount = 100;
  const auto disk = qnx4img::buildDisk(slots);

  struct Case {
    const char *label;
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want; // sector, blocks at least
  } cases[] = {
      {"table kept", disk, {{1001, small.totalBlocks}, {8191, large.totalBlocks}}},
      {"table zeroed", zeroTable(disk), {{1001, small.totalBlocks}, {8191, large.totalBlocks}}},
      {"a partition image", a, {{0, small.totalBlocks}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    writeImage(dir / "image", c.bytes);
    const CliRun run = runCli({"scan", "--deep", dir / "image"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto found = finds(run.out);
    ASSERT_EQ(found.size(), c.want.size()) << run.out;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].sector, c.want[i].first);
      // The bitmap's bytes cover the blocks, the last byte partly.
      EXPECT_GE(found[i].blocks, c.want[i].second);
      EXPECT_LT(found[i].blocks, c.want[i].second + 8);
      EXPECT_EQ(found[i].confidence, "sure");
    }
  }
  writeImage(dir / "image", zeroTable(disk));
  const CliRun got = runCli({"cat", dir / "image@8191", "/d/b"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, std::string(9000, 'b'));
}

TEST(DeepScan, DataHoldingNoFilesystemGivesNoFind) {
  TempDir dir;
  std::vector<std::uint8_t> random(9u << 20);
  std::mt19937 generator(15);
  for (auto &byte : random)
    byte = static_cast<std::uint8_t>(generator());
  // Random data with the first bytes of a root block here and there.
  std::vector<std::uint8_t> almost = random;
  for (std::size_t at = 512; at + 512 <= almost.size(); at += 512 * 997) {
    almost[at] = '/';
    almost[at + 1] = 0;
  }
  for (const auto &[label, bytes] :
       {std::pair{"zeros", std::vector<std::uint8_t>(9u << 20, 0)}, std::pair{"random", random},
        std::pair{"random with slashes", almost}}) {
    SCOPED_TRACE(label);
    writeImage(dir / "image", bytes);
    const CliRun run = runCli({"scan", "--deep", dir / "image"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no QNX4 or QNX6 filesystem found"), std::string::npos) << run.err;
  }
}

// A root block whose other checks fail is still shown, with less trust.
TEST(DeepScan, SaysHowSureEachFindIs) {
  TempDir dir;
  qnx4img::Layout layout;
  auto image = buildTo("", ImagePlan().addFile("a", "A"), {}, &layout);
  const auto bitmapBlock = layout.entries.at(".bitmap").runs.at(0).first;
  std::fill_n(image.begin() + (bitmapBlock - 1) * 512, 512, 0);
  writeImage(dir / "image", image);
  CliRun run = runCli({"scan", "--deep", dir / "image"});
  ASSERT_EQ(finds(run.out).size(), 1u) << run.out;
  EXPECT_EQ(finds(run.out)[0].confidence, "likely");
  EXPECT_NE(run.out.find("root block, root directory agree"), std::string::npos) << run.out;

  const CliRun missing = runCli({"scan", "--deep", dir / "nothing-here"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

} // namespace
} // namespace clitest
