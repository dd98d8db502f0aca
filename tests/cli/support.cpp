/*
 * Prepares images for command-line tests, starts the program and turns what it printed or wrote
 * into values a test can compare. An image is held as plain bytes, so an entry can be renamed
 * through the layout from its build before it reaches the disk. Directory trees are compared by
 * first reducing both sides to maps from relative path to node. Failures are recorded with gtest,
 * and a failed ASSERT here leaves only the helper, so the calling test runs on.
 */
#include "support.h"

#include <gtest/gtest.h>

#include "platform/host_files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace clitest {

CliRun runCli(const std::vector<std::string> &args, bool stderrTerminal) {
  return runProgram(TARNWICK_CLI, args, stderrTerminal);
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string readText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// With an empty path nothing is written; the caller gets the bytes to alter first.
std::vector<std::uint8_t> buildTo(const std::string &path, const qnx4img::ImagePlan &plan,
                                  const qnx4img::BuildOptions &options, qnx4img::Layout *layout) {
  std::vector<std::uint8_t> image = testsupport::cachedImage(plan, options, layout);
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

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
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
    // Only the one separating space goes, so a name that itself starts with spaces keeps them.
    rest = rest.substr(1);
    const std::size_t arrow = rest.find(" -> ");
    // "a/link -> small1" splits at 6 into "a/link" and "small1"; without an 'l' mode, " -> " is
    // part of the name.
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
  // Blocks count from 1 and hold eight 64-byte entries: block 3, slot 2 starts at 2 * 512 + 2 * 64
  // = 1152.
  const std::uint64_t at = (block - 1) * 512 + slot * 64;
  ASSERT_LE(at + 64, image.size());
  // Cleared first so that a shorter name leaves no tail of the old one; a name filling the field
  // gets no terminating zero.
  std::memset(image.data() + at, 0, field);
  std::memcpy(image.data() + at, name.data(), name.size());
}

std::map<std::string, Node> snapshot(const fs::path &root, bool withTimes) {
  std::map<std::string, Node> nodes;
  // Links to directories are listed but not entered, and root itself is not in the map.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = platform::utf8Path(it->path());
    platform::HostEntry st;
    EXPECT_FALSE(platform::statHost(path, st)) << path;
    Node node;
    node.perm = st.perm;
    node.mtime = withTimes ? st.modifyTime : 0;
    // Another kind, such as a FIFO, keeps type '?' and no data; opening a FIFO to read could
    // block.
    if (st.kind == platform::HostKind::Directory) {
      node.type = 'd';
    } else if (st.kind == platform::HostKind::Symlink) {
      node.type = 'l';
      // A link's own mode is left out of comparisons.
      node.perm = 0;
      node.data = fs::read_symlink(it->path()).string();
    } else if (st.kind == platform::HostKind::Regular) {
      node.type = 'f';
      node.data = readText(it->path());
    }
    // Lexically: fs::relative resolves links, which would file a link under
    // its target's name.
    std::string name = platform::utf8Path(it->path().lexically_relative(root));
    if (fs::path::preferred_separator == '\\')
      std::replace(name.begin(), name.end(), '\\', '/');
    nodes[name] = node;
  }
  return nodes;
}

void expectSameTree(const fs::path &got, const fs::path &want,
                    const std::set<std::string> &ignored) {
  const auto gotNodes = snapshot(got);
  auto wantNodes = snapshot(want);
  // Dropped from the wanted side only: an ignored path that does turn up in got still fails the
  // name check.
  for (const std::string &path : ignored)
    wantNodes.erase(path);
  // An empty wanted tree would let two empty trees pass without comparing anything.
  ASSERT_FALSE(wantNodes.empty()) << want << " is empty";
  std::set<std::string> gotNames, wantNames;
  for (const auto &entry : gotNodes)
    gotNames.insert(entry.first);
  for (const auto &entry : wantNodes)
    wantNames.insert(entry.first);
  EXPECT_EQ(gotNames, wantNames);
  for (const auto &[path, node] : wantNodes) {
    auto it = gotNodes.find(path);
    // Already reported by the name comparison above.
    if (it == gotNodes.end())
      continue;
    EXPECT_EQ(it->second.type, node.type) << path;
#ifdef _WIN32
    // Windows keeps one mode bit, as the read-only attribute.
    EXPECT_EQ(it->second.perm & 0200, node.perm & 0200) << path;
#else
    EXPECT_EQ(it->second.perm, node.perm) << path;
#endif
    EXPECT_EQ(it->second.mtime, node.mtime) << path;
    EXPECT_TRUE(it->second.data == node.data) << path << ": contents differ";
  }
}

} // namespace clitest
