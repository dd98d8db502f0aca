// ls: names, sizes, modes and times of every shape the builder makes.
#include "support.h"

#include <gtest/gtest.h>

#include <set>

namespace clitest {
namespace {

using qnx4img::BuildOptions;
using qnx4img::ImagePlan;

std::string name(char c, std::size_t length) { return std::string(length, c); }

// One line of the long listing. The defaults let an entry owned by 0/0 that is no link leave out
// its last three fields.
struct Expected {
  std::string mode;
  unsigned links;
  std::uint64_t size;
  std::string time;
  unsigned uid = 0, gid = 0;
  std::string target = {};
};

// Every shape: long names, hard links, symbolic links, empty files, many
// extents, chains of extent blocks, directories in several extents, the
// special mode bits, owners and the range of the time field.
ImagePlan allShapes() {
  ImagePlan plan;
  // mtime() and owner() apply to the entry added just before them. 0 here and 4294967295 below are
  // the two ends of an unsigned 32-bit time.
  plan.addFile("empty", "").mtime(0);
  plan.addFile("one", "1", 0600).owner(1000, 100).mtime(951782400); // 2000-02-29
  plan.addFile(name('s', 16), "sixteen", 0644).mtime(4294967295u);
  plan.addFile(name('L', 48), "a name of 48 bytes", 0640).mtime(1798508645);
  // 35857 bytes: 70 full blocks of 512 and 17 bytes in a 71st, so runs of one block give 71
  // extents.
  plan.addFile("big", qnx4img::patternBytes(70 * 512 + 17), 0755).mtime(1798508645);
  // Each special bit comes with and without the execute bit beneath it, since ls shows the first
  // as "s" or "t" and the second as "S" or "T".
  plan.addFile("suid", "x", 04755).mtime(1);
  plan.addFile("suid-noexec", "x", 04644).mtime(1);
  plan.addFile("sgid", "x", 02755).mtime(1);
  plan.addFile("sgid-noexec", "x", 02644).mtime(1);
  plan.addDirectory("tmp", 01777).mtime(2);
  plan.addDirectory("tmp-noexec", 01776).mtime(2);
  plan.addDirectory("many", 0750).mtime(3);
  for (int i = 0; i < 40; ++i)
    plan.addFile("many/f" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'm'))
        .mtime(3);
  plan.addDirectory("many/sub").mtime(3);
  // A second name for "one", so both paths must list 2 links and the same mode, size, owner and
  // time.
  plan.addHardLink("many/sub/hard", "one");
  plan.addSymlink("many/sub/link", "../../one").mtime(4);
  return plan;
}

// What ls must print for allShapes(), keyed by path, with a trailing slash on directories. A
// change to the plan needs the same change here. /many/ and /many/sub/ have no entry: the test
// checks them by name.
std::map<std::string, Expected> expectedListing() {
  const std::string t = "2026-12-29T01:44:05Z";
  std::map<std::string, Expected> e{
      {"/empty", {"-rw-r--r--", 1, 0, "1970-01-01T00:00:00Z"}},
      {"/one", {"-rw-------", 2, 1, "2000-02-29T00:00:00Z", 1000, 100}},
      {"/" + name('s', 16), {"-rw-r--r--", 1, 7, "2106-02-07T06:28:15Z"}},
      {"/" + name('L', 48), {"-rw-r-----", 1, 18, t}},
      {"/big", {"-rwxr-xr-x", 1, 70 * 512 + 17, t}},
      {"/suid", {"-rwsr-xr-x", 1, 1, "1970-01-01T00:00:01Z"}},
      {"/suid-noexec", {"-rwSr--r--", 1, 1, "1970-01-01T00:00:01Z"}},
      {"/sgid", {"-rwxr-sr-x", 1, 1, "1970-01-01T00:00:01Z"}},
      {"/sgid-noexec", {"-rw-r-Sr--", 1, 1, "1970-01-01T00:00:01Z"}},
      {"/tmp/", {"drwxrwxrwt", 2, 512, "1970-01-01T00:00:02Z"}},
      {"/tmp-noexec/", {"drwxrwxrwT", 2, 512, "1970-01-01T00:00:02Z"}},
      {"/many/sub/hard", {"-rw-------", 2, 1, "2000-02-29T00:00:00Z", 1000, 100}},
      {"/many/sub/link", {"lrwxrwxrwx", 1, 9, "1970-01-01T00:00:04Z", 0, 0, "../../one"}},
  };
  for (int i = 0; i < 40; ++i)
    e["/many/f" + std::to_string(i)] = {"-rw-r--r--", 1, static_cast<std::uint64_t>(i),
                                        "1970-01-01T00:00:03Z"};
  return e;
}

// A way to lay the same plan out on disk. The expected listing does not depend on it, so a
// difference between cases points at how extents are followed.
struct LayoutCase {
  const char *label;
  BuildOptions options;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.label; }

class LsAllShapes : public ::testing::TestWithParam<LayoutCase> {};

// Compares both ways: each expected entry must be listed with its exact fields, then whatever is
// left over must be a known system file.
TEST_P(LsAllShapes, LongRecursiveListingHoldsExactlyTheEntries) {
  TempDir dir;
  const std::string image = dir / "all.qfs";
  buildTo(image, allShapes(), GetParam().options);
  const CliRun run = runCli({"ls", "-lR", image});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto listing = parseLongListing(run.out);

  auto expected = expectedListing();
  std::size_t checked = 0;
  for (const auto &[path, want] : expected) {
    auto it = listing.find(path);
    // A missing path fails the test but does not end it, so the remaining entries are still
    // compared.
    if (it == listing.end()) {
      ADD_FAILURE() << "not listed: " << path;
      continue;
    }
    const LsLine &got = it->second;
    EXPECT_EQ(got.mode, want.mode) << path;
    EXPECT_EQ(got.links, want.links) << path;
    EXPECT_EQ(got.size, want.size) << path;
    EXPECT_EQ(got.time, want.time) << path;
    EXPECT_EQ(got.uid, want.uid) << path;
    EXPECT_EQ(got.gid, want.gid) << path;
    EXPECT_EQ(got.target, want.target) << path;
    ++checked;
  }
  EXPECT_EQ(checked, expected.size());
  // The directory /many holds its 40 files and sub; its size covers them.
  ASSERT_TRUE(listing.count("/many/"));
  EXPECT_EQ(listing.at("/many/").mode, "drwxr-x---");
  // One link from the root, one from its own "." and one from the ".." of sub. The 40 files add
  // none.
  EXPECT_EQ(listing.at("/many/").links, 3u);
  ASSERT_TRUE(listing.count("/many/sub/"));
  EXPECT_EQ(listing.at("/many/sub/").links, 2u);
  // Nothing else but the filesystem's own files: no ".", no "..".
  std::set<std::string> rest;
  for (const auto &[path, line] : listing)
    if (!expected.count(path) && path != "/many/" && path != "/many/sub/")
      rest.insert(path);
  // No /.longfilenames here: the longest name in the plan has 48 bytes, which still fits without
  // it.
  EXPECT_EQ(rest, (std::set<std::string>{"/.altboot", "/.bitmap", "/.boot", "/.inodes"}));
}

// The arguments are blocks per file run, extents per extent block and blocks per directory run,
// where 0 leaves a run whole. With (2, 3, 0) the 71 blocks of /big make 36 runs; the first needs
// no extent block, and the other 35 fill a chain of 12.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LsAllShapes,
    ::testing::Values(LayoutCase{"OneRunEach", layoutOptions(0, 60, 0)},
                      // 71 runs for /big: two extent blocks.
                      LayoutCase{"ManyExtents", layoutOptions(1, 60, 0)},
                      // 3 extents an extent block: long chains.
                      LayoutCase{"ExtentBlockChains", layoutOptions(2, 3, 0)},
                      // /many spreads over several directory extents.
                      LayoutCase{"MultiExtentDirectories", layoutOptions(0, 60, 1)},
                      LayoutCase{"DirectoriesInChains", layoutOptions(1, 2, 1)}),
    testsupport::CaseName());

TEST(Ls, ShortFormListsPathsAndMarksDirectories) {
  TempDir dir;
  const std::string image = dir / "t.qfs";
  ImagePlan plan;
  plan.addDirectory("d").addFile("d/x", "x").addDirectory("d/e").addFile("d/e/y", "y");
  plan.addFile("top", "t");
  buildTo(image, plan);

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> out;
  };
  // The output is compared in order: /d/e/ comes before /d/x although x was added first, and -R
  // puts a folder's contents right after it. A path may lack its leading slash or hold "." and
  // "..", and a file lists itself.
  const std::vector<Case> cases{
      {{"ls", image}, {"/.altboot", "/.bitmap", "/.boot", "/.inodes", "/d/", "/top"}},
      {{"ls", image, "/d"}, {"/d/e/", "/d/x"}},
      {{"ls", image, "d/"}, {"/d/e/", "/d/x"}},
      {{"ls", "-R", image, "/d"}, {"/d/e/", "/d/e/y", "/d/x"}},
      {{"ls", image, "/d/./e/../x"}, {"/d/x"}},
      {{"ls", image, "/top"}, {"/top"}},
  };
  for (const Case &c : cases) {
    const CliRun run = runCli(c.args);
    EXPECT_EQ(run.status, 0) << c.args.back() << run.err;
    EXPECT_EQ(lines(run.out), c.out) << c.args.back();
  }
}

TEST(Ls, ErrorsGoToStderrWithTheSystemText) {
  TempDir dir;
  const std::string image = dir / "t.qfs";
  buildTo(image, ImagePlan().addFile("f", "x"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // For /f/g the message names /f, the part of the path that is no directory, and not the whole
  // path asked for.
  const std::vector<Case> cases{
      {{"ls", dir / "missing.qfs"},
       "cannot open '" + (dir / "missing.qfs") +
           "': " + testsupport::errorText(ERROR_FILE_NOT_FOUND) + "\n"},
      {{"ls", image, "/nope"}, "'/nope': no such file or directory\n"},
      {{"ls", image, "/f/g"}, "'/f' is not a directory\n"},
  };
  for (const Case &c : cases) {
    const CliRun run = runCli(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The whole of stderr is compared, so a second message or a changed prefix fails too.
    EXPECT_EQ(run.err, "tarnwick-cli: " + c.message);
  }
  const CliRun usage = runCli({"ls"});
  // A missing argument is a usage error with status 2, apart from the 1 of a command that ran and
  // failed.
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("SOURCE"), std::string::npos) << usage.err;
}

} // namespace
} // namespace clitest
