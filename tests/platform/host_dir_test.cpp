// Folders held by handle: what they refuse to go through, what they make and
// where, and what a folder still held keeps from others. Run here and on
// Windows (under Wine, which makes no links: there the link cases skip).
#include "platform/host_dir.h"
#include "platform_test_support.h"

#include <set>

using namespace platform_test;

namespace {

using HostDirs = PlatformTest;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected content and not as an exception.
std::string readText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates whatever the file held. The stream is a temporary, so the file is flushed and closed
// by the end of the statement and can be read or replaced straight after.
void writeText(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Writes text into a new temporary of folder and returns its name.
std::string temporaryWith(const platform::HostDir &folder, const std::string &text) {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string name;
  // An error_code converts to false when there is no error, so EXPECT_FALSE means success here and
  // in the tests below. ASSERT macros cannot be used in a function that returns a value.
  EXPECT_FALSE(folder.createTemporary(file, name));
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  // Closed before the name is handed back, so that callers can place or remove the temporary with
  // no handle of their own still on it.
  EXPECT_TRUE(CloseHandle(file));
  return name;
}

TEST_F(HostDirs, OpenChildTakesOnlyAFolderItself) {
  std::filesystem::create_directory(dir_ / "folder");
  writeText(dir_ / "file", "x");
  platform::HostDir top;
  ASSERT_FALSE(platform::HostDir::open(dir_.string(), top));
  struct Case {
    const char *name;
    bool opens;
  };
  const Case cases[] = {{"folder", true}, {"file", false}, {"missing", false}};
  for (const Case &c : cases) {
    // A fresh object for each case, so that isOpen() cannot report a folder left from the case
    // before.
    platform::HostDir child;
    const std::error_code error = top.openChild(c.name, child);
    EXPECT_EQ(!error, c.opens) << c.name << ": " << error.message();
    EXPECT_EQ(child.isOpen(), c.opens) << c.name;
  }
  // The user's own folder must be a folder too.
  platform::HostDir notFolder;
  EXPECT_TRUE(platform::HostDir::open((dir_ / "file").string(), notFolder));
}

TEST_F(HostDirs, OpenChildRefusesALinkToAFolder) {
  POSIX_ONLY("Wine makes no symbolic links");
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  platform::HostDir top;
  ASSERT_FALSE(platform::HostDir::open(dir_.string(), top));
  platform::HostDir child;
  const std::error_code error = top.openChild("link", child);
  // The error for a link met where a folder is required depends on the system, so both usual codes
  // pass.
  EXPECT_TRUE(error == std::errc::not_a_directory ||
              error == std::errc::too_many_symbolic_link_levels)
      << error.message();
  EXPECT_FALSE(child.isOpen());
  platform::HostEntry entry;
  // statChild succeeds where openChild refused: it describes the link itself and does not follow
  // it to "real".
  ASSERT_FALSE(top.statChild("link", entry));
  EXPECT_EQ(entry.kind, platform::HostKind::Symlink);
  // The user's folder may be reached through one: the user named it.
  platform::HostDir named;
  EXPECT_FALSE(platform::HostDir::open((dir_ / "link").string(), named));
}

TEST_F(HostDirs, WritesGoToTheFolderHeldEvenAfterItsNameIsTaken) {
  std::filesystem::create_directory(dir_ / "a");
  platform::HostDir top;
  ASSERT_FALSE(platform::HostDir::open(dir_.string(), top));
  platform::HostDir a;
  ASSERT_FALSE(top.openChild("a", a));
  // The overload taking an error_code does not throw, so a refused rename comes back as a value
  // that each platform's branch below can judge.
  const std::error_code renamed = [&] {
    std::error_code error;
    std::filesystem::rename(dir_ / "a", dir_ / "b", error);
    return error;
  }();
#ifdef _WIN32
  // A folder held open cannot be renamed at all.
  EXPECT_TRUE(renamed);
  const std::filesystem::path held = dir_ / "a";
#else
  ASSERT_FALSE(renamed) << renamed.message();
  // A new folder takes the old name. Had the temporary been made or placed by path, "file" would
  // land in this one and not in "b".
  std::filesystem::create_directory(dir_ / "a");
  const std::filesystem::path held = dir_ / "b";
#endif
  const std::string temp = temporaryWith(a, "content");
  ASSERT_FALSE(a.place(temp, "file", false));
  EXPECT_EQ(readText(held / "file"), "content");
  // On Windows the rename was refused, so held is still "a" and there is no second folder to look
  // into.
  if (held != dir_ / "a") {
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / "file"));
  }
}

TEST_F(HostDirs, TemporariesAreShortAndUnique) {
  platform::HostDir top;
  ASSERT_FALSE(platform::HostDir::open(dir_.string(), top));
  std::set<std::string> names;
  // The temporaries stay in the folder, so each round has to find a name not yet taken there.
  for (int i = 0; i < 20; ++i) {
    const std::string name = temporaryWith(top, "t");
    EXPECT_LE(name.size(), 16u) << name;
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
    // insert() reports false in second when the set already holds the name, which is how a repeat
    // is caught.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // One taken already by another file is skipped, not opened.
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string next;
  ASSERT_FALSE(top.createTemporary(file, next));
  CloseHandle(file);
  EXPECT_EQ(names.count(next), 0u);
}

TEST_F(HostDirs, PlaceReplacesOnlyWhenAsked) {
  platform::HostDir top;
  ASSERT_FALSE(platform::HostDir::open(dir_.string(), top));
  writeText(dir_ / "there", "old");
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    const char *to;
    bool replace;
    bool placed;
    const char *after; // the content at `to` afterwards, or null for a folder
  };
  // The rows run in order on the same folder: the second needs the "there" that the first failed
  // to replace, with its old content intact. Each row places a temporary of its own holding "new".
  const Case cases[] = {
      {"there", false, false, "old"},
      {"there", true, true, "new"},
      {"fresh", false, true, "new"},
      {"folder", true, false, nullptr},
  };
  for (const Case &c : cases) {
    const std::string temp = temporaryWith(top, "new");
    const std::error_code error = top.place(temp, c.to, c.replace);
    EXPECT_EQ(!error, c.placed) << c.to << " " << c.replace << ": " << error.message();
    // Only the refused file must give file_exists. The code for placing over a folder is left
    // open; that row checks just that it fails and the folder survives.
    if (!c.placed && std::string(c.to) == "there") {
      EXPECT_EQ(error, std::errc::file_exists) << error.message();
    }
    // A failed place leaves the temporary under its own name, and removing it must work. After a
    // successful place that name is gone, so there is nothing to remove.
    if (error) {
      EXPECT_FALSE(top.remove(temp));
    }
    if (c.after != nullptr) {
      EXPECT_EQ(readText(dir_ / c.to), c.after) << c.to;
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(dir_ / c.to));
    }
  }
  // Nothing of ours is left.
  std::set<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir_))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"there", "fresh", "folder"}));
}

TEST_F(HostDirs, ModesAndTimesAreSetOnHandles) {
  platform::HostDir top;
  ASSERT_FALSE(platform::HostDir::open(dir_.string(), top));
  ASSERT_FALSE(top.makeChild("made"));
  EXPECT_EQ(top.makeChild("made"), std::errc::file_exists);
  platform::HostDir made;
  ASSERT_FALSE(top.openChild("made", made));
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string temp;
  ASSERT_FALSE(made.createTemporary(file, temp));
  // Access time comes first, then modification time: the 1100000000 given second is what
  // modifyTime must return below.
  EXPECT_FALSE(platform::setFileTimes(file, 1000000000, 1100000000));
  // Set through the handle while it is open for writing, so the file is already read-only when
  // place() gives it its final name.
  EXPECT_FALSE(platform::setFilePermissions(file, 0444));
  EXPECT_TRUE(CloseHandle(file));
  ASSERT_FALSE(made.place(temp, "file", false));
  // Done after place(), because adding an entry to a folder updates its modification time and
  // would overwrite the 950000000 checked below.
  EXPECT_FALSE(made.setTimes(900000000, 950000000));
  EXPECT_FALSE(made.setPermissions(0750));

  platform::HostEntry entry;
  ASSERT_FALSE(made.statChild("file", entry));
  EXPECT_EQ(entry.modifyTime, 1100000000);
  EXPECT_EQ(entry.perm & 0222, 0) << "the write bits stayed";
  ASSERT_FALSE(top.statChild("made", entry));
  EXPECT_EQ(entry.modifyTime, 950000000);
#ifndef _WIN32
  EXPECT_EQ(entry.perm, 0750);
#endif
  platform::HostEntry self;
  ASSERT_FALSE(made.stat(self));
  // entry now describes "made" as seen from its parent, so equal inode and device show that the
  // held handle and the name lead to the same folder.
  EXPECT_EQ(self.inode, entry.inode);
  EXPECT_EQ(self.device, entry.device);
  // Read-only again writable, so that the folder can be cleaned up.
  platform::setHostPermissions((dir_ / "made" / "file").string(), 0644);
}

} // namespace
