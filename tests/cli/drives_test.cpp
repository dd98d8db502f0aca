// Drives mapped with --drive: scan, partitions N:S, and reads kept inside
// a partition's window on the disk.
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace clitest {
namespace {

using qnx4img::ImagePlan;
using qnx4img::PartitionPlan;

// Maps disk images as drives 0 and 2 and checks scan, slot addressing and the limits of a
// partition's window. The fixture builds two filesystems once per test and places them on the
// disks: slots 0 to 2 of one, slot 3 of the other, plus a blank file without a table. Tests pass
// their command through drives(), which puts the two mappings in front of it and leaves drives 1
// and 3 free for a test to map itself or to find absent.
class MappedDisks : public ::testing::Test {
protected:
  void SetUp() override {
    first = buildTo("", ImagePlan().addFile("in-first", "first partition"), {}, &firstLayout);
    second = buildTo("", ImagePlan().addDirectory("d").addFile("d/in-second", "second"));
    // This slot holds a real QNX4 image under type 11, and scan is expected to list it without ":
    // QNX4".
    PartitionPlan fat{0x0B, second, 0};
    // The last number of a plan is the gap in sectors before the partition; the 5 here shifts only
    // the third slot.
    writeImage(dir / "disk0.img", qnx4img::buildDisk({PartitionPlan{77, first, 0}, fat,
                                                      PartitionPlan{79, second, 5}}));
    // Three empty plans come first so that the image lands in slot 3, the last of the table.
    writeImage(
        dir / "disk2.img",
        qnx4img::buildDisk({PartitionPlan{}, PartitionPlan{}, PartitionPlan{}, {78, first, 0}}));
    std::ofstream(dir.path() / "blank.img") << std::string(4096, '\0');
  }
  std::vector<std::string> drives(std::vector<std::string> rest) const {
    std::vector<std::string> args{"--drive", "0=" + (dir / "disk0.img"), "--drive",
                                  "2=" + (dir / "disk2.img")};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  TempDir dir;
  std::vector<std::uint8_t> first, second;
  qnx4img::Layout firstLayout;
};

TEST_F(MappedDisks, ScanListsEachPartitionWithItsPlace) {
  const CliRun run = runCli(drives({"scan"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Partitions follow one another from sector 63. With images of 100 and 40 sectors the second
  // would start at 163 and the third at 163 + 40 + 5 = 208.
  const std::uint32_t firstSectors = static_cast<std::uint32_t>(first.size() / 512);
  const std::uint32_t secondSectors = static_cast<std::uint32_t>(second.size() / 512);
  const std::uint32_t at1 = 63 + firstSectors;
  const std::uint32_t at2 = at1 + secondSectors + 5;
  auto line = [](int d, int s, int type, std::uint32_t at, std::uint32_t n, const char *what) {
    return std::to_string(d) + ":" + std::to_string(s) + " type " + std::to_string(type) +
           " first sector " + std::to_string(at) + ", " + std::to_string(n) + " sectors (" +
           std::to_string(512ull * n) + " bytes)" + what;
  };
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{line(0, 0, 77, 63, firstSectors, ": QNX4"),
                                                      line(0, 1, 11, at1, secondSectors, ""),
                                                      line(0, 2, 79, at2, secondSectors, ": QNX4"),
                                                      line(2, 3, 78, 63, firstSectors, ": QNX4")}));
}

TEST_F(MappedDisks, ScanSaysWhyANamedDriveCannotBeRead) {
  struct Case {
    std::string mapping;
    std::string message;
  };
  // Drive 1 is free in the fixture, so each case adds a failing drive to two working ones, whose
  // four partitions must still be printed.
  const std::vector<Case> cases{
      {"1=" + (dir / "missing.img"), "tarnwick-cli: drive 1: cannot open: " +
                                         testsupport::errorText(ERROR_FILE_NOT_FOUND) + "\n"},
      {"1=" + (dir / "blank.img"),
       "tarnwick-cli: drive 1: no partition table (the signature is wrong)\n"},
  };
  for (const Case &c : cases) {
    const CliRun run = runCli(drives({"--drive", c.mapping, "scan"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(lines(run.out).size(), 4u) << "the other drives are still listed";
  }
}

TEST_F(MappedDisks, PartitionsOpenBySlot) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;
  };
  // The two failing cases differ: drive 1 is not mapped at all, while drive 0 is mapped but its
  // slots end at 3.
  const std::vector<Case> cases{
      {{"ls", "-R", "0:2", "/d"}, 0, {"/d/in-second"}},
      {{"ls", "2:3", "/in-first"}, 0, {"/in-first"}},
      {{"cat", "0:0", "/in-first"}, 0, {"first partition"}},
      {{"cat", "0:2", "/d/in-second"}, 0, {"second"}},
      {{"ls", "1:0"}, 1, {}},
      {{"ls", "0:4"}, 1, {}},
  };
  for (const Case &c : cases) {
    const CliRun run = runCli(drives(c.args));
    EXPECT_EQ(run.status, c.status) << c.args[1] << ": " << run.err;
    EXPECT_EQ(lines(run.out), c.out) << c.args[1];
  }
  // Global options work after the command too.
  const CliRun after = runCli({"cat", "0:0", "/in-first", "--drive", "0=" + (dir / "disk0.img")});
  EXPECT_EQ(after.out, "first partition");

  const CliRun info = runCli(drives({"info", "0:2"}));
  EXPECT_EQ(info.status, 0) << info.err;
  // The count is the partition's own size in 512-byte blocks, without the gap before it or the
  // rest of the disk.
  EXPECT_NE(info.out.find("source blocks: " + std::to_string(second.size() / 512) + "\n"),
            std::string::npos)
      << info.out;
}

// A drive of zeros has no table: every slot of it says so, in the same
// words for every command that opens it.
TEST_F(MappedDisks, ASlotOfADriveWithoutATableSaysThereIsNone) {
  for (const char *command : {"ls", "cat", "get", "info"}) {
    SCOPED_TRACE(command);
    // The command gets the arguments it needs, a path for cat and get and a destination for get,
    // so that opening the slot is what fails and not the usage check.
    std::vector<std::string> args{"--drive", "3=" + (dir / "blank.img"), command, "3:0"};
    if (std::string(command) == "cat" || std::string(command) == "get")
      args.push_back("/f");
    if (std::string(command) == "get")
      args.push_back(dir / "out");
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tarnwick-cli: cannot open '3:0': drive 3 holds no partition table", 0),
              0u)
        << run.err;
  }
}

TEST_F(MappedDisks, ReadsStayInsideThePartitionWindow) {
  // A file of the first partition whose run reaches past its end, into the
  // bytes of the partition behind it on the disk.
  auto bent = first;
  // Blocks count from 1, so the last block plus one is the first block outside. In an image of 100
  // blocks that is block 101, which on the disk is the first sector of the partition behind, as
  // there is no gap.
  ASSERT_TRUE(
      qnx4img::damage::setRun(bent, firstLayout, "in-first", 0, firstLayout.totalBlocks + 1, 1));
  const auto marker = buildTo("", ImagePlan().addFile("m", std::string(2048, 'M')));
  writeImage(dir / "bent.img",
             qnx4img::buildDisk({PartitionPlan{77, bent, 0}, PartitionPlan{77, marker, 0}}));
  const CliRun run = runCli({"--drive", "0=" + (dir / "bent.img"), "cat", "0:0", "/in-first"});
  EXPECT_EQ(run.status, 1);
  // Neither a partial output nor a destination file may appear, since either could carry the
  // neighbour's bytes.
  EXPECT_EQ(run.out, "");
  const CliRun get =
      runCli({"--drive", "0=" + (dir / "bent.img"), "get", "0:0", "/in-first", dir / "out"});
  EXPECT_EQ(get.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

} // namespace
} // namespace clitest
