// mount: real FUSE mounts in a temporary folder, walked like any folder and
// compared with what the image was built from; damage shows as EIO on the
// damaged entry alone; the mount ends cleanly by fusermount3 -u and signals.
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/waits/waits.h"

extern char **environ;

namespace clitest {
namespace {

using qnx4img::ImagePlan;

// The filesystem's own files, which no source folder holds.
const std::set<std::string> kSystemFiles{".bitmap", ".inodes", ".boot", ".altboot",
                                         ".longfilenames"};

bool fuseUsable() { return access("/dev/fuse", R_OK | W_OK) == 0; }

bool isMounted(const fs::path &point) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = fs::absolute(point).lexically_normal().string();
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, at;
    fields >> id >> parent >> device >> root >> at;
    if (at == want)
      return true;
  }
  return false;
}

int runTool(const std::vector<std::string> &args) {
  std::vector<std::string> all = args;
  std::vector<char *> argv;
  for (std::string &arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A source mounted on a folder of its own; unmounted at the end at the latest.
class Mounted {
public:
  explicit Mounted(const std::string &source, const std::vector<std::string> &options = {}) {
    fs::create_directory(m_point);
    std::vector<std::string> args{"mount"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source);
    args.push_back(m_point.string());
    const CliRun run = runCli(args);
    m_status = run.status;
    m_err = run.err;
  }
  ~Mounted() {
    if (isMounted(m_point))
      runTool({"fusermount3", "-u", "-z", m_point.string()});
  }
  bool ok() const { return m_status == 0 && isMounted(m_point); }
  const std::string &err() const { return m_err; }
  const fs::path &point() const { return m_point; }

private:
  TempDir m_dir{"tarnwick-mount-"};
  fs::path m_point = m_dir.path() / "mnt";
  int m_status = -1;
  std::string m_err;
};

#define REQUIRE_FUSE()                                                                             \
  if (!fuseUsable())                                                                               \
  GTEST_SKIP() << "no usable /dev/fuse here"

// The mount's tree without the filesystem's own files equals the folder's.
void expectSameAsFolder(const fs::path &mount, const fs::path &folder) {
  auto got = snapshot(mount);
  for (const std::string &name : kSystemFiles)
    got.erase(name);
  const auto want = snapshot(folder);
  ASSERT_FALSE(want.empty());
  std::set<std::string> gotNames, wantNames;
  for (const auto &entry : got)
    gotNames.insert(entry.first);
  for (const auto &entry : want)
    wantNames.insert(entry.first);
  EXPECT_EQ(gotNames, wantNames);
  for (const auto &[path, node] : want) {
    auto it = got.find(path);
    if (it == got.end())
      continue;
    EXPECT_EQ(it->second.type, node.type) << path;
    EXPECT_EQ(it->second.perm, node.perm) << path;
    EXPECT_EQ(it->second.mtime, node.mtime) << path;
    EXPECT_TRUE(it->second.data == node.data) << path << ": contents differ";
  }
}

struct stat lstatOf(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

// errno of opening and reading the whole file; 0 when it reads.
int readError(const fs::path &path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return errno;
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0)
      error = errno;
    if (got <= 0)
      break;
  }
  close(fd);
  return error;
}

TEST(Mount, TheSampleReadsAsTheFolderItWasBuiltFrom) {
  REQUIRE_FUSE();
  Mounted mount(SAMPLE_IMAGE);
  ASSERT_TRUE(mount.ok()) << mount.err();
  expectSameAsFolder(mount.point(), SAMPLE_TREE);
  // The hard link: one inode under two names.
  const struct stat a = lstatOf(mount.point() / "usr/bin/calcheck");
  const struct stat b = lstatOf(mount.point() / "usr/bin/calibrate");
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  // The filesystem's files, as files of their recorded sizes.
  for (const char *name : {".bitmap", ".inodes", ".boot", ".altboot"}) {
    const struct stat st = lstatOf(mount.point() / name);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(readText(mount.point() / name).size(), static_cast<std::size_t>(st.st_size)) << name;
  }
  EXPECT_GT(lstatOf(mount.point() / ".bitmap").st_size, 0);
  // Nothing can be changed.
  EXPECT_LT(open((mount.point() / "etc/motd").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_NE(mkdir((mount.point() / "new").c_str(), 0755), 0);
  EXPECT_EQ(runTool({"fusermount3", "-u", mount.point().string()}), 0);
  EXPECT_FALSE(isMounted(mount.point()));
}

#ifdef EWFACQUIRESTREAM
// The mount reads a container as the other commands do: an EWF set of the
// sample partition, compressed, shows the same folder.
TEST(Mount, AnEwfSetOfTheSampleReadsAsItsFolder) {
  REQUIRE_FUSE();
  TempDir dir;
  const std::string command = std::string(EWFACQUIRESTREAM) + " -q -c deflate:best -t '" +
                              (dir / "sample") + "' < '" SAMPLE_IMAGE "' > /dev/null";
  ASSERT_EQ(runProgram("/bin/sh", {"-c", command}).status, 0) << command;
  Mounted mount(dir / "sample.E01");
  ASSERT_TRUE(mount.ok()) << mount.err();
  expectSameAsFolder(mount.point(), SAMPLE_TREE);
  EXPECT_EQ(runTool({"fusermount3", "-u", mount.point().string()}), 0);
}
#endif

// A tree of the builder's own, with owners, many extents and chained extent
// blocks, mounted from a partition image and from its place on a disk whose
// table is gone.
TEST(Mount, ExtentChainsOwnersAndTimesMatchThePlan) {
  REQUIRE_FUSE();
  TempDir dir;
  const std::string big = qnx4img::patternBytes(300 * 512 + 77, 5);
  ImagePlan plan;
  plan.addDirectory("d", 0750).owner(1234, 56).mtime(1000000000);
  plan.addFile("d/big", big, 0640).owner(77, 88).mtime(1100000000);
  plan.addFile("d/empty", "").mtime(1200000000);
  plan.addHardLink("d/again", "d/big");
  plan.addSymlink("d/link", "big");
  plan.addFile("top", "top bytes\n", 0600).mtime(1300000000);
  const std::string longName = std::string(70, 'L') + ".txt";
  plan.addFile("d/" + longName, "long\n");
  // Runs of 2 blocks, 3 to an extent block: 150 runs in 50 chained blocks.
  const auto image = buildTo("", plan, layoutOptions(2, 3, 0));
  writeImage(dir / "fs.qfs", image);
  qnx4img::PartitionPlan slot;
  slot.image = image;
  slot.firstSector = 1001; // odd, and no table entry will say so
  auto disk = qnx4img::buildDisk({slot});
  std::fill(disk.begin(), disk.begin() + 512, 0);
  writeImage(dir / "disk.img", disk);

  for (const std::string &source : {dir / "fs.qfs", dir / "disk.img@1001"}) {
    SCOPED_TRACE(source);
    Mounted mount(source);
    ASSERT_TRUE(mount.ok()) << mount.err();
    const fs::path root = mount.point();
    EXPECT_EQ(readText(root / "d/big"), big);
    EXPECT_EQ(readText(root / "d/again"), big);
    EXPECT_EQ(readText(root / "d/empty"), "");
    EXPECT_EQ(fs::read_symlink(root / "d/link"), "big");
    EXPECT_EQ(readText(root / "d/link"), big);
    // Reads at any offset, across run boundaries, and the last byte alone.
    const int fd = open((root / "d/big").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (std::size_t offset : {big.size() - 1, std::size_t{1023}, std::size_t{511},
                               std::size_t{77777}, std::size_t{0}}) {
      char bytes[1500];
      const ssize_t got = pread(fd, bytes, sizeof bytes, static_cast<off_t>(offset));
      ASSERT_EQ(got, static_cast<ssize_t>(std::min(sizeof bytes, big.size() - offset)));
      EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), big.substr(offset, sizeof bytes))
          << offset;
    }
    close(fd);
    struct Want {
      const char *path;
      unsigned mode, uid, gid;
      std::int64_t mtime;
    };
    for (const Want &w : {Want{"d", S_IFDIR | 0750, 1234, 56, 1000000000},
                          Want{"d/big", S_IFREG | 0640, 77, 88, 1100000000},
                          Want{"d/empty", S_IFREG | 0644, 0, 0, 1200000000},
                          Want{"top", S_IFREG | 0600, 0, 0, 1300000000}}) {
      const struct stat st = lstatOf(root / w.path);
      EXPECT_EQ(st.st_mode, w.mode) << w.path;
      EXPECT_EQ(st.st_uid, w.uid) << w.path;
      EXPECT_EQ(st.st_gid, w.gid) << w.path;
      EXPECT_EQ(st.st_mtime, w.mtime) << w.path;
    }
    EXPECT_EQ(lstatOf(root / "d/big").st_ino, lstatOf(root / "d/again").st_ino);
    EXPECT_EQ(lstatOf(root / "d/big").st_nlink, 2u);
    EXPECT_EQ(lstatOf(root / "d").st_nlink, 2u);
    EXPECT_EQ(lstatOf(root / "d/big").st_size, static_cast<off_t>(big.size()));
    // A name past 48 bytes by its whole self, and the file of long names.
    EXPECT_EQ(readText(root / "d" / longName), "long\n");
    EXPECT_TRUE(S_ISREG(lstatOf(root / ".longfilenames").st_mode));
    EXPECT_EQ(readText(root / ".longfilenames").size(), 512u);
    // Access and status times as stored (the builder writes the modification time).
    EXPECT_EQ(lstatOf(root / "d/big").st_atime, 1100000000);
    EXPECT_EQ(lstatOf(root / "d/big").st_ctime, 1100000000);
  }
}

// A file of 58,000 extents: once opened, its block map is kept, so a read
// at its end does not walk the chain of extent blocks again. The chain is
// wiped from the image under the mount to show it.
TEST(Mount, AReadAtTheEndOfAFileOfManyExtentsUsesItsKeptBlockMap) {
  REQUIRE_FUSE();
  TempDir dir;
  constexpr std::size_t kExtents = 58000;
  const std::string data = qnx4img::patternBytes(kExtents * 512 - 100, 9);
  ImagePlan plan;
  plan.addFile("many", data);
  qnx4img::Layout layout;
  buildTo(dir / "fs.qfs", plan, layoutOptions(1, 60, 0), &layout);
  const qnx4img::Placement &many = layout.entries.at("many");
  ASSERT_EQ(many.runs.size(), kExtents);

  Mounted mount(dir / "fs.qfs");
  ASSERT_TRUE(mount.ok()) << mount.err();
  const int fd = open((mount.point() / "many").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, 0), 1);
  EXPECT_EQ(byte, data[0]);

  const int image = open((dir / "fs.qfs").c_str(), O_WRONLY);
  ASSERT_GE(image, 0);
  const std::vector<char> zeros(512, 0);
  for (std::uint32_t block : many.extentBlocks)
    ASSERT_EQ(pwrite(image, zeros.data(), zeros.size(), (off_t{block} - 1) * 512), 512);
  close(image);

  for (std::size_t offset : {data.size() - 1, data.size() / 2, std::size_t{300000}}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(pread(fd, &byte, 1, static_cast<off_t>(offset)), 1) << std::strerror(errno);
    EXPECT_EQ(byte, data[offset]);
  }
  close(fd);
}

// Entries under the names get -r gives them: stored bytes decoded to UTF-8,
// a sibling that comes to the same name with "~N", which no other entry
// keeps from being found.
TEST(Mount, EntriesShowTheirDisplayNames) {
  REQUIRE_FUSE();
  TempDir dir;
  const std::string cafeUtf8 = "caf\xC3\xA9";
  ImagePlan plan;
  plan.addFile("caf\xE9", "latin-1");
  plan.addFile(cafeUtf8, "utf-8");
  plan.addFile("x~2", "taken");
  plan.addFile("x", "first x");
  plan.addFile("y", "second x");
  plan.addFile(std::string(80, 'n') + ".txt", "long");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  patchName(image, layout, "y", "x");
  writeImage(dir / "t.qfs", image);

  Mounted mount(dir / "t.qfs");
  ASSERT_TRUE(mount.ok()) << mount.err();
  std::map<std::string, std::string> got;
  for (const auto &entry : fs::directory_iterator(mount.point())) {
    const std::string name = entry.path().filename().string();
    if (kSystemFiles.count(name) == 0)
      got[name] = readText(entry.path());
  }
  const std::map<std::string, std::string> want{
      {cafeUtf8, "latin-1"}, {cafeUtf8 + "~2", "utf-8"}, {"x", "first x"},
      {"x~2", "taken"},      {"x~3", "second x"},        {std::string(80, 'n') + ".txt", "long"}};
  EXPECT_EQ(got, want);
}

// Removed files as QNX4 removes them: recoverable ones in a folder and at
// the root, and one whose blocks a later file took, which is left out.
TEST(Mount, DeletedShowsRecoverableRemovedFilesUnderTheirFolders) {
  REQUIRE_FUSE();
  TempDir dir;
  ImagePlan plan;
  plan.addFile("kept.txt", "kept bytes").mtime(1600000000);
  plan.addDirectory("sub").mtime(1600000100);
  plan.addFile("sub/gone.txt", qnx4img::patternBytes(3 * 512 + 9, 7), 0640).mtime(1600000200);
  plan.addFile("twin", "first twin").mtime(1600000300);
  plan.addFile("reused.txt", "reused bytes").mtime(1600000400);
  plan.addFile("later.txt", "takes them").mtime(1600000500);
  qnx4img::Layout layout;
  auto image = testsupport::buildImage(plan, {}, &layout);
  std::string error;
  for (const char *path : {"sub/gone.txt", "twin", "reused.txt"})
    ASSERT_TRUE(qnx4img::removal::removeFile(image, layout, path, &error)) << error;
  ASSERT_TRUE(qnx4img::removal::reuseBlocks(image, layout, "reused.txt", "later.txt", &error))
      << error;
  writeImage(dir / "rm.qfs", image);
  const std::string source = dir / "rm.qfs";

  std::map<std::string, std::string> live;
  {
    Mounted plain(source);
    ASSERT_TRUE(plain.ok()) << plain.err();
    EXPECT_FALSE(fs::exists(plain.point() / ".deleted"));
    for (const auto &[path, node] : snapshot(plain.point()))
      live[path] = node.data;
  }
  Mounted mount(source, {"--deleted"});
  ASSERT_TRUE(mount.ok()) << mount.err();
  std::map<std::string, std::string> got;
  for (const auto &[path, node] : snapshot(mount.point()))
    if (path.rfind(".deleted", 0) != 0)
      got[path] = node.data;
  EXPECT_EQ(got, live);

  std::set<std::string> names;
  for (const auto &entry : fs::recursive_directory_iterator(mount.point() / ".deleted"))
    names.insert(fs::relative(entry.path(), mount.point() / ".deleted").string());
  EXPECT_EQ(names, (std::set<std::string>{"sub", "sub/gone.txt", "twin"}));
  const fs::path gone = mount.point() / ".deleted" / "sub" / "gone.txt";
  EXPECT_EQ(readText(gone), qnx4img::patternBytes(3 * 512 + 9, 7));
  EXPECT_EQ(readText(mount.point() / ".deleted" / "twin"), "first twin");
  const struct stat st = lstatOf(gone);
  EXPECT_EQ(st.st_size, 3 * 512 + 9);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1600000200);
  EXPECT_EQ(open((mount.point() / ".deleted" / "twin").c_str(), O_WRONLY), -1);
}

TEST(Mount, DamageIsAnErrorOfTheDamagedEntryOnly) {
  REQUIRE_FUSE();
  TempDir dir;
  ImagePlan plan;
  plan.addFile("a-good", "good\n");
  plan.addFile("chain", qnx4img::patternBytes(40 * 512, 2));
  plan.addFile("late", qnx4img::patternBytes(40 * 512, 4));
  plan.addFile("outside", qnx4img::patternBytes(4 * 512, 3));
  plan.addFile("badmode", "mode\n");
  plan.addDirectory("lost").addFile("lost/inside", "x");
  plan.addDirectory("kept").addFile("kept/inside", "kept\n");
  qnx4img::BuildOptions options;
  options.runBlocks["chain"] = 4;
  options.runBlocks["late"] = 4;
  qnx4img::Layout layout;
  auto image = buildTo("", plan, options, &layout);
  ASSERT_TRUE(qnx4img::damage::breakExtentSignature(image, layout, "chain"));
  ASSERT_TRUE(qnx4img::damage::breakExtentSignature(image, layout, "late"));
  ASSERT_TRUE(qnx4img::damage::setRun(image, layout, "outside", 0, 0x7FFFFF00, 4));
  ASSERT_TRUE(qnx4img::damage::setMode(image, layout, "badmode", 0x0000 | 0644));
  ASSERT_TRUE(qnx4img::damage::setRun(image, layout, "lost", 0, 0x7FFFFF00, 1));
  writeImage(dir / "bad.qfs", image);

  Mounted mount(dir / "bad.qfs");
  ASSERT_TRUE(mount.ok()) << mount.err();
  const fs::path root = mount.point();
  EXPECT_EQ(readError(root / "chain"), EIO);
  EXPECT_EQ(readError(root / "outside"), EIO);
  struct stat st {};
  EXPECT_NE(lstat((root / "badmode").c_str(), &st), 0);
  EXPECT_EQ(errno, EIO);
  std::error_code ec;
  fs::directory_iterator lost(root / "lost", ec);
  EXPECT_EQ(ec.value(), EIO);
  // Everything else reads as built, twice (from the caches the second time).
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(readText(root / "a-good"), "good\n");
    EXPECT_EQ(readText(root / "kept/inside"), "kept\n");
  }
  // Sound files have been opened: the kernel may now open files without
  // asking, and the damage shows at the first read.
  EXPECT_EQ(readError(root / "late"), EIO);
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(root))
    names.insert(entry.path().filename().string());
  EXPECT_TRUE(names.count("chain") && names.count("lost") && names.count("kept"));
}

// The shared-run image of WalkBounds: "d" holds 7000 subdirectories whose
// data are tails of d's own run. Listed through the mount, d keeps its
// blocks for the mount's life and each subdirectory that shares them gives
// EIO, so a client's walk ends after d's children; one that followed the
// shared blocks would list most of d again below every subdirectory.
TEST(Mount, DirectoriesSharingBlocksGiveEIOAndTheWalkEndsAfterTheirParent) {
  REQUIRE_FUSE();
  TempDir dir;
  constexpr int kSubs = 7000;
  auto sub = [](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "d/s%04d", i);
    return std::string(name);
  };
  ImagePlan plan;
  plan.addDirectory("d");
  for (int i = 0; i < kSubs; ++i)
    plan.addDirectory(sub(i));
  plan.addDirectory("sound").addFile("sound/f", "sound\n");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  const auto [dFirst, dCount] = layout.entries.at("d").runs.at(0);
  for (int i = 0; i < kSubs; ++i) {
    const std::uint32_t skip = 1 + static_cast<std::uint32_t>(i) / 8;
    ASSERT_TRUE(qnx4img::damage::setRun(image, layout, sub(i), 0, dFirst + skip, dCount - skip));
  }
  writeImage(dir / "shared.qfs", image);
  Mounted mount(dir / "shared.qfs");
  ASSERT_TRUE(mount.ok()) << mount.err();

  // A walk of its own, to go on past directories that fail, and to stop
  // once it has met more entries than the sound walk holds.
  const std::size_t kMostEntries = kSubs + 100;
  std::size_t entries = 0;
  std::set<std::string> listed;
  std::map<std::string, int> failed;
  std::vector<fs::path> pending{mount.point()};
  while (!pending.empty() && entries <= kMostEntries) {
    const fs::path at = pending.back();
    pending.pop_back();
    const std::string name = at.lexically_relative(mount.point()).generic_string();
    std::error_code ec;
    fs::directory_iterator it(at, ec);
    for (; !ec && it != fs::directory_iterator() && entries <= kMostEntries; it.increment(ec)) {
      ++entries;
      // The kernel refuses a directory met again inside itself (ELOOP).
      std::error_code statError;
      if (it->symlink_status(statError).type() == fs::file_type::directory)
        pending.push_back(it->path());
      else if (statError)
        failed[it->path().lexically_relative(mount.point()).generic_string()] = statError.value();
    }
    if (ec)
      failed[name] = ec.value();
    else
      listed.insert(name);
  }
  ASSERT_LE(entries, kMostEntries) << "the walk went on below d's subdirectories";
  EXPECT_EQ(listed, (std::set<std::string>{".", "d", "sound"}));
  EXPECT_EQ(failed.size(), std::size_t{kSubs});
  for (const auto &[name, error] : failed)
    EXPECT_EQ(error, EIO) << name;
  EXPECT_EQ(readText(mount.point() / "sound/f"), "sound\n");
  // d's listing has left the mount's cache behind 7000 others: read again,
  // its own claim stands.
  std::size_t again = 0;
  for (auto it = fs::directory_iterator(mount.point() / "d"); it != fs::directory_iterator(); ++it)
    ++again;
  EXPECT_EQ(again, std::size_t{kSubs});
}

// fusermount3 -u, SIGINT and SIGTERM each end a foreground mount: the
// process exits 0 and the folder is no longer a mount point.
TEST(Mount, EndsCleanlyByUnmountAndBySignals) {
  REQUIRE_FUSE();
  for (int how : {0, SIGINT, SIGTERM}) {
    SCOPED_TRACE(how);
    TempDir dir;
    const fs::path point = dir.path() / "mnt";
    fs::create_directory(point);
    std::vector<std::string> all{TARNWICK_CLI, "mount", "-f", SAMPLE_IMAGE, point.string()};
    std::vector<char *> argv;
    for (std::string &arg : all)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TARNWICK_CLI, nullptr, nullptr, argv.data(), environ), 0);
    // Until the mount table has it, or the program has ended without it.
    const bool mounted = testwaits::waitForMountTable([&] { return isMounted(point); }, pid);
    if (!mounted) {
      kill(pid, SIGKILL);
    } else {
      EXPECT_EQ(readText(point / "etc/motd"), readText(fs::path(SAMPLE_TREE) / "etc/motd"));
      if (how == 0)
        EXPECT_EQ(runTool({"fusermount3", "-u", point.string()}), 0);
      else
        kill(pid, how);
    }
    std::optional<int> status = testwaits::waitForExit(pid);
    if (!status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(mounted) << "the program did not mount";
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(isMounted(point));
  }
}

// A mount program run as a process of its own, from folder cwd, with extra
// environment; killed and reaped at the end should the test end first.
class MountProcess {
public:
  MountProcess(const std::string &program, const std::vector<std::string> &args,
               const fs::path &cwd, const std::vector<std::string> &extraEnv = {},
               int stopFd = -1) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
      if (std::string(*entry).rfind("TARNWICK_TEST_", 0) != 0)
        env.emplace_back(*entry);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (stopFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, stopFd, 3);
    std::vector<char *> argv = pointers(all);
    std::vector<char *> envp = pointers(env);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~MountProcess() { reap(); }
  MountProcess(const MountProcess &) = delete;
  MountProcess &operator=(const MountProcess &) = delete;

  pid_t pid() const { return m_pid; }
  // Its status once it has ended; none at the limit.
  std::optional<int> waitForExit() {
    const std::optional<int> status = testwaits::waitForExit(m_pid);
    if (status)
      m_pid = -1;
    return status;
  }
  void reap() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
  }

private:
  static std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    for (std::string &text : texts)
      out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }
  pid_t m_pid = -1;
};

// The process whose command line is exactly args (a daemon that the
// program's first process left running); 0 when there is none.
pid_t processWithArguments(const std::vector<std::string> &args) {
  std::string want;
  for (const std::string &arg : args)
    want += arg + '\0';
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line == want)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// A mount point given relative to the program's folder, in the foreground
// and as a daemon (which leaves its folder for /): every signal that ends
// the mount leaves nothing mounted, and the program exits 0.
TEST(Mount, EverySignalLeavesNothingMountedOnARelativeMountPoint) {
  REQUIRE_FUSE();
  struct Case {
    bool foreground;
    int signal;
  };
  for (const Case c : {Case{true, SIGINT}, Case{true, SIGTERM}, Case{true, SIGHUP},
                       Case{false, SIGINT}, Case{false, SIGTERM}, Case{false, SIGHUP}}) {
    SCOPED_TRACE(std::string(c.foreground ? "foreground, " : "daemon, ") + strsignal(c.signal));
    TempDir dir;
    const fs::path point = dir.path() / "mnt";
    fs::create_directory(point);
    std::vector<std::string> args{"mount"};
    if (c.foreground)
      args.push_back("-f");
    args.insert(args.end(), {SAMPLE_IMAGE, "mnt"});
    MountProcess started(TARNWICK_CLI, args, dir.path());
    ASSERT_GT(started.pid(), 0);
    pid_t server = started.pid();
    if (!c.foreground) {
      // The first process ends once the daemon serves.
      const std::optional<int> status = started.waitForExit();
      ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
      std::vector<std::string> daemonArgs{TARNWICK_CLI};
      daemonArgs.insert(daemonArgs.end(), args.begin(), args.end());
      server = processWithArguments(daemonArgs);
      ASSERT_GT(server, 0) << "no daemon left serving";
    }
    const bool mounted = testwaits::waitForMountTable([&] { return isMounted(point); }, server);
    if (!mounted && !c.foreground)
      kill(server, SIGKILL);
    ASSERT_TRUE(mounted) << "the program did not mount";
    EXPECT_EQ(readText(point / "etc/motd"), readText(fs::path(SAMPLE_TREE) / "etc/motd"));
    ASSERT_EQ(kill(server, c.signal), 0);
    if (c.foreground) {
      const std::optional<int> status = started.waitForExit();
      ASSERT_TRUE(status) << "the program did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    } else {
      EXPECT_TRUE(testwaits::waitUntilGone(server)) << "the daemon did not end";
    }
    EXPECT_FALSE(isMounted(point));
    if (isMounted(point))
      runTool({"fusermount3", "-u", "-z", point.string()});
  }
}

#ifdef TARNWICK_CLI_TEST
// While one thread of the mount is held inside the load of a big directory
// (the test build stops it there and tells so on a pipe), the others answer
// every other request: stat, a file's bytes, a link, a directory never
// listed before and a listed one; the big listing has not come back meanwhile.
TEST(Mount, OtherRequestsAreAnsweredWhileABigDirectoryLoads) {
  REQUIRE_FUSE();
  TempDir dir;
  ImagePlan plan;
  plan.addDirectory("big");
  for (int i = 0; i < 3000; ++i)
    plan.addFile("big/entry-with-a-long-name-" + std::to_string(i), "");
  const std::string data = qnx4img::patternBytes(300 * 1024 + 5, 3);
  plan.addFile("f", data);
  plan.addSymlink("link", "f");
  plan.addDirectory("small").addFile("small/inside", "inside\n");
  buildTo(dir / "fs.qfs", plan);
  fs::create_directory(dir / "mnt");
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  MountProcess server(TARNWICK_CLI_TEST, {"mount", "-f", "fs.qfs", "mnt"}, dir.path(),
                      {"TARNWICK_TEST_STOP_AT_POINT=listing big", "TARNWICK_TEST_STOP_FD=3"},
                      pipeFds[1]);
  close(pipeFds[1]);
  const fs::path point = dir / "mnt";
  ASSERT_TRUE(testwaits::waitForMountTable([&] { return isMounted(point); }, server.pid()));

  std::atomic<bool> bigListed{false};
  std::thread big([&] {
    DIR *listing = opendir((point / "big").c_str());
    if (listing != nullptr)
      closedir(listing);
    bigListed = true;
  });
  char byte = 0;
  const bool stopped = testwaits::waitReadable(pipeFds[0]) && read(pipeFds[0], &byte, 1) == 1;
  // Asked from a thread of their own: should they wait for the held load,
  // the limit turns the hang into a failure, and taking the mount away
  // ends them.
  struct Answers {
    off_t size = -1;
    std::string data, link, inside;
    std::size_t rootEntries = 0;
  };
  std::future<Answers> others;
  if (stopped)
    others = std::async(std::launch::async, [&] {
      Answers got;
      struct stat st {};
      if (lstat((point / "f").c_str(), &st) == 0)
        got.size = st.st_size;
      got.data = readText(point / "f");
      std::error_code ec;
      got.link = fs::read_symlink(point / "link", ec).string();
      got.inside = readText(point / "small/inside");
      for (auto it = fs::directory_iterator(point, ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        ++got.rootEntries;
      return got;
    });
  const bool answered = stopped && others.wait_for(testwaits::kLimit) == std::future_status::ready;
  const bool bigHeld = !bigListed;
  // The held thread never goes on: the mount is taken away under it, which
  // ends the blocked listing too.
  runTool({"fusermount3", "-u", "-z", point.string()});
  server.reap();
  big.join();
  close(pipeFds[0]);
  ASSERT_TRUE(stopped) << "the mount never reached the big directory's load";
  ASSERT_TRUE(answered) << "the other requests waited for the big directory's load";
  const Answers got = others.get();
  EXPECT_EQ(got.size, static_cast<off_t>(data.size()));
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.link, "f");
  EXPECT_EQ(got.inside, "inside\n");
  EXPECT_GE(got.rootEntries, 4u);
  EXPECT_TRUE(bigHeld) << "the big directory's load was not held";
}

// A folder looked up is answered first and read ahead after, with the
// folder after it: held inside the load of "big", which no one asked to
// list, the mount has answered the lookup of "a" that led there, and
// serves a's own listing and files meanwhile.
TEST(Mount, AFolderAndTheNextAreReadAheadAfterTheLookupIsAnswered) {
  REQUIRE_FUSE();
  TempDir dir;
  ImagePlan plan;
  plan.addDirectory("a").addFile("a/inside", "inside\n");
  plan.addDirectory("big");
  for (int i = 0; i < 3000; ++i)
    plan.addFile("big/entry-with-a-long-name-" + std::to_string(i), "");
  buildTo(dir / "fs.qfs", plan);
  fs::create_directory(dir / "mnt");
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  MountProcess server(TARNWICK_CLI_TEST, {"mount", "-f", "fs.qfs", "mnt"}, dir.path(),
                      {"TARNWICK_TEST_STOP_AT_POINT=listing big", "TARNWICK_TEST_STOP_FD=3"},
                      pipeFds[1]);
  close(pipeFds[1]);
  const fs::path point = dir / "mnt";
  ASSERT_TRUE(testwaits::waitForMountTable([&] { return isMounted(point); }, server.pid()));

  struct stat st {};
  const bool lookedUp = lstat((point / "a").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  char byte = 0;
  const bool stopped = testwaits::waitReadable(pipeFds[0]) && read(pipeFds[0], &byte, 1) == 1;
  std::future<std::pair<std::size_t, std::string>> inside;
  if (stopped)
    inside = std::async(std::launch::async, [&] {
      std::size_t entries = 0;
      std::error_code ec;
      for (auto it = fs::directory_iterator(point / "a", ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        ++entries;
      return std::make_pair(entries, readText(point / "a/inside"));
    });
  const bool answered = stopped && inside.wait_for(testwaits::kLimit) == std::future_status::ready;
  runTool({"fusermount3", "-u", "-z", point.string()});
  server.reap();
  close(pipeFds[0]);
  EXPECT_TRUE(lookedUp);
  ASSERT_TRUE(stopped) << "the folder after the one looked up was not read ahead";
  ASSERT_TRUE(answered) << "a's listing waited for the read-ahead of big";
  EXPECT_EQ(inside.get(), std::make_pair(std::size_t{1}, std::string("inside\n")));
}
#endif

// Eight readers at once, each walking the whole tree in an order of its
// own: every directory loads, every file maps and reads while others do
// the same, and each sees what the image was built from. More folders than
// the mount keeps listed, so loads and evictions meet too.
TEST(Mount, ParallelReadersEachSeeTheTreeAsBuilt) {
  REQUIRE_FUSE();
  TempDir dir;
  constexpr int kFolders = 80;
  constexpr int kFiles = 6;
  ImagePlan plan;
  std::map<std::string, std::string> want;
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = "d" + std::to_string(d);
    plan.addDirectory(folder);
    for (int f = 0; f < kFiles; ++f) {
      const std::string path = folder + "/f" + std::to_string(f);
      want[path] = qnx4img::patternBytes(static_cast<std::size_t>(1 + (d * 7 + f) * 997 % 40000),
                                         static_cast<unsigned>(d * kFiles + f));
      plan.addFile(path, want[path]);
    }
  }
  // Runs of 3 blocks, 4 to an extent block: most files have a chain.
  buildTo(dir / "fs.qfs", plan, layoutOptions(3, 4, 0));
  Mounted mount(dir / "fs.qfs");
  ASSERT_TRUE(mount.ok()) << mount.err();

  constexpr int kReaders = 8;
  // Steps prime to the folder count: each order visits every folder once.
  constexpr int kSteps[kReaders] = {1, 3, 7, 9, 11, 13, 17, 19};
  std::vector<std::map<std::string, std::string>> seen(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      for (int i = 0; i < kFolders; ++i) {
        const int d = (i * kSteps[r] + r * 11) % kFolders;
        const fs::path folder = mount.point() / ("d" + std::to_string(d));
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
          seen[r][it->path().lexically_relative(mount.point()).generic_string()] =
              readText(it->path());
        if (ec)
          seen[r]["error in " + folder.string()] = ec.message();
      }
    });
  for (std::thread &reader : readers)
    reader.join();
  for (int r = 0; r < kReaders; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(seen[r].size(), want.size());
    EXPECT_TRUE(seen[r] == want) << "reader " << r << " saw other bytes";
  }
}

TEST(Mount, ASourceThatIsNoFilesystemIsRefusedAndNothingIsMounted) {
  REQUIRE_FUSE();
  TempDir dir;
  writeImage(dir / "zeros", std::vector<std::uint8_t>(64 * 512, 0));
  Mounted mount(dir / "zeros");
  EXPECT_FALSE(mount.ok());
  EXPECT_FALSE(isMounted(mount.point()));
  EXPECT_NE(mount.err().find("holds no QNX4 root directory"), std::string::npos) << mount.err();
}

} // namespace
} // namespace clitest
