// The target changed under a running copy: a folder swapped for a link to
// somewhere else, a name turned into a link, the file size limit reached,
// the source itself in the way. Nothing is ever written, made, chmod-ed,
// stamped or renamed outside the folder the user chose; what cannot be
// copied fails by name, and the rest is copied.
#include "support.h"

#include "platform/host_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32 // POSIX only: the program is stopped and the target changed with links.
#include <csignal>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/waits/waits.h"

extern char **environ;

namespace clitest {
namespace {

using qnx4img::ImagePlan;

std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> out;
  for (std::string &text : texts)
    out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The test build of the program, stopped as it is about to make its first
// output named `at`: it says so by a byte on one pipe and goes on once a
// byte comes on the other. Killed and reaped should the test end first.
class PausedCopy {
public:
  PausedCopy(const std::vector<std::string> &args, const std::string &at, const fs::path &err) {
    int stopped[2];
    int go[2];
    if (pipe2(stopped, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
      return;
    m_stopped = stopped[0];
    m_go = go[1];
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
      if (std::string(*entry).rfind("TARNWICK_TEST_", 0) != 0)
        env.emplace_back(*entry);
    env.push_back("TARNWICK_TEST_STOP_AT_OUTPUT=" + at);
    env.push_back("TARNWICK_TEST_STOP_FD=3");
    env.push_back("TARNWICK_TEST_GO_FD=4");
    std::vector<std::string> all{TARNWICK_CLI_TEST};
    all.insert(all.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stopped[1], 3);
    posix_spawn_file_actions_adddup2(&actions, go[0], 4);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv = pointers(all);
    std::vector<char *> envp = pointers(env);
    if (posix_spawn(&m_pid, TARNWICK_CLI_TEST, &actions, nullptr, argv.data(), envp.data()) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(stopped[1]);
    close(go[0]);
  }
  ~PausedCopy() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_stopped >= 0)
      close(m_stopped);
    if (m_go >= 0)
      close(m_go);
  }
  PausedCopy(const PausedCopy &) = delete;
  PausedCopy &operator=(const PausedCopy &) = delete;

  bool started() const { return m_pid > 0; }
  bool waitUntilStopped() {
    char byte = 0;
    return testwaits::waitReadable(m_stopped) && read(m_stopped, &byte, 1) == 1;
  }
  // Lets it go on; its exit status once it has ended, -1 after a signal.
  std::optional<int> releaseAndWait() {
    const char byte = 'g';
    if (write(m_go, &byte, 1) != 1)
      return std::nullopt;
    const std::optional<int> status = testwaits::waitForExit(m_pid);
    if (!status)
      return std::nullopt;
    m_pid = -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

private:
  pid_t m_pid = -1;
  int m_stopped = -1;
  int m_go = -1;
};

// Everything below root, links not followed, with the root's own mode and time.
std::map<std::string, Node> state(const fs::path &root) {
  std::map<std::string, Node> nodes = snapshot(root);
  platform::HostEntry own;
  EXPECT_FALSE(platform::statHost(root.string(), own));
  nodes["."] = Node{'d', own.perm, own.modifyTime, {}};
  return nodes;
}

// Our temporary names anywhere below root.
std::vector<std::string> temporaries(const fs::path &root) {
  std::vector<std::string> found;
  for (const auto &[path, node] : snapshot(root, false))
    if (fs::path(path).filename().string().rfind(".tw", 0) == 0)
      found.push_back(path);
  return found;
}

// a/ (mode 0777) holds a file, then everything else a copy writes: files,
// one replacing the victim's own with -f, a folder with a file, a link. b/
// comes after it and is copied whatever happens to a/.
ImagePlan racedPlan() {
  ImagePlan plan;
  plan.addDirectory("a", 0777).mtime(1000000000);
  plan.addFile("a/big", qnx4img::patternBytes(64 * 512, 3), 0777);
  plan.addFile("a/small1", "new one", 0777).mtime(1100000000);
  plan.addDirectory("a/sub", 0777);
  plan.addFile("a/sub/inner", "inner", 0777);
  plan.addSymlink("a/link", "small1");
  plan.addFile("a/small2", "new two", 0777);
  plan.addDirectory("b");
  plan.addFile("b/file", "the rest");
  return plan;
}

struct SwapCase {
  const char *name;
  const char *stopAt; // the output the copy is about to make
  bool force;
  // What the test does meanwhile, given the target and the victim.
  void (*swap)(const fs::path &out, const fs::path &victim);
  int status;
  const char *message; // in stderr, "OUT" standing for the target
};

void folderForLink(const fs::path &out, const fs::path &victim) {
  fs::rename(out / "a", out / "a.moved");
  fs::create_symlink(victim, out / "a");
}

void folderGoneForLink(const fs::path &out, const fs::path &victim) {
  fs::remove(out / "a");
  fs::create_symlink(victim, out / "a");
}

void linkBeforeFolder(const fs::path &out, const fs::path &victim) {
  fs::create_symlink(victim, out / "a");
}

void subFolderForLink(const fs::path &out, const fs::path &victim) {
  fs::rename(out / "a" / "sub", out / "sub.moved");
  fs::create_symlink(victim, out / "a" / "sub");
}

void folderMovedAway(const fs::path &out, const fs::path &victim) {
  // Out of the target altogether: the copy's handle still reaches it.
  fs::rename(out / "a", victim / "moved");
}

void nameForLink(const fs::path &out, const fs::path &victim) {
  fs::create_symlink(victim / "small1", out / "a" / "small1");
}

const char kLost[] = "'OUT/a' was moved or replaced while it was copied into; nothing more is "
                     "copied into it";

const SwapCase kSwaps[] = {
    {"FolderRenamedAndALinkPut", "big", false, folderForLink, 1, kLost},
    {"FolderRenamedAndALinkPutWithForce", "big", true, folderForLink, 1, kLost},
    {"FolderRemovedAndALinkPutWithForce", "big", true, folderGoneForLink, 1, kLost},
    {"LinkPutBeforeTheFolderIsMade", "a", true, linkBeforeFolder, 1,
     "cannot make the directory 'OUT/a': something else is there now"},
    {"InnerFolderRenamedAndALinkPut", "inner", true, subFolderForLink, 1,
     "'OUT/a/sub' was moved or replaced while it was copied into"},
    {"FolderMovedOutOfTheTarget", "small1", true, folderMovedAway, 1, kLost},
    // A link at the name itself is replaced, never written through; nor,
    // without -f, replaced.
    {"NameTurnedIntoALink", "small1", false, nameForLink, 1,
     "'OUT/a/small1' exists; not overwritten without -f"},
    {"NameTurnedIntoALinkWithForce", "small1", true, nameForLink, 0, nullptr},
};

class SwappedTarget : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwappedTarget, NothingIsWrittenOutsideAndTheRestIsCopied) {
  const SwapCase &swap = GetParam();
  TempDir dir;
  const std::string img = dir / "raced.qfs";
  buildTo(img, racedPlan());
  const fs::path out = dir.path() / "out";
  const fs::path victim = dir.path() / "victim";
  fs::create_directory(out);
  fs::create_directory(victim);
  { std::ofstream(victim / "small1") << "the victim's own"; }
  { std::ofstream(victim / "big") << "the victim's big"; }
  fs::permissions(victim / "small1", fs::perms(0600));
  fs::permissions(victim, fs::perms(0700));
  platform::setHostTimes((victim / "small1").string(), 12345, 12345);
  platform::setHostTimes(victim.string(), 54321, 54321);
  const std::map<std::string, Node> before = state(victim);

  std::vector<std::string> args{"get", "-r"};
  if (swap.force)
    args.push_back("-f");
  args.insert(args.end(), {img, "/", out.string()});
  PausedCopy copy(args, swap.stopAt, dir.path() / "err");
  ASSERT_TRUE(copy.started());
  ASSERT_TRUE(copy.waitUntilStopped()) << "the program ended before its stop";
  swap.swap(out, victim);
  const std::optional<int> status = copy.releaseAndWait();
  ASSERT_TRUE(status) << "the program did not end";
  const std::string err = readText(dir.path() / "err");

  std::map<std::string, Node> after = state(victim);
  if (swap.swap == folderMovedAway) {
    // Only what was there when it was moved: a/big.
    EXPECT_EQ(after.count("moved/big"), 1u) << err;
    for (const auto &[path, node] : after)
      EXPECT_TRUE(before.count(path) != 0 || path == "moved" || path == "moved/big")
          << path << " was written outside the target";
  } else {
    EXPECT_EQ(after.size(), before.size()) << err;
    for (const auto &[path, node] : before) {
      ASSERT_EQ(after.count(path), 1u) << path;
      EXPECT_EQ(after[path].type, node.type) << path;
      EXPECT_EQ(after[path].perm, node.perm) << path << " was chmod-ed";
      EXPECT_EQ(after[path].mtime, node.mtime) << path << " was stamped";
      EXPECT_EQ(after[path].data, node.data) << path << " was written";
    }
  }
  EXPECT_EQ(*status, swap.status) << err;
  if (swap.message != nullptr) {
    std::string message = swap.message;
    message.replace(message.find("OUT"), 3, out.string());
    EXPECT_NE(err.find(message), std::string::npos) << err;
  } else {
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(readText(out / "b" / "file"), "the rest") << err;
  EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedTarget, ::testing::ValuesIn(kSwaps),
                         [](const auto &info) { return std::string(info.param.name); });

// A FIFO is made, stamped and renamed through its folder's handle too: its
// folder swapped for a link to elsewhere just before gets nothing.
TEST(SwappedTargetFifo, AFifoForAFolderSwappedForALinkIsMadeNowhere) {
  TempDir dir;
  ImagePlan plan;
  plan.addDirectory("a", 0777);
  plan.addFile("a/first", "first");
  plan.addFile("a/pipe", "", 0777);
  plan.addDirectory("b");
  plan.addFile("b/file", "the rest");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  ASSERT_TRUE(qnx4img::damage::setMode(image, layout, "a/pipe", 0x11FF));
  const std::string img = dir / "fifo.qfs";
  writeImage(img, image);
  const fs::path out = dir.path() / "out";
  const fs::path victim = dir.path() / "victim";
  fs::create_directory(out);
  fs::create_directory(victim);
  fs::permissions(victim, fs::perms(0700));
  const std::map<std::string, Node> before = state(victim);

  PausedCopy copy({"get", "-r", img, "/", out.string()}, "pipe", dir.path() / "err");
  ASSERT_TRUE(copy.started());
  ASSERT_TRUE(copy.waitUntilStopped()) << "the program ended before its stop";
  folderForLink(out, victim);
  const std::optional<int> status = copy.releaseAndWait();
  ASSERT_TRUE(status) << "the program did not end";
  const std::string err = readText(dir.path() / "err");
  const std::map<std::string, Node> after = state(victim);
  EXPECT_EQ(after.size(), before.size()) << err;
  EXPECT_EQ(after.at(".").perm, before.at(".").perm) << err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "a.moved" / "pipe")));
  EXPECT_EQ(*status, 1) << err;
  std::string message = kLost;
  message.replace(message.find("OUT"), 3, out.string());
  EXPECT_NE(err.find(message), std::string::npos) << err;
  EXPECT_EQ(readText(out / "b" / "file"), "the rest") << err;
  EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

// A copy past the process's file size limit: that file fails by its own
// message, its temporary is removed, the others are copied.
TEST(Limits, AFileOverTheSizeLimitFailsAloneWithoutASignal) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("before", "small");
  plan.addFile("huge", qnx4img::patternBytes(512 * 1024, 9));
  plan.addFile("after", "small too");
  const std::string img = dir / "limit.qfs";
  buildTo(img, plan);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  const fs::path errPath = dir.path() / "err";

  std::vector<std::string> all{TARNWICK_CLI, "get", "-r", img, "/", out.string()};
  std::vector<char *> argv = pointers(all);
  const pid_t pid = fork();
  if (pid == 0) {
    // As a shell's ulimit -f leaves it: the signal at its default.
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
    std::freopen(errPath.c_str(), "w", stderr);
    execv(TARNWICK_CLI, argv.data());
    _exit(127);
  }
  const std::optional<int> status = testwaits::waitForExit(pid);
  ASSERT_TRUE(status);
  const std::string err = readText(errPath);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1) << err;
  EXPECT_EQ(
      err, "tarnwick-cli: cannot copy '/huge': file too large for the target; the partial copy was "
           "removed\n");
  EXPECT_EQ(readText(out / "before"), "small");
  EXPECT_EQ(readText(out / "after"), "small too");
  EXPECT_FALSE(fs::exists(out / "huge"));
  EXPECT_EQ(temporaries(out), std::vector<std::string>{});
}

// Nothing there was made, written, chmod-ed or stamped.
void expectUntouched(const std::map<std::string, Node> &before,
                     const std::map<std::string, Node> &after, const std::string &err) {
  EXPECT_EQ(after.size(), before.size()) << err;
  for (const auto &[path, node] : before) {
    const auto now = after.find(path);
    ASSERT_NE(now, after.end()) << path;
    EXPECT_EQ(now->second.type, node.type) << path;
    EXPECT_EQ(now->second.perm, node.perm) << path << " was chmod-ed";
    EXPECT_EQ(now->second.mtime, node.mtime) << path << " was stamped";
    EXPECT_EQ(now->second.data, node.data) << path << " was written";
  }
}

// a/ and b/ hold a removed file each, a/ one more; the rest of the image
// is free blocks.
std::vector<std::uint8_t> removedImage(const std::string &path) {
  ImagePlan plan;
  plan.addDirectory("a", 0777).mtime(1000000000);
  plan.addFile("a/one", "removed one", 0644);
  plan.addFile("a/two", "removed two", 0644);
  plan.addDirectory("b");
  plan.addFile("b/file", "the rest");
  qnx4img::Layout layout;
  std::vector<std::uint8_t> image = buildTo("", plan, {}, &layout);
  std::string error;
  for (const char *name : {"a/one", "a/two", "b/file"})
    EXPECT_TRUE(qnx4img::removal::removeFile(image, layout, name, &error)) << error;
  writeImage(path, image);
  return image;
}

// The forensic exports write as get does: the folder they were stopped in
// swapped for a link to elsewhere, nothing lands there, and the export
// fails naming that folder.
struct ExportCase {
  const char *name;
  // After the program's name, given the image, the target folder and dest
  // (a fresh folder for the copy a manifest lists).
  std::vector<std::string> (*args)(const std::string &img, const fs::path &out,
                                   const fs::path &dest);
  const char *stopAt;
  const char *swapped;               // below out ("" for out itself)
  std::vector<const char *> written; // below the work folder, once done
};

const ExportCase kExports[] = {
    {"DeletedIntoItsFolders",
     [](const std::string &img, const fs::path &out, const fs::path &) {
       return std::vector<std::string>{"get", "--deleted", "-r", img, "/", out.string()};
     },
     "one",
     "a",
     {"out/b/file"}},
    {"UnallocatedItsMap",
     [](const std::string &img, const fs::path &out, const fs::path &) {
       return std::vector<std::string>{"get", "--unallocated", img, (out / "free").string()};
     },
     "free.map",
     "",
     {"out.moved/free"}},
    {"ManifestItsExceptions",
     [](const std::string &img, const fs::path &out, const fs::path &dest) {
       return std::vector<std::string>{"get", "-r", "--manifest", (out / "m").string(),
                                       img,   "/",  dest.string()};
     },
     "m.exceptions",
     "",
     {"out.moved/m", "dest/b"}},
    {"ManifestItself",
     [](const std::string &img, const fs::path &out, const fs::path &dest) {
       return std::vector<std::string>{"get", "-r", "--manifest", (out / "m").string(),
                                       img,   "/",  dest.string()};
     },
     "m",
     "",
     {"dest/b"}},
};

class SwappedExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(SwappedExport, NothingLandsOutsideAndTheFolderIsNamed) {
  const ExportCase &c = GetParam();
  TempDir dir;
  const std::string img = dir / "removed.qfs";
  removedImage(img);
  const fs::path out = dir.path() / "out";
  const fs::path dest = dir.path() / "dest";
  const fs::path victim = dir.path() / "victim";
  fs::create_directory(out);
  fs::create_directory(dest);
  fs::create_directory(victim);
  { std::ofstream(victim / "one") << "the victim's own"; }
  { std::ofstream(victim / "free") << "the victim's own"; }
  fs::permissions(victim, fs::perms(0700));
  platform::setHostTimes(victim.string(), 54321, 54321);
  const std::map<std::string, Node> before = state(victim);

  PausedCopy copy(c.args(img, out, dest), c.stopAt, dir.path() / "err");
  ASSERT_TRUE(copy.started());
  ASSERT_TRUE(copy.waitUntilStopped()) << "the program ended before its stop";
  const fs::path swapped = *c.swapped != '\0' ? out / c.swapped : out;
  fs::rename(swapped, swapped.string() + ".moved");
  fs::create_symlink(victim, swapped);
  const std::optional<int> status = copy.releaseAndWait();
  ASSERT_TRUE(status) << "the program did not end";
  const std::string err = readText(dir.path() / "err");

  expectUntouched(before, state(victim), err);
  EXPECT_EQ(*status, 1) << err;
  EXPECT_NE(err.find("'" + swapped.string() +
                     "' was moved or replaced while it was copied into; nothing more is copied "
                     "into it"),
            std::string::npos)
      << err;
  for (const char *path : c.written)
    EXPECT_TRUE(fs::exists(dir.path() / path)) << path << "\n" << err;
  EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Exports, SwappedExport, ::testing::ValuesIn(kExports),
                         [](const auto &info) { return std::string(info.param.name); });

// The forensic exports past the file size limit: the output over it fails
// by its own message, its temporary removed, and what follows is written.
struct LimitCase {
  const char *name;
  std::vector<std::string> (*args)(const std::string &img, const fs::path &out);
  const char *message;               // "OUT" standing for the target folder
  std::vector<const char *> written; // below OUT
  std::vector<const char *> absent;  // below OUT
};

const LimitCase kLimits[] = {
    {"DeletedFile",
     [](const std::string &img, const fs::path &out) {
       return std::vector<std::string>{"get", "--deleted", "-r", img, "/", out.string()};
     },
     "tarnwick-cli: cannot copy '/huge': file too large for the target; the partial copy was "
     "removed\n",
     {"small"},
     {"huge"}},
    {"Unallocated",
     [](const std::string &img, const fs::path &out) {
       return std::vector<std::string>{"get", "--unallocated", img, (out / "free").string()};
     },
     "tarnwick-cli: cannot write 'OUT/free': file too large for the target; the partial file was "
     "removed\n",
     {},
     {"free", "free.map"}},
    {"Manifest",
     [](const std::string &img, const fs::path &out) {
       return std::vector<std::string>{"get", "-r",    "--manifest",           (out / "m").string(),
                                       img,   "/many", (out / "copy").string()};
     },
     "tarnwick-cli: cannot write 'OUT/m': file too large for the target; the partial file was "
     "removed\n",
     {"m.exceptions", "copy/f00"},
     {"m"}},
};

class ExportLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ExportLimits, TheOutputOverTheLimitFailsAlone) {
  const LimitCase &c = GetParam();
  TempDir dir;
  ImagePlan plan;
  plan.addFile("huge", qnx4img::patternBytes(96 * 1024, 9));
  plan.addFile("small", "small");
  // A manifest line each: more than the limit in all.
  plan.addDirectory("many");
  char name[16];
  for (int i = 0; i < 600; ++i) {
    std::snprintf(name, sizeof name, "many/f%02d", i);
    plan.addFile(name, "x");
  }
  qnx4img::Layout layout;
  std::vector<std::uint8_t> image = buildTo("", plan, {}, &layout);
  std::string error;
  for (const char *removed : {"huge", "small"})
    ASSERT_TRUE(qnx4img::removal::removeFile(image, layout, removed, &error)) << error;
  const std::string img = dir / "limit.qfs";
  writeImage(img, image);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  const fs::path errPath = dir.path() / "err";

  std::vector<std::string> all{TARNWICK_CLI};
  for (const std::string &arg : c.args(img, out))
    all.push_back(arg);
  std::vector<char *> argv = pointers(all);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
    std::freopen(errPath.c_str(), "w", stderr);
    execv(TARNWICK_CLI, argv.data());
    _exit(127);
  }
  const std::optional<int> status = testwaits::waitForExit(pid);
  ASSERT_TRUE(status);
  const std::string err = readText(errPath);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1) << err;
  std::string message = c.message;
  if (message.find("OUT") != std::string::npos)
    message.replace(message.find("OUT"), 3, out.string());
  EXPECT_EQ(err, message);
  for (const char *path : c.written)
    EXPECT_TRUE(fs::exists(out / path)) << path;
  for (const char *path : c.absent)
    EXPECT_FALSE(fs::exists(out / path)) << path;
  EXPECT_EQ(temporaries(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Exports, ExportLimits, ::testing::ValuesIn(kLimits),
                         [](const auto &info) { return std::string(info.param.name); });

// The image itself among the targets, by its own name or through a link:
// refused before anything is written over it.
struct SelfCase {
  const char *name;
  bool throughLink; // the source named by a link to it
};

class SourceAsTarget : public ::testing::TestWithParam<SelfCase> {};

TEST_P(SourceAsTarget, IsRefusedAndLeftWhole) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("self.img", "what would replace the image");
  plan.addFile("other", "other");
  const fs::path work = dir.path() / "w";
  fs::create_directory(work);
  const std::string img = (work / "self.img").string();
  const std::vector<std::uint8_t> bytes = buildTo(img, plan);
  std::string source = img;
  if (GetParam().throughLink) {
    source = (dir.path() / "link.img").string();
    fs::create_symlink(img, source);
  }

  const CliRun run = runCli({"get", "-rf", source, "/", work.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwick-cli: '" + work.string() +
                         "/self.img' is the source being read; not replaced by "
                         "'/self.img'\n");
  const std::string now = readText(img);
  EXPECT_TRUE(now == std::string(bytes.begin(), bytes.end())) << "the image was changed";
  EXPECT_EQ(readText(work / "other"), "other");
}

INSTANTIATE_TEST_SUITE_P(Names, SourceAsTarget,
                         ::testing::Values(SelfCase{"ByItsName", false},
                                           SelfCase{"ThroughALink", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each export with -f, its output named as the image (by its own name or
// another of the same inode): refused, the image left whole, exit 1.
TEST(SourceAsTarget, NoExportReplacesIt) {
  struct Case {
    const char *name;
    std::vector<std::string> args; // "IMG" standing for the image, "W" for its folder
    const char *target;            // what the refusal names, the same way
  };
  const std::vector<Case> cases{
      {"unallocated", {"get", "-f", "--unallocated", "IMG", "IMG"}, "IMG"},
      {"unallocated's map", {"get", "-f", "--unallocated", "IMG", "W/self"}, "W/self.map"},
      {"manifest", {"get", "-f", "--manifest", "IMG", "IMG", "/other", "W/copy"}, "IMG"},
      {"removed file", {"get", "-f", "--deleted", "IMG", "/self.img", "W"}, "W/self.img"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ImagePlan plan;
    plan.addFile("self.img", "what would replace the image");
    plan.addFile("other", "other");
    const fs::path work = dir.path() / "w";
    fs::create_directory(work);
    const std::string img = (work / "self.img").string();
    qnx4img::Layout layout;
    std::vector<std::uint8_t> bytes = buildTo("", plan, {}, &layout);
    std::string error;
    ASSERT_TRUE(qnx4img::removal::removeFile(bytes, layout, "self.img", &error)) << error;
    writeImage(img, bytes);
    // Another name of the image, as a hard link is.
    fs::create_hard_link(img, work / "self.map");
    const auto put = [&](std::string text) {
      for (const auto &[from, to] : {std::pair<std::string, std::string>{"IMG", img},
                                     std::pair<std::string, std::string>{"W", work.string()}})
        if (text.rfind(from, 0) == 0)
          return to + text.substr(from.size());
      return text;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args)
      args.push_back(put(a));
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("'" + put(c.target) + "' is the source being read; not replaced"),
              std::string::npos)
        << run.err;
    const std::string now = readText(img);
    EXPECT_TRUE(now == std::string(bytes.begin(), bytes.end())) << "the image was changed";
    EXPECT_EQ(temporaries(work), std::vector<std::string>{});
  }
}

} // namespace
} // namespace clitest
#endif
