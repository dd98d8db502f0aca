// get on Windows: of a file's mode, Windows keeps only the owner's write bit,
// as the read-only attribute, and of a folder's none; times are set through
// SetFileTime.
#ifdef _WIN32
#include "support.h"

#include <gtest/gtest.h>

#include "platform/host_files.h"

namespace clitest {
namespace {

using qnx4img::ImagePlan;

struct ModeCase {
  const char *path;
  bool directory;
  std::uint16_t perm;
  bool readOnly;
};

TEST(GetOnWindows, OwnerWriteBitBecomesTheReadOnlyAttributeAndTimesAreKept) {
  const ModeCase cases[] = {
      {"plain", false, 0644, false},
      {"frozen", false, 0444, true},
      {"owner-only", false, 0600, false},
      // Only the owner's bit counts: the group's and others' are not kept.
      {"group-writable", false, 0464, true},
      {"program", false, 0755, false},
      {"setuid", false, 04555, true},
      {"open-dir", true, 0755, false},
      // The attribute would only stop the folder's removal.
      {"locked-dir", true, 0555, false},
  };
  ImagePlan plan;
  std::uint32_t time = 900000000;
  for (const ModeCase &c : cases) {
    if (c.directory)
      plan.addDirectory(c.path, c.perm);
    else
      plan.addFile(c.path, c.path, c.perm);
    plan.mtime(++time);
  }
  // A read-only folder is still filled.
  plan.addFile("locked-dir/inside", "inside").mtime(++time);
  TempDir dir;
  buildTo(dir / "modes.qfs", plan);
  const fs::path out = dir.path() / "out";
  const CliRun run = runCli({"get", "-r", dir / "modes.qfs", "/", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  time = 900000000;
  for (const ModeCase &c : cases) {
    const fs::path path = out / c.path;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.path;
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << c.path;
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory) << c.path;
    platform::HostEntry entry;
    ASSERT_FALSE(platform::statHost(path.string(), entry)) << c.path;
    ++time;
    EXPECT_EQ(entry.modifyTime, time) << c.path;
    EXPECT_EQ(entry.accessTime, time) << c.path;
    if (!c.directory) {
      EXPECT_EQ(readText(path), c.path);
    }
  }
  EXPECT_EQ(readText(out / "locked-dir" / "inside"), "inside");

  // With -f the read-only copies are replaced, as rename replaces them on POSIX.
  const CliRun again = runCli({"get", "-r", "-f", dir / "modes.qfs", "/", out.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readText(out / "frozen"), "frozen");
  EXPECT_NE(GetFileAttributesW((out / "frozen").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

} // namespace
} // namespace clitest
#endif
