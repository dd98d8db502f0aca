// scan and N:S over tables that Debian's sfdisk writes: logical partitions
// in an extended one, and a GPT disk, each with a real QNX4 partition in
// it; a chain that loops and a GPT that fails its CRC, patched by hand.
#include "support.h"

#include "sfdisk_peer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace clitest {
namespace {

using qnx4img::ImagePlan;

// A primary partition, the extended one, and four logical partitions:
// QNX4 (slot 4, holding the image), QNX6, Linux and QNX4 again (empty).
const char *const kDosScript = "label: dos\n"
                               "start=2048, size=2048, type=83\n"
                               "start=4096, type=5\n"
                               "size=2048, type=4d\n"
                               "size=1024, type=b1\n"
                               "size=1024, type=83\n"
                               "size=1024, type=4f\n";
// Neither type GUID names QNX4, so what scan says of entry 1 beyond its type can come only from
// the image that SetUp writes into it.
const std::string kGuidLinux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
const std::string kGuidBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// Reads a little-endian 32-bit field at a byte offset. The buffer starts zeroed, so bytes that a
// short read does not deliver count as 0.
std::uint32_t le32At(const std::string &path, std::uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::uint8_t b[4] = {};
  in.read(reinterpret_cast<char *>(b), 4);
  // The top byte is cast before its shift: as an int, a byte of 0x80 or more would be shifted into
  // the sign bit.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Patches bytes in place. The ASSERT leaves only this helper, so after a failed write the caller
// goes on with the test already marked as failed.
void writeAt(const std::string &path, std::uint64_t offset,
             const std::vector<std::uint8_t> &bytes) {
  // Opening with in and out together keeps the rest of the file; out alone would truncate the disk
  // image to nothing before the patch.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Each test gets two fresh disks, and the expected output is derived from what sfdisk lists of
// them, so the reader is held against a second implementation and not against positions written
// down here.
class SfdiskTables : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test sees disks that were never
    // made.
    if (!sfdisk::available())
      GTEST_SKIP() << "sfdisk runs on Linux only";
    std::string error;
    ASSERT_TRUE(sfdisk::writeTable(dos, 32768, kDosScript, error)) << error;
    ASSERT_TRUE(sfdisk::writeTable(gpt, 16384,
                                   "label: gpt\n"
                                   "start=2048, size=2048, type=" +
                                       kGuidBasicData + "\n" +
                                       "start=4096, size=1024, type=" + kGuidLinux + "\n",
                                   error))
        << error;
    ASSERT_TRUE(sfdisk::list(dos, dosListing, error)) << error;
    ASSERT_TRUE(sfdisk::list(gpt, gptListing, error)) << error;
    // The tests look partitions up by number and cut the list at a fixed length, so the counts are
    // settled first: one primary, one extended and four logical partitions, and two GPT entries.
    ASSERT_EQ(dosListing.partitions.size(), 6u);
    ASSERT_EQ(gptListing.partitions.size(), 2u);
    // The QNX4 partitions where sfdisk put partition 5 and GPT entry 1.
    writeAt(dos, start(dosListing, 5) * 512,
            buildTo("", ImagePlan().addFile("in-logical", "a logical partition")));
    writeAt(gpt, start(gptListing, 1) * 512,
            buildTo("", ImagePlan().addDirectory("d").addFile("d/on-gpt", "a GPT entry")));
  }

  // Looks up by sfdisk's partition number, not by place in the list: on the DOS disk number 5
  // comes third, since 3 and 4 are not used. ADD_FAILURE is used because an ASSERT cannot stand in
  // a function that returns a value.
  static std::uint64_t start(const sfdisk::Listing &listing, int number) {
    for (const sfdisk::Entry &e : listing.partitions)
      if (e.number == number)
        return e.start;
    ADD_FAILURE() << "no partition " << number;
    return 0;
  }

  // What scan prints of each partition sfdisk lists; what it holds as the
  // types (and for the GPT, the images written) make it.
  std::vector<std::string> expectedScan(int drive, const sfdisk::Listing &listing) const {
    std::vector<std::string> out;
    for (const sfdisk::Entry &e : listing.partitions) {
      const bool isGpt = listing.label == "gpt";
      // sfdisk gives DOS types in hexadecimal and scan prints them in decimal: "4d" becomes 77 and
      // "4f" becomes 79. A GPT type is a GUID and must not reach stoi, hence the 0.
      const int type = isGpt ? 0 : std::stoi(e.type, nullptr, 16);
      std::string what;
      if (isGpt)
        what = ", GPT" + std::string(e.number == 1 ? ": QNX4 (by its root block: sure)" : "");
      else if (type == 5)
        what = ": extended";
      else
        what = std::string(e.number > 4 ? ", logical" : "") + (type >= 77 && type <= 79 ? ": QNX4"
                                                               : type >= 177 && type <= 179
                                                                   ? ": QNX6, not readable yet"
                                                                   : "");
      // Slots count from 0 and sfdisk from 1. Partition 5, of type 4d and 2048 sectors, gives "0:4
      // type 77 first sector N, 2048 sectors (1048576 bytes), logical: QNX4", where N is the start
      // sfdisk chose.
      out.push_back(std::to_string(drive) + ":" + std::to_string(e.number - 1) + " type " +
                    (isGpt ? e.type : std::to_string(type)) + " first sector " +
                    std::to_string(e.start) + ", " + std::to_string(e.size) + " sectors (" +
                    std::to_string(e.size * 512) + " bytes)" + what);
    }
    return out;
  }

  // Puts both disks in front of the command. The numbers 0 and 1 must match the drive numbers
  // given to expectedScan and those in the N:S sources of the tests.
  std::vector<std::string> drives(std::vector<std::string> rest) const {
    std::vector<std::string> args{"--drive", "0=" + dos, "--drive", "1=" + gpt};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  // The directory must stay declared before the two paths: members are initialised in order of
  // declaration, and the paths are built from it.
  TempDir dir;
  std::string dos = dir / "dos.img";
  std::string gpt = dir / "gpt.img";
  sfdisk::Listing dosListing, gptListing;
};

TEST_F(SfdiskTables, ScanListsEveryPartitionWhereSfdiskHasIt) {
  const CliRun run = runCli(drives({"scan"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> want = expectedScan(0, dosListing);
  const std::vector<std::string> onGpt = expectedScan(1, gptListing);
  // Drive 0 comes before drive 1, and the whole output is compared, so an extra line or a changed
  // order fails too.
  want.insert(want.end(), onGpt.begin(), onGpt.end());
  EXPECT_EQ(lines(run.out), want);
}

TEST_F(SfdiskTables, LogicalPartitionsAndGptEntriesOpenBySlot) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The DOS disk fills slots 0 to 5 and the GPT disk 0 and 1, so 0:9 and 1:2 name nothing. Slot
  // 0:5 does exist but was never given a filesystem, so it opens and fails later, with another
  // message.
  const Case cases[] = {
      {{"cat", "0:4", "/in-logical"}, 0, "a logical partition", ""},
      {{"cat", "1:0", "/d/on-gpt"}, 0, "a GPT entry", ""},
      {{"ls", "-R", "1:0", "/d"}, 0, "/d/on-gpt\n", ""},
      {{"ls", "0:5"},
       1,
       "",
       "tarnwick-cli: '0:5' holds no QNX4 root directory and no QNX6 superblock\n"},
      {{"ls", "0:9"},
       1,
       "",
       "tarnwick-cli: cannot open '0:9': slot 9 of drive 0 holds no partition\n"},
      {{"ls", "1:2"},
       1,
       "",
       "tarnwick-cli: cannot open '1:2': slot 2 of drive 1 holds no partition\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    const CliRun run = runCli(drives(c.args));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // 2048 is the size given to sfdisk for GPT entry 1: the source is as long as its partition.
  const CliRun info = runCli(drives({"info", "1:0"}));
  EXPECT_NE(info.out.find("source blocks: 2048\n"), std::string::npos) << info.out;
}

TEST_F(SfdiskTables, ALoopingChainEndsTheScanWithItsReason) {
  // The second EBR's link (slot 1, first sector at byte 8 of it) points back
  // at the first EBR, the start of the extended partition.
  const std::uint64_t ext = start(dosListing, 2);
  // The table begins at byte 446 and an entry takes 16 bytes, so the second entry's first sector
  // lies at byte 470. Links count from the start of the extended partition, hence the added ext.
  const std::uint64_t second = ext + le32At(dos, ext * 512 + 446 + 16 + 8);
  // For the same reason a link of 0 does not mean sector 0 of the disk but ext + 0, the first EBR.
  writeAt(dos, second * 512 + 446 + 16 + 8, {0, 0, 0, 0});
  const CliRun run = runCli(drives({"scan"}));
  // The status is 1 although partitions are printed: the error ends the chain of drive 0 only, and
  // drive 1 is still listed after it.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwick-cli: drive 0: the chain of logical partitions loops back to the "
                     "EBR at sector " +
                         std::to_string(ext) + "; it is read up to there\n");
  std::vector<std::string> want = expectedScan(0, dosListing);
  want.resize(4); // 0:0, 0:1 and the two logical partitions before the loop
  const std::vector<std::string> onGpt = expectedScan(1, gptListing);
  want.insert(want.end(), onGpt.begin(), onGpt.end());
  EXPECT_EQ(lines(run.out), want);
  // What lies before the loop is still there.
  EXPECT_EQ(runCli(drives({"cat", "0:4", "/in-logical"})).out, "a logical partition");
}

TEST_F(SfdiskTables, AGptThatFailsItsCrcIsNotRead) {
  struct Case {
    const char *name;
    std::uint64_t offset; // of the byte changed
    std::string reason;
  };
  // The header lies in sector 1 and its disk GUID at byte 56; the entries begin in sector 2, with
  // an entry's first sector at byte 32. The second change leaves the header intact, so only the
  // separate CRC of the entries can catch it.
  const Case cases[] = {
      {"a byte of the disk GUID in the header", 512 + 56, "the GPT header fails its CRC32"},
      {"a byte of entry 0's first sector", 2 * 512 + 32, "the GPT's entries fail their CRC32"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Both cases use the same file name, so the copy must overwrite; it also undoes the change of
    // the case before.
    ASSERT_TRUE(fs::copy_file(gpt, dir / "bad.img", fs::copy_options::overwrite_existing));
    std::ifstream in(gpt, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(c.offset));
    const auto byte = static_cast<std::uint8_t>(in.get());
    // Flipping one bit of the byte read back is sure to change it, whatever value sfdisk wrote
    // there, while a fixed value could happen to be the same.
    writeAt(dir / "bad.img", c.offset, {static_cast<std::uint8_t>(byte ^ 0x01)});
    const CliRun run = runCli({"--drive", "1=" + (dir / "bad.img"), "scan"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The comparison stops at "0x" because the CRC values depend on the table sfdisk wrote.
    EXPECT_EQ(run.err.rfind("tarnwick-cli: drive 1: " + c.reason + " (stored 0x", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("); the GPT's partitions are not read\n"), std::string::npos) << run.err;
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
  }
}

} // namespace
} // namespace clitest
