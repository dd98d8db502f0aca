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
  // Exactly the read-only attribute added: nothing of the temporary file
  // the copy was written to (Wine takes its dot name for hidden) comes along.
  const DWORD plain = GetFileAttributesW((out / "plain").c_str());
  EXPECT_EQ(plain & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), 0u);
  for (const ModeCase &c : cases) {
    const fs::path path = out / c.path;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.path;
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << c.path;
    if (!c.directory) {
      EXPECT_EQ(attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}, plain) << c.path;
    }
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

// One file to a folder, as a user asks for it: the copy is read-only and
// nothing else.
TEST(GetOnWindows, ReadOnlyFileGetsOnlyTheReadOnlyAttribute) {
  ImagePlan plan;
  plan.addFile("ro.txt", "read only\n", 0444);
  plan.addFile("rw.txt", "read write\n", 0644);
  TempDir dir;
  buildTo(dir / "ro.qfs", plan);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  for (const char *name : {"/ro.txt", "/rw.txt"}) {
    const CliRun run = runCli({"get", dir / "ro.qfs", name, out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const DWORD readOnly = GetFileAttributesW((out / "ro.txt").c_str());
  const DWORD writable = GetFileAttributesW((out / "rw.txt").c_str());
  ASSERT_NE(readOnly, INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(writable, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(readOnly, writable | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(readOnly & FILE_ATTRIBUTE_HIDDEN, 0u);
}

} // namespace
} // namespace clitest
#endif
