/*
 * Checks a QNX6 filesystem for damage by comparing what its trees use with what its bitmap, link
 * counts and superblocks record. checkQnx6 runs one SnapshotCheck on the active snapshot, then
 * another on the previous one if that opens, and turns the total of findings into the result.
 * Within a check, the walk over the directories fills two maps, block to owner and inode number to
 * names met, and the later comparisons read them. Findings go out as text through the caller's
 * line callback as they are met; only a failure to open the active snapshot goes to problem.
 */
#include "volume/qnx6_check.h"

#include "volume/names.h"
#include "volume/qnx6_volume.h"

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace volume {

namespace {

// Owners of more blocks than this are not told one by one.
constexpr std::size_t kMaxBlocksTold = 8;

std::string quoted(const std::string &path) { return "'" + path + "'"; }

// Joins the first kMaxBlocksTold numbers with commas and counts the rest: ten blocks give eight
// numbers and " and 2 more".
std::string blockList(const std::vector<std::uint32_t> &blocks) {
  std::string text;
  for (std::size_t i = 0; i < blocks.size() && i < kMaxBlocksTold; ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(blocks[i]);
  if (blocks.size() > kMaxBlocksTold)
    text += " and " + std::to_string(blocks.size() - kMaxBlocksTold) + " more";
  return text;
}

// One pass over one snapshot. The maps and counters only grow, so each snapshot needs its own
// object and run() is meant to be called once; the counts are complete when it returns.
class SnapshotCheck {
public:
  SnapshotCheck(Qnx6Volume &volume, const std::string &label,
                const std::function<void(const std::string &)> &line)
      : m_volume(volume), m_label(label), m_line(line) {}

  std::uint64_t findings() const { return m_findings; }
  std::uint64_t directories() const { return m_directories; }
  std::uint64_t others() const { return m_others; }

  // The order matters: the system trees and the walk must have claimed their blocks and counted
  // their names before linkCounts() and bitmap() compare them. If the system trees cannot be read,
  // that is the one finding and nothing else is checked.
  void run() {
    auto system = m_volume.systemTrees();
    if (!system) {
      finding("the filesystem's own files cannot be read: " + system.failure().detail);
      return;
    }
    const char *names[] = {"the inode file", "the bitmap", "the long-name file"};
    for (std::size_t i = 0; i < 3; ++i)
      own((*system)[i], names[i]);

    const Entry &root = m_volume.root();
    // No parent's listing supplies the root, so its record is filled in here. Starting names at 1
    // also makes an entry that points back at the root count as a repeat, which walk() reports and
    // does not enter.
    Inode &r = m_inodes[m_volume.inodeNumber(root)];
    r.path = "/";
    r.links = root.links;
    r.directory = true;
    r.names = 1; // the root's own "."
    own(root, "/");
    m_open.insert(m_volume.inodeNumber(root));
    walk(root, "/");
    linkCounts();
    bitmap();
  }

private:
  struct Inode {
    std::string path; // the first name met
    std::uint32_t links = 0;
    std::uint32_t names = 0;
    std::uint32_t subdirectories = 0;
    bool directory = false;
  };

  void finding(const std::string &text) {
    ++m_findings;
    m_line(m_label + text);
  }

  void own(const Entry &entry, const std::string &path) {
    auto tree = m_volume.treeOf(entry, path);
    if (!tree) {
      finding(quoted(path) + ": its blocks cannot be read: " + tree.failure().detail);
      return;
    }
    own(*tree, quoted(path));
  }

  // Claims every data and indirect block of a tree for owner. The first claim on a block stays; a
  // later one is a finding, told as "twice" if the owner is the same and as "share" if not.
  // Conflicts are gathered per other owner, so two files with five blocks in common give one line,
  // not five. Paths arrive quoted, which keeps a file's name distinct from a label such as the
  // bitmap's.
  void own(const Qnx6Tree &tree, const std::string &owner) {
    std::vector<std::uint32_t> twice;
    std::map<std::string, std::vector<std::uint32_t>> shared;
    for (const std::vector<std::uint32_t> *blocks : {&tree.data, &tree.indirect})
      for (std::uint32_t b : *blocks) {
        auto [it, fresh] = m_owner.emplace(b, owner);
        if (fresh)
          continue;
        if (it->second == owner)
          twice.push_back(b);
        else
          shared[it->second].push_back(b);
      }
    if (!twice.empty())
      finding(owner + " uses block " + blockList(twice) + " twice");
    for (const auto &[other, blocks] : shared)
      finding(owner + " and " + other + " share block " + blockList(blocks));
  }

  // Goes depth first, claiming a child's blocks before entering it. A directory that cannot be
  // listed is one finding, but whatever lies below it stays unclaimed, so bitmap() may report
  // those blocks too.
  void walk(const Entry &dir, const std::string &path) {
    ++m_directories;
    auto listed = m_volume.list(dir, path);
    if (!listed) {
      finding(quoted(path) + " cannot be listed: " + listed.failure().detail);
      return;
    }
    // This reference stays valid while the recursion adds inodes, because std::map does not move
    // its elements on insertion; a container that does would break it.
    Inode &self = m_inodes[m_volume.inodeNumber(dir)];
    for (const Entry &child : *listed) {
      const std::string at = childPath(path, child.displayName);
      const std::uint32_t number = m_volume.inodeNumber(child);
      Inode &node = m_inodes[number];
      const bool first = node.names++ == 0;
      if (child.kind == Kind::Directory) {
        // Counted before the test for a repeat, so a second entry for a directory still raises the
        // link count expected of this one.
        ++self.subdirectories;
        if (!first) {
          finding(quoted(at) + " names the directory " + quoted(node.path) + " again");
          continue;
        }
      }
      // A further hard link to a file only adds to its names. Claiming its blocks again would
      // report them all as used twice.
      if (!first)
        continue;
      node.path = at;
      node.links = child.links;
      node.directory = child.kind == Kind::Directory;
      own(child, at);
      if (node.directory) {
        if (!m_open.insert(number).second) {
          finding(quoted(at + "/") + " leads back to a directory above it");
          continue;
        }
        walk(child, at);
      } else {
        ++m_others;
      }
    }
  }

  void linkCounts() {
    for (const auto &[number, node] : m_inodes) {
      // A directory is expected to have two links, its name and its own ".", plus one for the ".."
      // of each subdirectory: three subdirectories make 5. Other entries need one link per name
      // met.
      const std::uint32_t want = node.directory ? 2 + node.subdirectories : node.names;
      if (node.links != want)
        finding(quoted(node.path) + ": its link count is " + std::to_string(node.links) + ", but " +
                (node.directory ? "it holds " + std::to_string(node.subdirectories) +
                                      " directories (" + std::to_string(want) + " expected)"
                                : std::to_string(node.names) + " names lead to it"));
    }
  }

  // Compares m_owner with the bitmap in both directions. Blocks below systemAreaBlocks() are left
  // out of that comparison, but their marks still count in set, which the superblock's free count
  // is checked against.
  void bitmap() {
    auto map = m_volume.bitmap();
    if (!map) {
      finding("the bitmap cannot be read: " + map.failure().detail);
      return;
    }
    const std::uint32_t system = m_volume.systemAreaBlocks();
    std::map<std::string, std::vector<std::uint32_t>> freeButUsed;
    std::vector<std::uint32_t> usedButFree;
    std::uint64_t set = 0;
    for (std::uint64_t b = 0; b < map->blocks; ++b) {
      const bool marked = map->inUse(b);
      set += marked ? 1 : 0;
      const auto owner = m_owner.find(static_cast<std::uint32_t>(b));
      if (owner != m_owner.end() && !marked && b >= system)
        freeButUsed[owner->second].push_back(static_cast<std::uint32_t>(b));
      else if (owner == m_owner.end() && marked && b >= system)
        usedButFree.push_back(static_cast<std::uint32_t>(b));
    }
    for (const auto &[owner, blocks] : freeButUsed)
      finding(owner + " uses block " + blockList(blocks) + ", free in the bitmap");
    if (!usedButFree.empty())
      finding("block " + blockList(usedButFree) + " in use in the bitmap, but no tree holds it");
    for (const Qnx6SuperblockInfo &sb : m_volume.superblocks()) {
      if (!sb.read)
        continue;
      // With 1000 blocks in the bitmap and 400 marked, the superblock should say 600 are free.
      if (sb.freeBlocks != map->blocks - set)
        finding("the superblock counts " + std::to_string(sb.freeBlocks) +
                " free blocks, the bitmap " + std::to_string(map->blocks - set));
      const std::uint64_t used = m_inodes.size();
      // The first test keeps the unsigned subtraction from wrapping when more inode numbers were
      // met than inodeCount() gives. With 128 inodes and 28 met, 100 should be free.
      if (used <= m_volume.inodeCount() && sb.freeInodes != m_volume.inodeCount() - used)
        finding("the superblock counts " + std::to_string(sb.freeInodes) +
                " free inodes, the trees use " + std::to_string(used) + " of " +
                std::to_string(m_volume.inodeCount()));
    }
  }

  Qnx6Volume &m_volume;
  std::string m_label;
  // Held by reference, so the caller's function must outlive the check.
  const std::function<void(const std::string &)> &m_line;
  // The first owner to claim each block, as worded in findings.
  std::unordered_map<std::uint32_t, std::string> m_owner;
  std::map<std::uint32_t, Inode> m_inodes;
  std::set<std::uint32_t> m_open;
  std::uint64_t m_findings = 0;
  std::uint64_t m_directories = 0;
  std::uint64_t m_others = 0;
};

} // namespace

CheckResult checkQnx6(ByteSource &source, std::uint64_t offset,
                      const std::function<void(const std::string &)> &line,
                      const std::function<void(const std::string &)> &problem) {
  auto active = openQnx6(source, offset, Snapshot::Active);
  if (!active) {
    problem(active.failure().detail);
    return CheckResult::CannotRun;
  }
  std::uint64_t findings = 0, directories = 0, others = 0;
  // The counts are the active tree's.
  auto checkOne = [&](Qnx6Volume &volume, const std::string &label) {
    // What opening read past (a bad superblock) is told; what the walk read
    // past (a slot skipped, a checksum wrong) is damage of the tree.
    const std::size_t atOpen = volume.notes().size();
    for (const std::string &note : volume.notes())
      line("note: " + label + note);
    SnapshotCheck check(volume, label, line);
    check.run();
    findings += check.findings();
    if (label.empty()) {
      directories = check.directories();
      others = check.others();
    }
    // Notes added since the volume was opened came from reads made by the check, so each counts as
    // a finding, unlike those printed above with "note: ".
    for (std::size_t i = atOpen; i < volume.notes().size(); ++i) {
      line(label + volume.notes()[i]);
      ++findings;
    }
  };
  checkOne(static_cast<Qnx6Volume &>(**active), "");
  auto previous = openQnx6(source, offset, Snapshot::Previous);
  if (previous)
    checkOne(static_cast<Qnx6Volume &>(**previous), "previous snapshot: ");
  else
    line("note: the previous snapshot cannot be read: " + previous.failure().detail);
  if (findings == 0)
    line("no findings: " + std::to_string(directories) + " directories, " + std::to_string(others) +
         " other entries; both snapshots agree with their bitmaps");
  else
    line(std::to_string(findings) + " finding" + (findings == 1 ? "" : "s"));
  return findings == 0 ? CheckResult::Clean : CheckResult::Findings;
}

} // namespace volume
