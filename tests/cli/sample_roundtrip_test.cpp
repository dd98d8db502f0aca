// The bundled sample: a copy-out of the whole image, from the partition image
// or from its slot in the sample disk, gives back the staged tree the image
// was built from.
#include "platform/host_files.h"
#include "support.h"

#include <gtest/gtest.h>

namespace clitest {
namespace {

const fs::path kTree = SAMPLE_TREE;
const char *const kLongName =
    "photometer_run_1997-11-03_lamp_B_wavelength_response_and_drift_notes.txt";
const char *const kAccentedName = "Messdaten_M\xC3\xA4rz.dat";

struct SampleSource {
  const char *label;
  std::vector<std::string> drives; // --drive options
  std::string source;
};

void PrintTo(const SampleSource &source, std::ostream *os) { *os << source.label; }

class SampleRoundTrip : public ::testing::TestWithParam<SampleSource> {};

TEST_P(SampleRoundTrip, GetOfTheWholeImageGivesBackTheStagedTree) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  std::vector<std::string> args = GetParam().drives;
  args.insert(args.end(), {"get", "-r", GetParam().source, "/", out.string()});
  const CliRun run = runCli(args);
#ifdef _WIN32
  // Windows makes no symbolic links: the sample's one is reported, the rest
  // comes back with its bytes and times.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwick-cli: cannot make the link '" + (out / "etc" / "sysinit").string() +
                         "': symbolic links are not made on Windows\n");
  EXPECT_FALSE(fs::exists(out / "etc" / "sysinit"));
  expectSameTree(out, kTree, {"etc/sysinit"});
#else
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expectSameTree(out, kTree);
#endif
  // The hard link comes out as two files with the same bytes.
  ASSERT_TRUE(fs::is_regular_file(out / "usr/bin/calibrate"));
  EXPECT_EQ(readText(out / "usr/bin/calibrate"), readText(out / "usr/bin/calcheck"));
  EXPECT_EQ(readText(out / "home/operator/spectrum.raw"), qnx4img::patternBytes(6000));
  // The long and the accented name come back whole.
  for (const char *name : {kLongName, kAccentedName}) {
    SCOPED_TRACE(name);
    const fs::path got = out / "home/operator" / platform::hostPath(name);
    ASSERT_TRUE(fs::is_regular_file(got));
    EXPECT_EQ(readText(got), readText(kTree / "home/operator" / platform::hostPath(name)));
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SampleRoundTrip,
                         ::testing::Values(SampleSource{"PartitionImage", {}, SAMPLE_IMAGE},
                                           SampleSource{
                                               "DiskSlot0", {"--drive", "0=" SAMPLE_DISK}, "0:0"}),
                         testsupport::CaseName());

// What the staged tree holds, and what the image adds of its own.
TEST(SampleListing, ListsTheStagedTreeAndTheFilesystemFiles) {
  const CliRun run = runCli({"ls", "-lR", SAMPLE_IMAGE});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto listing = parseLongListing(run.out);
  std::set<std::string> want{"/.bitmap", "/.inodes", "/.longfilenames", "/.boot", "/.altboot"};
  for (const auto &[path, node] : snapshot(kTree)) {
    const std::string shown = "/" + path + (node.type == 'd' ? "/" : "");
    want.insert(shown);
    auto it = listing.find(shown);
    if (it == listing.end())
      continue;
#ifdef _WIN32
    // Wine shows the staged tree's link as the file it points at.
    if (it->second.mode[0] == 'l')
      continue;
#endif
    EXPECT_EQ(it->second.mode[0], node.type == 'f' ? '-' : node.type) << shown;
    if (node.type == 'f') {
      EXPECT_EQ(it->second.size, node.data.size()) << shown;
    } else if (node.type == 'l') {
      EXPECT_EQ(it->second.target, node.data) << shown;
    }
  }
  std::set<std::string> listed;
  for (const auto &entry : listing)
    listed.insert(entry.first);
  EXPECT_EQ(listed, want);
  EXPECT_EQ(listing.at("/usr/bin/calibrate").links, 2u);
}

} // namespace
} // namespace clitest
