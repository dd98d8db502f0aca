#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace clitest {

std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

CliRun runCli(const std::vector<std::string> &args, bool stderrTerminal) {
  TempDir io;
  int terminal = -1;
  std::string errTarget = io / "err";
  if (stderrTerminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return {};
    }
    errTarget = ptsname(terminal);
  }
  const std::string outPath = io / "out";
  const std::string errPath = io / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(
      &actions, 2, errTarget.c_str(),
      stderrTerminal ? O_RDWR | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{TARNWICK_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  CliRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, TARNWICK_CLI, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << TARNWICK_CLI << ": " << std::strerror(spawned);
    return run;
  }
  int status = 0;
  if (terminal >= 0) {
    // Drained while it runs: a full terminal buffer would stop the program.
    char chunk[4096];
    for (;;) {
      const ssize_t got = read(terminal, chunk, sizeof chunk);
      if (got > 0)
        run.err.append(chunk, static_cast<std::size_t>(got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        break; // EIO once the program has closed its side
    }
    close(terminal);
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readText(outPath);
  if (terminal < 0)
    run.err = readText(errPath);
  return run;
}

std::vector<std::uint8_t> buildTo(const std::string &path, const qnx4img::ImagePlan &plan,
                                  const qnx4img::BuildOptions &options, qnx4img::Layout *layout) {
  std::vector<std::uint8_t> image = testsupport::buildImage(plan, options, layout);
  if (!path.empty())
    writeImage(path, image);
  return image;
}

qnx4img::BuildOptions layoutOptions(std::uint32_t maxRun, std::uint32_t perBlock,
                                    std::uint32_t dirRun) {
  qnx4img::BuildOptions options;
  options.maxRunBlocks = maxRun;
  options.extentsPerBlock = perBlock;
  options.dirRunBlocks = dirRun;
  return options;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

std::map<std::string, LsLine> parseLongListing(const std::string &out) {
  std::map<std::string, LsLine> listing;
  for (const std::string &line : lines(out)) {
    std::istringstream in(line);
    LsLine l;
    in >> l.mode >> l.links >> l.uid >> l.gid >> l.size >> l.time;
    std::string rest;
    std::getline(in, rest);
    if (!in.eof() && in.fail()) {
      ADD_FAILURE() << "not an ls -l line: " << line;
      continue;
    }
    EXPECT_EQ(rest.substr(0, 1), " ") << line;
    rest = rest.substr(1);
    const std::size_t arrow = rest.find(" -> ");
    if (l.mode[0] == 'l' && arrow != std::string::npos) {
      l.target = rest.substr(arrow + 4);
      rest = rest.substr(0, arrow);
    }
    EXPECT_TRUE(listing.emplace(rest, l).second) << "listed twice: " << rest;
  }
  return listing;
}

void patchName(std::vector<std::uint8_t> &image, const qnx4img::Layout &layout,
               const std::string &path, const std::string &name) {
  auto it = layout.entries.find(path);
  ASSERT_NE(it, layout.entries.end()) << path;
  const qnx4img::Placement &p = it->second;
  const std::uint64_t block = p.viaLink ? p.linkBlock : p.entryBlock;
  const std::uint64_t slot = p.viaLink ? p.linkSlot : p.entrySlot;
  const std::size_t field = p.viaLink ? 48 : 16;
  ASSERT_LE(name.size(), field);
  const std::uint64_t at = (block - 1) * 512 + slot * 64;
  ASSERT_LE(at + 64, image.size());
  std::memset(image.data() + at, 0, field);
  std::memcpy(image.data() + at, name.data(), name.size());
}

std::map<std::string, Node> snapshot(const fs::path &root, bool withTimes) {
  std::map<std::string, Node> nodes;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    Node node;
    node.perm = st.st_mode & 07777;
    node.mtime = withTimes ? st.st_mtime : 0;
    if (S_ISDIR(st.st_mode)) {
      node.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      node.type = 'l';
      node.perm = 0;
      node.data = fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      node.type = 'f';
      node.data = readText(path);
    }
    // Lexically: fs::relative resolves links, which would file a link under
    // its target's name.
    nodes[it->path().lexically_relative(root).string()] = node;
  }
  return nodes;
}

void expectSameTree(const fs::path &got, const fs::path &want) {
  const auto gotNodes = snapshot(got);
  const auto wantNodes = snapshot(want);
  ASSERT_FALSE(wantNodes.empty()) << want << " is empty";
  std::set<std::string> gotNames, wantNames;
  for (const auto &entry : gotNodes)
    gotNames.insert(entry.first);
  for (const auto &entry : wantNodes)
    wantNames.insert(entry.first);
  EXPECT_EQ(gotNames, wantNames);
  for (const auto &[path, node] : wantNodes) {
    auto it = gotNodes.find(path);
    if (it == gotNodes.end())
      continue;
    EXPECT_EQ(it->second.type, node.type) << path;
    EXPECT_EQ(it->second.perm, node.perm) << path;
    EXPECT_EQ(it->second.mtime, node.mtime) << path;
    EXPECT_TRUE(it->second.data == node.data) << path << ": contents differ";
  }
}

} // namespace clitest
