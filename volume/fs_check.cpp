/*
 * Checks a QNX 4 filesystem against its own records: the block bitmap, the directory tree, the
 * extent chains, the link counts and /.inodes. The bitmap is loaded first, because its size sets
 * which block numbers are valid. One walk of the tree then counts names and marks blocks, and a
 * second runs only when blocks are shared or link counts disagree, to gather the owners and paths
 * the first did not keep. Both walks use the same code; m_pass tells them apart, and findings are
 * counted and printed only while it is 1.
 */
#include "volume/fs_check.h"

#include "qnx4/extent_walk.h"
#include "volume/volume.h"
#include "volume/walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace volume {

namespace {

constexpr std::uint64_t kBlock = qnx4::kBlockSize;
// Block 2, slot 0 in the numbering of placeOf: 2 * 8 + 0 = 16.
constexpr std::uint64_t kRootPlace = 2 * qnx4::kSlotsPerBlock;
// Owners are indexes into m_owners counted from 0, so the largest value is left to mean none.
constexpr std::uint32_t kNoOwner = UINT32_MAX;

// Where an inode entry lies, as one number: block * 8 + slot.
std::uint64_t placeOf(const qnx4::DirNode *node) {
  return std::uint64_t{node->inodeBlock} * qnx4::kSlotsPerBlock + node->inodeIndex;
}

// Undoes placeOf: 19 is 2 * 8 + 3, so it reads "block 2 slot 3".
std::string placeText(std::uint64_t place) {
  return "block " + std::to_string(place / qnx4::kSlotsPerBlock) + " slot " +
         std::to_string(place % qnx4::kSlotsPerBlock);
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// One bit per block, block n at bit n - 1, as in /.bitmap.
class BlockBits {
public:
  // Starts with every bit clear; false means the memory was not there.
  bool assign(std::uint64_t blocks) {
    try {
      m_bytes.assign(static_cast<std::size_t>(qnx4::bitmapBytesFor(blocks)), 0);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }
  bool test(std::uint64_t block) const {
    return qnx4::isMarkedInUse(m_bytes.data(), m_bytes.size(), block);
  }
  // Unlike test, this passes no size along, so the block must already be known to lie within the
  // range given to assign.
  void set(std::uint64_t block) { qnx4::markInUse(m_bytes.data(), block); }

private:
  std::vector<std::uint8_t> m_bytes;
};

// A file's bytes in memory (the bitmap).
class BytesTarget final : public ExtractTarget {
public:
  explicit BytesTarget(std::vector<std::uint8_t> &bytes) : m_bytes(bytes) {}
  // When memory runs out, the count returned falls short of what was offered and the last error
  // says why; no exception passes into the reader. Only whole pieces are counted.
  std::size_t write(const platform::WriteSpan *pieces, std::size_t count) override {
    std::size_t taken = 0;
    try {
      for (std::size_t i = 0; i < count; ++i) {
        const auto *bytes = static_cast<const std::uint8_t *>(pieces[i].bytes);
        m_bytes.insert(m_bytes.end(), bytes, bytes + pieces[i].count);
        taken += pieces[i].count;
      }
    } catch (const std::bad_alloc &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return taken;
  }

private:
  std::vector<std::uint8_t> &m_bytes;
};

// A file's runs as the reader's extent walk hands them over.
class RunList final : public RunSink {
public:
  // Running out of memory becomes a return code, so that no exception passes through the reader's
  // walk.
  int take(std::uint32_t first, std::uint32_t count, bool listed, std::uint64_t) override {
    try {
      runs.push_back({first, count});
    } catch (const std::bad_alloc &) {
      return failureCode(listed);
    }
    return 0;
  }
  int flush() override { return 0; }
  std::vector<qnx4::Extent> runs;
};

// The state of a single check. Its counters, maps and bitmap bytes are never reset, so an object
// serves one run() only.
class Checker {
public:
  Checker(QNXReader &reader, qnx4::DirNode &root, CheckOutput &out)
      : m_reader(reader), m_root(root), m_out(out) {}

  CheckResult run() {
    if (!loadBitmap())
      return CheckResult::CannotRun;
    walkTree(1);
    if (!m_stopped) {
      checkLinkCounts();
      // Below a directory that did not load completely there may be names the walk never met, and
      // their inodes would be wrongly told as lost.
      if (!m_dirFailed)
        checkInodesFile();
    }
    // Paths and owners are not kept in the first walk, which spares the memory when nothing needs
    // them.
    if (!m_stopped && (m_anyShared || !m_wantPaths.empty())) {
      walkTree(2);
      reportShared();
      reportLinkCounts();
    }
    if (!m_stopped)
      noteUnusedBlocks();
    if (m_findings == 0)
      m_out.line("no findings: " + number(m_directories) + " directories, " + number(m_others) +
                 " files and other entries, " + number(m_used) + " blocks in use");
    else
      m_out.line(number(m_findings) + " finding" + (m_findings == 1 ? "" : "s"));
    // A check that stopped early has counted the finding that stopped it, so it cannot end Clean.
    return m_findings == 0 ? CheckResult::Clean : CheckResult::Findings;
  }

private:
  struct Inode {
    std::uint32_t names = 0;
    std::uint16_t linkCount = 0;
    bool directory = false;
    bool metAgain = false; // in the second walk
  };
  // What two files have in common: the number of blocks, and the first one met in walk order,
  // which need not be the lowest.
  struct Shared {
    std::uint64_t blocks = 0;
    std::uint64_t first = 0;
  };
  // What one file's walk found, reported once it is done.
  struct FileUse {
    std::uint64_t unmarked = 0;
    std::uint64_t firstUnmarked = 0;
    std::uint32_t owner = kNoOwner;
    std::string name; // as findings show it
  };

  std::string quoted(const std::string &path) { return "'" + m_out.printable(path) + "'"; }

  // Silent in the second walk, which passes the same faults again and would otherwise tell and
  // count them twice.
  void finding(const std::string &text) {
    if (m_pass != 1)
      return;
    ++m_findings;
    m_out.line(text);
  }

  // Worth knowing, but no damage: said once, and the check stays clean.
  void note(const std::string &text) {
    if (m_pass == 1)
      m_out.line("note: " + text);
  }

  bool loadBitmap() {
    qnx4::DirNode *root = &m_root;
    const Loaded loaded = loadDirectory(m_reader, root);
    if (!isLoaded(loaded)) {
      m_out.problem(m_out.loadProblem(loaded, "/"));
      return false;
    }
    qnx4::DirNode *bitmap = nullptr;
    for (qnx4::DirNode *child = root->firstChild; child != nullptr; child = child->next)
      if (std::strcmp(child->name, ".bitmap") == 0 &&
          qnx4::kindOf(child->entry) == qnx4::FileKind::File)
        bitmap = child;
    if (bitmap == nullptr || bitmap->entry.size == 0) {
      m_out.problem("the root directory holds no /.bitmap: nothing to check the blocks against");
      return false;
    }
    BytesTarget target(m_bitmap);
    // Clears what an earlier call left, so that an old error is not taken for the cause of this
    // one.
    SetLastError(ERROR_SUCCESS);
    const int rc = m_reader.extractFile(bitmap, target, nullptr);
    // The bitmap's node is one of these children, so they are let go only after it has been read.
    unloadChildren(root);
    if (rc < 0) {
      m_out.problem("cannot read /.bitmap: " + m_out.copyFailure(rc));
      return false;
    }
    // Each byte covers eight blocks: a bitmap of 1000 bytes speaks for blocks 1 to 8000.
    m_blocks = std::uint64_t{m_bitmap.size()} * 8;
    const std::int64_t sourceBlocks = m_reader.sourceBlocks();
    // A source size of zero or below is not used as a limit; the bitmap's own size then stands.
    if (sourceBlocks > 0 && static_cast<std::uint64_t>(sourceBlocks) < m_blocks) {
      m_blocks = static_cast<std::uint64_t>(sourceBlocks);
      m_cutShort = true;
    }
    // A sound filesystem uses each block once; a damaged one may claim
    // some many times, and past this the check would no longer be linear.
    m_workLimit = 4 * m_blocks + (1u << 20);
    if (!m_seen.assign(m_blocks) || !m_shared.assign(m_blocks)) {
      m_out.problem("not enough memory for the bitmaps of " + number(m_blocks) + " blocks");
      return false;
    }
    return true;
  }

  // Where a block past m_blocks lies: past the filesystem, or past the end
  // of a source cut shorter than its bitmap.
  std::string outside() const {
    return m_cutShort ? " past the end of the source, cut short at " + number(m_blocks) + " blocks"
                      : " outside the filesystem's " + number(m_blocks) + " blocks";
  }

  bool marked(std::uint64_t block) const {
    return qnx4::isMarkedInUse(m_bitmap.data(), m_bitmap.size(), block);
  }

  // Blocks first .. first + count - 1 used by the file being walked.
  void use(std::uint64_t first, std::uint64_t count) {
    if (m_stopped || count == 0)
      return;
    // Blocks count from 1. The room left is found by subtraction so that no sum can overflow: of
    // 1000 blocks, a run from 990 may hold 1000 - 990 + 1 = 11. A run that fails is dropped whole,
    // which keeps the bit arrays below within their bounds.
    if (first == 0 || first > m_blocks || count > m_blocks - first + 1) {
      finding(m_file.name + ": " +
              (count == 1
                   ? "block " + number(first) + " lies"
                   : "blocks " + number(first) + " to " + number(first + count - 1) + " lie") +
              outside());
      return;
    }
    if (m_pass == 1) {
      // Repeats count here too, unlike in m_used. For 8000 blocks the limit is 32000 + 1048576 =
      // 1080576 claims.
      if ((m_work += count) > m_workLimit) {
        m_stopped = true;
        finding("blocks are claimed so many times over that the check stops here, at " +
                m_file.name);
        return;
      }
      // The first use of a block sets its bit in m_seen and counts it in m_used; a later one sets
      // it in m_shared, which is what the second walk looks for.
      for (std::uint64_t b = first; b < first + count; ++b) {
        if (m_seen.test(b)) {
          m_shared.set(b);
          m_anyShared = true;
        } else {
          m_seen.set(b);
          ++m_used;
        }
        if (!marked(b) && m_file.unmarked++ == 0)
          m_file.firstUnmarked = b;
      }
      return;
    }
    for (std::uint64_t b = first; b < first + count; ++b) {
      if (!m_shared.test(b))
        continue;
      // A file gets an owner number only at its first shared block, so m_owners stays as short as
      // the list of files concerned.
      if (m_file.owner == kNoOwner) {
        m_file.owner = static_cast<std::uint32_t>(m_owners.size());
        m_owners.push_back(m_file.name);
      }
      // The first file to reach a block owns it, and later ones are paired with that file, not
      // with each other: if A, B and C use block 7, the pairs are A-B and A-C. A file that meets
      // its own block again forms a pair with itself.
      auto [it, fresh] = m_ownerOf.try_emplace(static_cast<std::uint32_t>(b), m_file.owner);
      if (!fresh) {
        Shared &shared = m_pairs[{it->second, m_file.owner}];
        if (shared.blocks++ == 0)
          shared.first = b;
      }
    }
  }

  // The check's extent blocks: one past the filesystem is refused unread,
  // and every one read is a block the file uses. Each is claimed for the
  // file as it is read, so that a chain coming back is told where it comes
  // back, not walked round again until the walk finds it.
  class ExtentBlocks final : public qnx4::ExtentBlockSource {
  public:
    explicit ExtentBlocks(Checker &checker) : m_checker(checker) {}
    std::uint64_t lastBlock() const override { return m_checker.m_blocks; }
    bool readExtentBlock(std::uint32_t block, std::uint8_t *bytes) override {
      // This set belongs to one file's chain. An extent block that two files share is not caught
      // here but by use(), like any other block.
      if (!m_chain.claim(block, 1)) {
        m_bMetAgain = true;
        return false;
      }
      // Claimed before the read, so a block that cannot be read still counts as used.
      m_checker.use(block, 1);
      SetLastError(ERROR_SUCCESS);
      return m_checker.m_reader.readBlock(bytes, static_cast<std::int32_t>(block));
    }
    bool metAgain() const { return m_bMetAgain; }

  private:
    Checker &m_checker;
    RunSet m_chain;
    bool m_bMetAgain = false;
  };

  void chainFinding(const qnx4::ExtentWalk &walk, const ExtentBlocks &source,
                    const std::string &name) {
    const std::uint32_t b = walk.faultBlock();
    const std::string at = name + ": extent block " + number(b);
    // To the walk, a block refused for coming back looks like a failed read, so metAgain() is
    // asked before the walk's own fault.
    switch (source.metAgain() ? qnx4::ExtentFault::Loop : walk.fault()) {
    case qnx4::ExtentFault::None:
      break;
    case qnx4::ExtentFault::Loop:
      finding(name + ": its chain of extent blocks comes back to block " + number(b));
      break;
    case qnx4::ExtentFault::TooLong:
      finding(name + ": its chain of extent blocks is longer than any extent count can say");
      break;
    case qnx4::ExtentFault::OutOfRange:
      finding(at + " lies" + outside());
      break;
    case qnx4::ExtentFault::Unreadable:
      finding(at + " cannot be read" + m_out.systemText());
      break;
    case qnx4::ExtentFault::NoSignature:
      finding(at + " is no extent block (its signature is not IamXblk)");
      break;
    case qnx4::ExtentFault::CountPastArray:
      finding(at + " counts " + number(walk.extentBlock().count) + " extents, more than the " +
              number(qnx4::kMaxExtentsPerBlock) + " it holds");
      break;
    }
  }

  // The runs and extent blocks of an entry, checked against its counts and size.
  void walkExtents(const qnx4::InodeEntry &entry, qnx4::FileKind kind, const std::string &name) {
    // use() writes into m_file, so it is renewed before any block is claimed. One is enough,
    // because a directory's own extents are finished before its children are visited.
    m_file = FileUse{};
    m_file.name = name;
    std::uint64_t runs = 0;
    std::uint64_t blocks = 0;
    std::uint32_t prev = 0;
    ExtentBlocks source(*this);
    qnx4::ExtentWalk walk(entry, source);
    // Starts as something other than End: if the check has already stopped, the loop is not
    // entered and the chain is not judged.
    auto step = qnx4::ExtentWalk::Step::Run;
    while (!m_stopped && (step = walk.next()) != qnx4::ExtentWalk::Step::End) {
      if (step == qnx4::ExtentWalk::Step::Block) {
        const std::uint32_t b = walk.block();
        const std::uint32_t back = walk.extentBlock().prevBlock;
        // Each extent block must name the one before it, and the first must name 0: in a chain of
        // blocks 40 and 55, block 40 says 0 and block 55 says 40.
        if (back != prev)
          finding(name + ": extent block " + number(b) + " points back at block " + number(back) +
                  ", not at " +
                  (prev == 0 ? std::string("0 (it is the first)") : "block " + number(prev)));
        prev = b;
        continue;
      }
      const qnx4::Extent &run = walk.run();
      // An entry with no data has a first extent of no blocks, and no run.
      if (!walk.listed() && run.blockCount == 0)
        continue;
      use(run.firstBlock, run.blockCount);
      ++runs;
      blocks += run.blockCount;
    }
    if (step == qnx4::ExtentWalk::Step::End)
      chainFinding(walk, source, name);
    if (m_pass != 1 || m_stopped)
      return;
    // Only runs the walk handed over are counted, so a chain broken by a fault can be told here as
    // well.
    if (runs != entry.extentCount)
      finding(name + ": its entry counts " + number(entry.extentCount) +
              " extents, its extent blocks hold " + number(runs));
    const std::uint64_t size = entry.size;
    // A directory fills its blocks exactly, so its size must match them to the byte.
    if (kind == qnx4::FileKind::Directory && size != blocks * kBlock)
      finding(name + ": its size is " + number(size) + " bytes, its extents hold " +
              number(blocks) + " blocks (" + number(blocks * kBlock) + " bytes)");
    // Other files may hold more blocks than they need, but not fewer. With 512-byte blocks, a size
    // of 1025 needs (1025 + 511) / 512 = 3.
    if (kind != qnx4::FileKind::Directory && blocks < (size + kBlock - 1) / kBlock)
      finding(name + ": its size of " + number(size) + " bytes needs " +
              number((size + kBlock - 1) / kBlock) + " blocks, its extents hold " + number(blocks));
    if (m_file.unmarked != 0)
      finding(name + ": " + number(m_file.unmarked) + " of the blocks it uses " +
              (m_file.unmarked == 1 ? "is" : "are") + " free in the bitmap (the first: block " +
              number(m_file.firstUnmarked) + ")");
  }

  void walkTree(int pass) {
    m_pass = pass;
    qnx4::DirNode *root = &m_root;
    // Drops what an earlier load left, so that both walks start from the same state.
    unloadChildren(root);
    m_guard.start(m_reader);
    m_file = FileUse{};
    m_file.name = "the boot and root blocks";
    // No directory entry accounts for these two blocks. Claiming them under a name of their own
    // keeps them from being noted as unused, and shows any file that uses them as sharing.
    use(1, 2);
    walkExtents(root->entry, qnx4::FileKind::Directory, "'/'");
    if (pass == 1) {
      // No child entry stands for the root, so its one name is counted here. An entry elsewhere
      // that leads to it is then told as a second name of a directory.
      Inode &inode = m_inodes[kRootPlace];
      inode.names = 1;
      inode.linkCount = root->entry.linkCount;
      inode.directory = true;
    }
    std::string why;
    m_guard.enter(root, why);
    // The root is its own parent, so its ".." is expected to name the root too.
    walkDirectory(root, "/", kRootPlace, kRootPlace);
    m_guard.stop();
  }

  // A missing entry and one that leads elsewhere are different findings; want is the place the
  // entry should name.
  void checkDot(const qnx4::DirNode *dot, const char *name, std::uint64_t want,
                const std::string &path, const char *what) {
    if (dot == nullptr)
      finding(quoted(path) + " holds no \"" + name + "\" entry");
    else if (placeOf(dot) != want)
      finding(quoted(path) + ": its \"" + name + "\" names " + placeText(placeOf(dot)) + ", not " +
              what + " at " + placeText(want));
  }

  // self and parent are the places that "." and ".." must name. The children are visited depth
  // first, and each visit to a subdirectory comes back here with this directory as the parent.
  void walkDirectory(qnx4::DirNode *dir, const std::string &path, std::uint64_t self,
                     std::uint64_t parent) {
    if (m_pass == 1)
      ++m_directories;
    const Loaded loaded = loadDirectory(m_reader, dir);
    // An incomplete directory is told, yet still walked for the entries it did give; only one that
    // did not load at all ends here.
    if (loaded != Loaded::Complete) {
      m_dirFailed = true;
      finding(m_out.loadProblem(loaded, path));
    }
    if (!isLoaded(loaded))
      return;
    const DotEntries own = ownDotEntries(dir);
    checkDot(own.self, ".", self, path, "the directory itself");
    checkDot(own.parent, "..", parent, path, "its parent");
    std::uint64_t subdirs = 0;
    for (qnx4::DirNode *child = dir->firstChild; child != nullptr && !m_stopped;
         child = child->next) {
      // The directory's own dot entries are not visited, so they do not add to the names counted
      // for an inode.
      if (own.isOwn(child))
        continue;
      // Following a stray dot entry could lead the walk back up the tree, so it is told and passed
      // over.
      if (std::strcmp(child->name, ".") == 0 || std::strcmp(child->name, "..") == 0) {
        finding(quoted(path) + " holds an entry named \"" + child->name + "\" that is not its own");
        continue;
      }
      if (qnx4::kindOf(child->entry.mode) == qnx4::FileKind::Directory)
        ++subdirs;
      visit(child, (path == "/" ? "/" + child->displayName : path + "/" + child->displayName),
            self);
    }
    // A directory is linked by its name in the parent, by its own "." and by the ".." of each
    // subdirectory: with three of them, 2 + 3 = 5.
    const std::uint64_t links = dir->entry.linkCount;
    const std::string holds = number(subdirs) + " subdirector" + (subdirs == 1 ? "y" : "ies");
    // QNX 4 itself writes its root with a count above 2 + subdirectories (4
    // with one); what the extra links stand for is not known, and no read
    // depends on them.
    if (self == kRootPlace && links > 2 + subdirs)
      note(quoted(path) + ": its link count is " + number(links) + ", above 2 + its " + holds +
           " (" + number(2 + subdirs) +
           "); QNX 4 itself counts its root higher, so it is no damage");
    else if (links != 2 + subdirs)
      finding(quoted(path) + ": its link count is " + number(links) + ", but it holds " + holds +
              " (" + number(2 + subdirs) + " expected)");
    // Released once everything below is done, so the walk does not keep the children of finished
    // directories in memory.
    unloadChildren(dir);
  }

  // Handles one name in a directory. The inode behind it is counted for every name, but its
  // extents are walked and its directory entered for the first name only.
  void visit(qnx4::DirNode *child, const std::string &path, std::uint64_t dirPlace) {
    const std::uint64_t place = placeOf(child);
    // Such a link has no usable inode behind it, so nothing is entered in m_inodes.
    if (child->danglingLink) {
      finding(quoted(path) + " is " + danglingLinkText(child->inodeBlock, child->inodeIndex));
      return;
    }
    const qnx4::FileKind kind = qnx4::kindOf(child->entry);
    // The reader keeps the short name of a link whose long-name record it
    // cannot use.
    if (child->longNameBlock != 0 && child->shortName.empty())
      finding(quoted(path) + ": its long-name record, block " + number(child->longNameBlock) +
              ", is damaged; it shows its short name");
    // Keyed by where the inode lies, so all names of one inode meet in the same record.
    auto [it, fresh] = m_inodes.try_emplace(place);
    Inode &inode = it->second;
    bool first = false;
    if (m_pass == 1) {
      // Every name adds to the count, but only the first goes on to the extents. Otherwise each
      // block of a file with two links would look shared.
      first = inode.names++ == 0;
      if (first) {
        inode.linkCount = child->entry.linkCount;
        inode.directory = kind == qnx4::FileKind::Directory;
      }
    } else {
      // The second walk has a flag of its own, because names must keep the count of the first for
      // the report.
      first = !inode.metAgain;
      inode.metAgain = true;
      // Done before the return for repeated names, so that the report lists each path and not just
      // the first.
      if (m_wantPaths.count(place) != 0)
        m_pathsOf[place].push_back(path);
    }
    if (!first) {
      // Further names are normal for a file. For a directory they are a finding, and entering it
      // again would repeat the whole tree below.
      if (inode.directory || kind == qnx4::FileKind::Directory)
        finding(quoted(path) + " names the directory at " + placeText(place) +
                ", which another entry names too; not entered again");
      return;
    }
    // Counts inodes, not names: a file with two links adds one.
    if (kind != qnx4::FileKind::Directory && m_pass == 1)
      ++m_others;
    if (qnx4::kindOf(child->entry) == qnx4::FileKind::Other) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(child->entry.mode));
      finding(quoted(path) + ": its mode " + mode + " names no type of file");
    }
    walkExtents(child->entry, kind, quoted(path));
    if (kind != qnx4::FileKind::Directory || m_stopped)
      return;
    std::string why;
    // After a refusal there is no leave(); only a directory that was entered is left.
    if (!m_guard.enter(child, why)) {
      finding(quoted(path + "/") + ": " + why);
      return;
    }
    walkDirectory(child, path, place, dirPlace);
    m_guard.leave();
  }

  // Regular files and the like: as many names as the link count says. A
  // directory's count is checked where its subdirectories are counted.
  void checkLinkCounts() {
    // Only the place is noted here. The second walk gathers the paths for it, and reportLinkCounts
    // tells them.
    for (const auto &[place, inode] : m_inodes)
      if (!inode.directory && inode.names != inode.linkCount)
        m_wantPaths.insert(place);
  }

  void reportLinkCounts() {
    // The walk left this at 2, where finding() says nothing.
    m_pass = 1;
    for (auto &[place, paths] : m_pathsOf) {
      const Inode &inode = m_inodes[place];
      // Puts the names in alphabetical order, whatever order the directories held them in.
      std::sort(paths.begin(), paths.end());
      std::string names;
      for (const std::string &path : paths)
        names += (names.empty() ? "" : ", ") + quoted(path);
      finding(names + ": link count " + number(inode.linkCount) + ", but " + number(inode.names) +
              (inode.names == 1 ? " entry names" : " entries name") + " the inode at " +
              placeText(place));
    }
  }

  void reportShared() {
    m_pass = 1;
    // Ordered by owner number, which is the order in which the second walk met the files.
    for (const auto &[owners, shared] : m_pairs) {
      const std::string blocks =
          number(shared.blocks) + (shared.blocks == 1 ? " block" : " blocks");
      if (owners.first == owners.second)
        finding(m_owners[owners.first] + " uses " + blocks + " twice (the first: block " +
                number(shared.first) + ")");
      else
        finding(m_owners[owners.first] + " and " + m_owners[owners.second] + " share " + blocks +
                " (the first: block " + number(shared.first) + ")");
    }
  }

  // Live entries of /.inodes that no directory names: lost files, their
  // blocks held in the bitmap for nothing.
  void checkInodesFile() {
    std::uint8_t raw[kBlock];
    if (!m_reader.readBlock(raw, qnx4::kRootBlock))
      return;
    qnx4::DirNode inodes;
    inodes.entry = qnx4::decodeRootBlock(raw).inodes;
    // Without a live regular file there are no inode entries to look through.
    if (inodes.entry.linkCount == 0 || qnx4::kindOf(inodes.entry) != qnx4::FileKind::File)
      return;
    RunList list;
    if (m_reader.walkFileExtents(&inodes, list) < 0)
      return; // its own walk has said what is wrong with it
    // Blocks the size covers, rounded up. Runs may hold more, and what lies past the size is not
    // read as entries.
    std::uint64_t left = (std::uint64_t{inodes.entry.size} + kBlock - 1) / kBlock;
    bool reserved = true;
    for (const qnx4::Extent &run : list.runs) {
      for (std::uint32_t k = 0; k < run.blockCount && left > 0; ++k, --left) {
        const std::uint32_t block = run.firstBlock + k;
        if (!m_reader.readBlock(raw, static_cast<std::int32_t>(block)))
          return;
        // Slot 0 of the file's first block is left out; from the second block on, every slot is
        // looked at.
        for (std::size_t slot = reserved ? 1 : 0; slot < qnx4::kSlotsPerBlock; ++slot) {
          const std::uint8_t *bytes = qnx4::slotAt(raw, slot);
          if (qnx4::isEmptySlot(bytes))
            continue;
          const qnx4::InodeEntry entry = qnx4::decodeInodeEntry(bytes);
          const std::uint64_t place = std::uint64_t{block} * qnx4::kSlotsPerBlock + slot;
          // m_inodes holds the places the first walk reached by name, so this works only after
          // that walk is complete. An entry with a link count of 0 is not live and is passed over.
          if (entry.linkCount != 0 && m_inodes.count(place) == 0)
            finding("'/.inodes' holds a live entry \"" +
                    m_out.printable(std::string(entry.fileName,
                                                strnlen(entry.fileName, qnx4::kFileNameLength))) +
                    "\" at " + placeText(place) + " (link count " + number(entry.linkCount) +
                    ") that no directory names");
        }
        reserved = false;
      }
    }
  }

  // Blocks the bitmap holds in use that nothing uses: lost space, not damage
  // to anything that can be read.
  void noteUnusedBlocks() {
    std::uint64_t unused = 0;
    std::uint64_t first = 0;
    // The count goes up only for a block that is marked and unseen. Going upwards from 1, the
    // first one kept is also the lowest.
    for (std::uint64_t b = 1; b <= m_blocks; ++b)
      if (marked(b) && !m_seen.test(b) && unused++ == 0)
        first = b;
    // Leaves m_findings alone, so a check with nothing but this note still ends Clean.
    if (unused != 0)
      m_out.line("note: " + number(unused) + " block" + (unused == 1 ? " is" : "s are") +
                 " marked in use that no entry uses (the first: block " + number(first) + ")");
  }

  QNXReader &m_reader;
  qnx4::DirNode &m_root;
  CheckOutput &m_out;
  volume::WalkGuard m_guard;
  int m_pass = 1;
  std::uint64_t m_blocks = 0; // the bitmap's, within the source
  std::vector<std::uint8_t> m_bitmap;
  // Blocks met at least once in the first walk.
  BlockBits m_seen;
  BlockBits m_shared; // blocks met more than once
  bool m_anyShared = false;
  std::uint64_t m_work = 0;
  std::uint64_t m_workLimit = 0;
  bool m_stopped = false;
  // Chooses the wording of outside(): a source that ends too soon, or a block number beyond the
  // filesystem.
  bool m_cutShort = false;
  bool m_dirFailed = false;
  std::uint64_t m_findings = 0;
  std::uint64_t m_directories = 0;
  std::uint64_t m_others = 0;
  std::uint64_t m_used = 0;
  FileUse m_file;
  // By the place of the inode entry, as placeOf gives it; the root is under kRootPlace.
  std::unordered_map<std::uint64_t, Inode> m_inodes;
  // The second walk: the paths of inodes whose link counts are wrong, and
  // who shares which blocks.
  std::unordered_set<std::uint64_t> m_wantPaths;
  std::map<std::uint64_t, std::vector<std::string>> m_pathsOf;
  std::vector<std::string> m_owners;
  // From a shared block to the number of the first file the second walk met it in.
  std::unordered_map<std::uint32_t, std::uint32_t> m_ownerOf;
  // The key is the file that met the block first, then the later one; both are equal when one file
  // uses a block twice.
  std::map<std::pair<std::uint32_t, std::uint32_t>, Shared> m_pairs;
};

} // namespace

// The check unloads and reloads the children of root, so pointers to them taken before the call
// must not be used after it.
CheckResult checkFilesystem(QNXReader &reader, qnx4::DirNode &root, CheckOutput &out) {
  return Checker(reader, root, out).run();
}

} // namespace volume
