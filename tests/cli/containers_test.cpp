// Disk image containers written by the tools that write them in the field
// (ewfacquirestream, split, qemu-img): read as the raw disk they hold, their
// damage said, and info --source and --verify over them.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>

namespace clitest {
namespace {

using qnx4img::ImagePlan;
using qnx4img::PartitionPlan;

std::string quoted(const std::string &text) { return "'" + text + "'"; }

// A tool run through the shell, so that its stdin can be a file.
void shell(const std::string &command) {
  const CliRun run = runProgram("/bin/sh", {"-c", command});
  ASSERT_EQ(run.status, 0) << command << "\n" << run.out << run.err;
}

// Writes raw as an EWF set NAME.E01 ... in dir; returns the first file.
std::string writeEwf(const std::string &raw, const TempDir &dir, const std::string &name,
                     const std::string &options) {
  shell(std::string(EWFACQUIRESTREAM) + " -q " + options + " -t " + quoted(dir / name) + " < " +
        quoted(raw) + " > /dev/null");
  return dir / (name + ".E01");
}

std::string writeQemu(const std::string &raw, const TempDir &dir, const std::string &format,
                      const std::string &options = "") {
  const std::string out = dir / ("disk." + format);
  shell(std::string(QEMU_IMG) + " convert -f raw -O " + format + " " + options + " " + quoted(raw) +
        " " + quoted(out));
  return out;
}

std::string writeSplit(const std::string &raw, const TempDir &dir, const std::string &options,
                       const std::string &first) {
  shell(std::string(SPLIT) + " " + options + " " + quoted(raw) + " " + quoted(dir / "disk."));
  return dir / ("disk." + first);
}

std::vector<std::uint8_t> readBytes(const std::string &path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(qnx4img::readFile(path, bytes, &error)) << error;
  return bytes;
}

std::uint64_t le64(const std::vector<std::uint8_t> &bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

// The file offset of the chunk data of an EWF segment's "sectors" section.
std::size_t sectorsData(const std::vector<std::uint8_t> &segment) {
  // The file header is 13 bytes; each section starts with a 76-byte
  // descriptor: type (16 bytes), offset of the next section, size.
  std::size_t at = 13;
  for (int i = 0; i < 64 && at + 76 <= segment.size(); ++i) {
    const std::string type(reinterpret_cast<const char *>(segment.data() + at), 7);
    if (type == "sectors")
      return at + 76;
    const std::uint64_t next = le64(segment, at + 16);
    if (next <= at)
      break;
    at = static_cast<std::size_t>(next);
  }
  ADD_FAILURE() << "no sectors section";
  return 0;
}

void flipByte(const std::string &path, std::size_t at) {
  std::vector<std::uint8_t> bytes = readBytes(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x5A;
  writeImage(path, bytes);
}

std::string output(const std::vector<std::string> &args) {
  const CliRun run = runCli(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// The sample disk as raw bytes, the reference every container is read against.
const std::string kSampleDisk = SAMPLE_DISK;

struct Writer {
  const char *label;
  std::function<std::string(const std::string &raw, const TempDir &dir)> write;
  const char *format; // as info --source names it
  // qemu's VHD rounds the disk up to whole cylinders; the rest reads as zeros.
  bool padded = false;
};

void PrintTo(const Writer &writer, std::ostream *os) { *os << writer.label; }

class SampleInContainer : public ::testing::TestWithParam<Writer> {};

TEST_P(SampleInContainer, ListsAndCopiesAsTheRawDisk) {
  TempDir dir;
  const std::string container = GetParam().write(kSampleDisk, dir);
  const std::string asRaw = "0=" + kSampleDisk;
  const std::string asContainer = "0=" + container;

  EXPECT_EQ(output({"--drive", asContainer, "scan"}), output({"--drive", asRaw, "scan"}));
  // scan CONTAINER names each partition by a SOURCE that needs no --drive.
  const std::string scanned = output({"scan", container});
  const std::string sample = container + "@63 type 77 first sector 63";
  EXPECT_EQ(scanned.rfind(sample, 0), 0u) << scanned;
  EXPECT_EQ(output({"ls", "-lR", container + "@63"}),
            output({"--drive", asRaw, "ls", "-lR", "0:0"}));
  for (const char *slot : {"0:0", "0:1"}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(output({"--drive", asContainer, "ls", "-lR", slot}),
              output({"--drive", asRaw, "ls", "-lR", slot}));
    const fs::path fromContainer = dir.path() / (std::string("c") + slot[2]);
    const fs::path fromRaw = dir.path() / (std::string("r") + slot[2]);
    output({"--drive", asContainer, "get", "-r", slot, "/", fromContainer.string()});
    output({"--drive", asRaw, "get", "-r", slot, "/", fromRaw.string()});
    expectSameTree(fromContainer, fromRaw);
  }
  // The deep scan reads the whole media: the same finds at the same sectors.
  std::string deep = output({"scan", "--deep", container});
  for (std::size_t at; (at = deep.find(container)) != std::string::npos;)
    deep.replace(at, container.size(), "DISK");
  std::string rawDeep = output({"scan", "--deep", kSampleDisk});
  for (std::size_t at; (at = rawDeep.find(kSampleDisk)) != std::string::npos;)
    rawDeep.replace(at, kSampleDisk.size(), "DISK");
  EXPECT_EQ(deep, rawDeep);
  const std::string info = output({"info", "--source", container});
  EXPECT_NE(info.find(std::string("format: ") + GetParam().format + "\n"), std::string::npos)
      << info;
  const std::uint64_t rawSize = fs::file_size(kSampleDisk);
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info, size, std::regex("media size: (\\d+) bytes"))) << info;
  if (GetParam().padded)
    EXPECT_GE(std::stoull(size[1]), rawSize);
  else
    EXPECT_EQ(std::stoull(size[1]), rawSize);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SampleInContainer,
    ::testing::Values(Writer{"EwfCompressed",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeEwf(raw, dir, "case", "-c deflate:best");
                             },
                             "EWF (E01)"},
                      Writer{"EwfUncompressed",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeEwf(raw, dir, "case", "-c none");
                             },
                             "EWF (E01)"},
                      Writer{"SplitNumbered",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeSplit(raw, dir, "-b 16384 -d -a 3 --numeric-suffixes=1",
                                                 "001");
                             },
                             "split raw"},
                      Writer{"SplitLettered",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeSplit(raw, dir, "-b 20000", "aa");
                             },
                             "split raw"},
                      Writer{"Vmdk",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeQemu(raw, dir, "vmdk");
                             },
                             "VMDK"},
                      Writer{"Vhd",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeQemu(raw, dir, "vpc");
                             },
                             "VHD", true},
                      Writer{"VhdFixed",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeQemu(raw, dir, "vpc", "-o subformat=fixed");
                             },
                             "VHD", true},
                      Writer{"Vhdx",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeQemu(raw, dir, "vhdx");
                             },
                             "VHDX"},
                      Writer{"Qcow2",
                             [](const std::string &raw, const TempDir &dir) {
                               return writeQemu(raw, dir, "qcow2");
                             },
                             "QCOW2"}),
    testsupport::CaseName());

// A container may hold one partition as well as a whole disk, and a
// filesystem may be found at a sector of one.
TEST(PartitionInContainer, ReadsAsThePartitionImage) {
  TempDir dir;
  const std::string partition = writeEwf(SAMPLE_IMAGE, dir, "part", "-c deflate:fast");
  EXPECT_EQ(output({"ls", "-lR", partition}), output({"ls", "-lR", SAMPLE_IMAGE}));
  const std::string disk = writeEwf(kSampleDisk, dir, "disk", "-c deflate:fast");
  EXPECT_EQ(output({"ls", "-lR", disk + "@63"}), output({"ls", "-lR", kSampleDisk + "@63"}));
  // Renamed from its .E01, a one-segment set is still told by its signature.
  fs::rename(partition, dir / "evidence.img");
  EXPECT_EQ(output({"ls", "-lR", dir / "evidence.img"}), output({"ls", "-lR", SAMPLE_IMAGE}));
}

// A disk larger than one segment: a partition spans segment files of 1 MiB.
class SegmentedEwf : public ::testing::Test {
protected:
  void SetUp() override {
    // Noise does not compress, so the set needs several segments.
    const std::vector<std::uint8_t> first =
        buildTo("", ImagePlan()
                        .addDirectory("data")
                        .addFile("data/noise.bin", qnx4img::patternBytes(3u << 20, 7))
                        .addFile("data/notes.txt", std::string(200000, 'n')));
    const std::vector<std::uint8_t> second =
        buildTo("", ImagePlan().addFile("after", qnx4img::patternBytes(300000, 9)));
    writeImage(raw,
               qnx4img::buildDisk({PartitionPlan{77, first, 0}, PartitionPlan{78, second, 0}}));
    e01 = writeEwf(raw, dir, "big", "-c deflate:best -S 1MiB -d sha1");
  }
  std::string segment(int n) const { return dir / ("big.E0" + std::to_string(n)); }
  TempDir dir;
  std::string raw = dir / "big.img";
  std::string e01;
};

TEST_F(SegmentedEwf, APartitionSpanningSegmentsCopiesExactly) {
  ASSERT_TRUE(fs::exists(segment(4))) << "the set is expected to span four files at least";
  const std::string info = output({"info", "--source", e01});
  for (int n = 1; fs::exists(segment(n)); ++n)
    EXPECT_NE(info.find("segment: " + segment(n) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("stored SHA-1: "), std::string::npos) << info;
  for (const char *slot : {"0:0", "0:1"}) {
    SCOPED_TRACE(slot);
    const fs::path fromContainer = dir.path() / (std::string("c") + slot[2]);
    const fs::path fromRaw = dir.path() / (std::string("r") + slot[2]);
    output({"--drive", "0=" + e01, "get", "-r", slot, "/", fromContainer.string()});
    output({"--drive", "0=" + raw, "get", "-r", slot, "/", fromRaw.string()});
    expectSameTree(fromContainer, fromRaw);
  }
  EXPECT_EQ(readText(dir.path() / "c0" / "data" / "noise.bin"), qnx4img::patternBytes(3u << 20, 7));
}

// A set that lost a file, or has one cut short, is refused with the file's
// name before a byte is read: libewf would hand out the lost chunks as zeros.
TEST_F(SegmentedEwf, AMissingOrCutShortSegmentIsNamed) {
  int last = 1;
  while (fs::exists(segment(last + 1)))
    ++last;
  struct Case {
    const char *label;
    int segment;
    bool cut; // else removed
  };
  const Case cases[] = {
      {"MiddleMissing", 2, false},
      {"LastMissing", last, false},
      {"MiddleCutShort", 2, true},
      {"LastCutShort", last, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir copy;
    for (int n = 1; n <= last; ++n)
      fs::copy_file(segment(n), copy / ("big.E0" + std::to_string(n)));
    const std::string damaged = copy / ("big.E0" + std::to_string(c.segment));
    if (c.cut)
      fs::resize_file(damaged, fs::file_size(damaged) - 1000);
    else
      fs::remove(damaged);
    const std::string why =
        "segment file '" + damaged + "' is " + (c.cut ? "cut short" : "missing");
    const CliRun ls = runCli({"--drive", "0=" + (copy / "big.E01"), "ls", "-R", "0:0"});
    EXPECT_EQ(ls.status, 1);
    EXPECT_NE(ls.err.find(why), std::string::npos) << ls.err;
    EXPECT_EQ(ls.out, "");
    const CliRun verify = runCli({"info", "--verify", copy / "big.E01"});
    EXPECT_EQ(verify.status, 2);
    EXPECT_NE(verify.err.find(why), std::string::npos) << verify.err;
  }
}

// Split raw has no header: a set is told by its names, and a segment shorter
// than the first before the last, or one missing before later ones, is
// damage; a shorter last segment is the disk's end.
TEST(SplitRaw, AMissingOrCutShortSegmentIsNamed) {
  struct Case {
    const char *label;
    std::function<void(const TempDir &)> damage;
    std::string segment;
    const char *why;
  };
  const Case cases[] = {
      {"MiddleMissing", [](const TempDir &d) { fs::remove(d / "disk.003"); }, "disk.003",
       "is missing"},
      {"SecondMissing", [](const TempDir &d) { fs::remove(d / "disk.002"); }, "disk.002",
       "is missing"},
      {"MiddleCutShort", [](const TempDir &d) { fs::resize_file(d / "disk.002", 1000); },
       "disk.002", "is cut short"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string first =
        writeSplit(kSampleDisk, dir, "-b 16384 -d -a 3 --numeric-suffixes=1", "001");
    c.damage(dir);
    const CliRun run = runCli({"--drive", "0=" + first, "ls", "0:0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("segment file '" + (dir / c.segment) + "' " + c.why), std::string::npos)
        << run.err;
  }
}

// One changed byte inside a compressed chunk: every read of that chunk
// fails, never handing out zeros in its place, and --verify finds it.
TEST(DamagedEwf, AChangedByteInACompressedChunkIsAnError) {
  TempDir dir;
  const std::string e01 = writeEwf(kSampleDisk, dir, "case", "-c deflate:best");
  ASSERT_EQ(output({"info", "--verify", e01}).find("verified\n") != std::string::npos, true);
  // Past the deflate stream's two-byte header: the first chunk's data.
  flipByte(e01, sectorsData(readBytes(e01)) + 8);

  const CliRun ls = runCli({"--drive", "0=" + e01, "ls", "-R", "0:0"});
  EXPECT_EQ(ls.status, 1);
  EXPECT_NE(ls.err.find("'" + e01 + "' is damaged at byte 0"), std::string::npos) << ls.err;
  const CliRun verify = runCli({"info", "--verify", e01});
  EXPECT_EQ(verify.status, 1) << verify.err;
  EXPECT_EQ(verify.out, "mismatch at byte 0\n");
  EXPECT_NE(verify.err.find("fail their checksum"), std::string::npos) << verify.err;
}

// QCOW2's numbers are big-endian.
std::uint64_t be64(const std::vector<std::uint8_t> &bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i)
    value = value << 8 | bytes.at(at + i);
  return value;
}
void putBe(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value >>= 8)
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value);
}

// A QCOW2 file whose header or tables say what libqcow would trust, read
// past or misread (a data cluster past the end of a file cut short made it
// copy past its own buffer): refused, naming the file, before it reads.
TEST(DamagedQcow2, IsRefusedBeforeTheLibraryReadsIt) {
  TempDir dir;
  const std::string written = writeQemu(kSampleDisk, dir, "qcow2");
  const std::vector<std::uint8_t> pristine = readBytes(written);
  // qemu-img's layout: version 3, 64 KiB clusters, one L1 entry.
  ASSERT_EQ(be64(pristine, 0) >> 32, 0x514649fbu);
  ASSERT_EQ(be64(pristine, 16) & 0xffffffff, 16u);
  const std::size_t l1 = static_cast<std::size_t>(be64(pristine, 40));
  const std::size_t l2 = static_cast<std::size_t>(be64(pristine, l1) & 0x00fffffffffffe00);
  ASSERT_NE(l2, 0u);
  const std::uint64_t end = pristine.size();
  // The file's last data cluster, which ends the file: the disk's end lies
  // in it, 11,776 bytes in.
  std::uint64_t lastData = 0;
  for (std::size_t at = l2; at < l2 + 0x10000; at += 8)
    lastData = std::max(lastData, be64(pristine, at) & 0x00fffffffffffe00);
  ASSERT_EQ(lastData + 0x10000, end);
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char *label;
    std::function<void(Bytes &)> damage;
    const char *why; // empty: still read
  };
  const Case cases[] = {
      // What crashed libqcow: its copy of the disk's last bytes read past them.
      {"LastClusterCutShort", [&](Bytes &b) { b.resize(lastData + 4096); },
       "runs past its end (the file is cut short)"},
      {"DataClusterPastTheEnd",
       [&](Bytes &b) { putBe(b, l2 + 8, (1ull << 63) | (end + 0x10000), 8); }, "runs past its end"},
      {"DataClusterOffItsBound", [&](Bytes &b) { putBe(b, l2 + 8, be64(b, l2 + 8) + 512, 8); },
       "is not on a cluster's bound"},
      {"CompressedClusterPastTheEnd", [&](Bytes &b) { putBe(b, l2, (1ull << 62) | end, 8); },
       "a compressed cluster at byte"},
      {"L2TableOutside", [&](Bytes &b) { putBe(b, l1, (1ull << 63) | (end << 4), 8); },
       "names an L2 table"},
      {"HeaderCutShort", [](Bytes &b) { b.resize(60); }, "its header is cut short"},
      {"VersionFour", [](Bytes &b) { putBe(b, 4, 4, 4); }, "QCOW version 4"},
      {"VersionOne", [](Bytes &b) { putBe(b, 4, 1, 4); }, "QCOW version 1"},
      {"ClustersOf4MiB", [](Bytes &b) { putBe(b, 20, 22, 4); }, "a cluster size of 2^22"},
      {"ClustersOf256Bytes", [](Bytes &b) { putBe(b, 20, 8, 4); }, "a cluster size of 2^8"},
      {"DiskLargerThanItsL1Table", [](Bytes &b) { putBe(b, 24, 1ull << 40, 8); },
       "an L1 table of 1 entries for a disk of"},
      {"DiskOfAnExabyte", [](Bytes &b) { putBe(b, 24, 1ull << 60, 8); }, "a disk of"},
      {"L1TablePastTheEnd", [&](Bytes &b) { putBe(b, 40, end, 8); }, "lies outside it"},
      {"L1TableOffItsBound", [&](Bytes &b) { putBe(b, 40, l1 + 8, 8); }, "lies outside it"},
      {"RefcountTablePastTheEnd", [&](Bytes &b) { putBe(b, 56, end, 4); },
       "a reference count table"},
      {"SnapshotsBeyondQemusLimit", [](Bytes &b) { putBe(b, 60, 70000, 4); }, "70000 snapshots"},
      {"BackingNameOutside",
       [&](Bytes &b) {
         putBe(b, 8, end - 4, 8);
         putBe(b, 16, 100, 4);
       },
       "the backing file's name lies outside it"},
      {"EncryptionMethodUnknown", [](Bytes &b) { putBe(b, 32, 3, 4); }, "encryption method 3"},
      {"HeaderLengthOfVersionTwo", [](Bytes &b) { putBe(b, 100, 72, 4); }, "a header length of 72"},
      {"ReferenceCountsOf128Bits", [](Bytes &b) { putBe(b, 96, 7, 4); }, "reference counts"},
      {"ExternalDataFile", [](Bytes &b) { putBe(b, 72, 1u << 2, 8); }, "external data file"},
      {"Subclusters", [](Bytes &b) { putBe(b, 72, 1u << 4, 8); }, "extended L2 entries"},
      {"UnknownIncompatibleFeature", [](Bytes &b) { putBe(b, 72, 1u << 9, 8); },
       "features that are not known"},
      {"MarkedCorrupt", [](Bytes &b) { putBe(b, 72, 2, 8); }, "qemu marked it corrupt"},
      // Dirty: qemu's reference counts behind, the data as it is.
      {"MarkedDirty", [](Bytes &b) { putBe(b, 72, 1, 8); }, ""},
  };
  const std::string listed = output({"--drive", "0=" + kSampleDisk, "ls", "-R", "0:0"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = pristine;
    c.damage(bytes);
    const std::string damaged = dir / "damaged.qcow2";
    writeImage(damaged, bytes);
    const CliRun ls = runCli({"--drive", "0=" + damaged, "ls", "-R", "0:0"});
    if (*c.why == '\0') {
      EXPECT_EQ(ls.status, 0) << ls.err;
      EXPECT_EQ(ls.out, listed);
      continue;
    }
    EXPECT_EQ(ls.status, 1);
    EXPECT_EQ(ls.out, "");
    const std::size_t named = ls.err.find("cannot open '" + damaged + "': ");
    EXPECT_NE(named, std::string::npos) << ls.err;
    EXPECT_NE(ls.err.find(c.why, named), std::string::npos) << ls.err;
    const CliRun verify = runCli({"info", "--verify", damaged});
    EXPECT_EQ(verify.status, 2) << verify.out << verify.err;
  }
}

// What qemu-img writes in the field passes the checks: every version,
// cluster size and table layout it has reads as the raw disk; zstd, which
// libqcow cannot unpack, is refused by name.
TEST(Qcow2Variants, QemuImgsOwnFilesReadOrAreRefusedByName) {
  struct Case {
    const char *label;
    const char *options; // of qemu-img convert
    const char *why;     // empty: reads as the raw disk
  };
  const Case cases[] = {
      {"VersionTwo", "-o compat=0.10", ""},
      {"SmallestClusters", "-o cluster_size=512", ""},
      {"LargestClusters", "-o cluster_size=2M", ""},
      {"VersionTwoSmallClusters", "-o compat=0.10,cluster_size=4096", ""},
      {"Compressed", "-c", ""},
      {"LazyRefcounts", "-o lazy_refcounts=on", ""},
      {"OneBitRefcounts", "-o refcount_bits=1", ""},
      {"SixtyFourBitRefcounts", "-o refcount_bits=64", ""},
      {"MetadataPreallocated", "-o preallocation=metadata", ""},
      {"FullyPreallocated", "-o preallocation=full", ""},
      {"Zstd", "-c -o compression_type=zstd", "it is compressed with other than deflate"},
  };
  const std::string listed = output({"--drive", "0=" + kSampleDisk, "ls", "-lR", "0:0"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string file = writeQemu(kSampleDisk, dir, "qcow2", c.options);
    const CliRun ls = runCli({"--drive", "0=" + file, "ls", "-lR", "0:0"});
    if (*c.why == '\0') {
      EXPECT_EQ(ls.status, 0) << ls.err;
      EXPECT_EQ(ls.out, listed);
    } else {
      EXPECT_EQ(ls.status, 1);
      EXPECT_NE(ls.err.find("cannot open '" + file + "': " + c.why), std::string::npos) << ls.err;
    }
  }
  // A huge empty disk: its L1 table is all there is, and it opens.
  TempDir dir;
  const std::string empty = dir / "empty.qcow2";
  shell(std::string(QEMU_IMG) + " create -q -f qcow2 " + quoted(empty) + " 64T");
  EXPECT_NE(output({"info", "--source", empty}).find("media size: 70368744177664 bytes"),
            std::string::npos);
}

std::string digestOf(const char *tool, const std::string &path) {
  const CliRun run = runProgram(tool, {path});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.substr(0, run.out.find(' '));
}

// --verify's outcomes: the exit status says which, the output what it found.
TEST(Verify, EachOutcomeHasItsStatus) {
  TempDir dir;
  const std::string md5 = digestOf(MD5SUM, kSampleDisk);
  const std::string sha1 = digestOf(SHA1SUM, kSampleDisk);
  const std::string sha256 = digestOf(SHA256SUM, kSampleDisk);
  struct Case {
    const char *label;
    std::function<std::string()> make;
    int status;
    std::vector<std::string> lines; // of the output, in order
  };
  const Case cases[] = {
      {"CompressedAsWritten",
       [&] { return writeEwf(kSampleDisk, dir, "a", "-c deflate:best"); },
       0,
       {"MD5: " + md5 + " (matches)", "verified"}},
      {"UncompressedWithSha1",
       [&] { return writeEwf(kSampleDisk, dir, "b", "-c none -d sha1"); },
       0,
       {"MD5: " + md5 + " (matches)", "SHA-1: " + sha1 + " (matches)", "verified"}},
      {"UncompressedOneDataByteChanged",
       [&] {
         const std::string e01 = writeEwf(kSampleDisk, dir, "c", "-c none");
         // Sector 1 of the disk: a byte the chunk's checksum covers.
         flipByte(e01, sectorsData(readBytes(e01)) + 512 + 7);
         return e01;
       },
       1,
       {"mismatch at byte 0"}},
      {"SplitRawStoresNone",
       [&] { return writeSplit(kSampleDisk, dir, "-b 16384 -d -a 3 --numeric-suffixes=1", "001"); },
       3,
       {"bytes read: " + std::to_string(fs::file_size(kSampleDisk)), "MD5: " + md5,
        "SHA-256: " + sha256}},
      {"RawFileStoresNone", [&] { return kSampleDisk; }, 3, {"MD5: " + md5, "SHA-256: " + sha256}},
      {"Qcow2StoresNone",
       [&] { return writeQemu(kSampleDisk, dir, "qcow2"); },
       3,
       {"MD5: " + md5, "SHA-256: " + sha256}},
      {"NoSuchFile", [&] { return dir / "absent.E01"; }, 2, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string source = c.make();
    const CliRun run = runCli({"info", "--verify", source});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    std::size_t at = 0;
    for (const std::string &line : c.lines) {
      const std::size_t found = run.out.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << line << " in\n" << run.out;
      at = found == std::string::npos ? at : found + line.size();
    }
    EXPECT_EQ(run.err.empty(), c.status == 0) << run.err;
  }
}

// What --source tells of an EWF set: the case data the acquisition recorded.
TEST(SourceInfo, ShowsTheRecordedCaseData) {
  TempDir dir;
  const std::string e01 = writeEwf(kSampleDisk, dir, "case",
                                   "-c fast -C 2026-041 -e 'A. Examiner' -E 'HD 3' -D 'line "
                                   "controller' -N 'seized 3 March'");
  const std::string text = output({"info", "--source", e01});
  for (const char *line :
       {"format: EWF (E01)\n", "sector size: 512\n", "segments: 1\n", "case number: 2026-041\n",
        "examiner: A. Examiner\n", "evidence number: HD 3\n", "description: line controller\n",
        "notes: seized 3 March\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_NE(text.find("stored MD5: " + digestOf(MD5SUM, kSampleDisk) + "\n"), std::string::npos)
      << text;
  const std::string json = output({"info", "--source", "--json", e01});
  for (const char *field : {"\"format\": \"EWF (E01)\"", "\"case number\": \"2026-041\"",
                            "\"sha1\": null", "\"segments\": ["})
    EXPECT_NE(json.find(field), std::string::npos) << field << " in\n" << json;
  // A plain file is raw, and says so.
  EXPECT_NE(output({"info", "--source", kSampleDisk}).find("format: raw\n"), std::string::npos);
}

} // namespace
} // namespace clitest

namespace clitest {
namespace {

// What is asked of every file opened for reading must not block on a fifo
// that no one writes (a name chosen by mistake) or open a folder.
TEST(NotAFile, FifosAndFoldersAreNotTakenForContainers) {
  TempDir dir;
  const CliRun made = runProgram("/usr/bin/mkfifo", {dir / "pipe.E01"});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::string &path : {dir / "pipe.E01", dir.path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(runCli({"ls", path}).status, 1);
    EXPECT_EQ(runCli({"info", "--verify", path}).status, 2);
  }
}

} // namespace
} // namespace clitest
