// Names past 48 bytes: a link holds a shortened form and the block of a
// record in /.longfilenames that holds the whole name.
#include "qnx4/dir_node.h"
#include "qnx4/extent_walk.h"
#include "qnx4/names.h"
#include "qnx4/records.h"
#include "reader/debug_pane.h"
#include "reader/extent_blocks.h"
#include "reader/qnx_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using qnx4::DirNode;

namespace {

// extentCount is 16 bits: no sound file has more runs.
constexpr std::size_t kMaxRuns = 0xFFFF;

// Records this close together in one run of the file are read at once.
constexpr std::uint32_t kRecordWindowBlocks = 64;

bool isRootFile(const std::string &name, const qnx4::InodeEntry &e, const char *wanted) {
  return name == wanted && qnx4::kindOf(e.mode) == qnx4::FileKind::File;
}

bool isLongNameFile(const std::string &name, const qnx4::InodeEntry &e) {
  return isRootFile(name, e, ".longfilenames");
}

} // namespace

template <typename Visit> void QNXReader::forEachRun(const qnx4::InodeEntry &entry, Visit visit) {
  // Whatever breaks the chain ends it quietly: the runs before the break
  // are all there is to use.
  ReaderExtentBlocks blocks(*this);
  qnx4::ExtentWalk walk(entry, blocks);
  for (qnx4::ExtentWalk::Step step; (step = walk.next()) != qnx4::ExtentWalk::Step::End;)
    if (step == qnx4::ExtentWalk::Step::Run && !visit(walk.run()))
      return;
}

void QNXReader::forgetLongNameFile() {
  m_longNameRuns.clear();
  m_bLongNameFileKnown = false;
  m_bitmapRuns.clear();
  m_bBitmapKnown = false;
  m_bitmapCached = UINT32_MAX;
}

void QNXReader::learnBitmap() {
  m_bBitmapKnown = true;
  DirNode root;
  qnx4::InodeEntry file{};
  if (readRoot(&root) != 0 || root.storedName != "/" || !findInRoot(root.entry, file, ".bitmap"))
    return;
  std::vector<qnx4::Extent> runs;
  forEachRun(file, [&](const qnx4::Extent &run) {
    if (run.blockCount != 0)
      runs.push_back(run);
    return runs.size() < kMaxRuns;
  });
  m_bitmapRuns = std::move(runs);
}

bool QNXReader::markedInUse(std::uint32_t first, std::uint32_t count, std::uint32_t &firstFree) {
  if (!m_bBitmapKnown)
    learnBitmap();
  if (m_bitmapRuns.empty() || first == 0)
    return true;
  // Run by run of the bitmap file, as the blocks' bytes lie in it.
  std::uint64_t runStart = 0; // the first bitmap block of the run below
  std::size_t run = 0;
  for (std::uint64_t b = first; b < std::uint64_t{first} + count; ++b) {
    const std::uint64_t byte = qnx4::bitmapByteOf(b);
    const std::uint64_t fileBlock = byte / qnx4::kBlockSize;
    while (run < m_bitmapRuns.size() && fileBlock >= runStart + m_bitmapRuns[run].blockCount)
      runStart += m_bitmapRuns[run++].blockCount;
    if (run == m_bitmapRuns.size()) {
      firstFree = static_cast<std::uint32_t>(b); // past the bitmap: no block of the filesystem
      return false;
    }
    if (fileBlock != m_bitmapCached) {
      const std::uint64_t disk = m_bitmapRuns[run].firstBlock + (fileBlock - runStart);
      if (!runFits(static_cast<std::int64_t>(disk), 1) ||
          !readBlock(m_bitmapBlock, static_cast<std::int32_t>(disk))) {
        // A bitmap that cannot be read says nothing either way.
        m_bitmapCached = UINT32_MAX;
        return true;
      }
      m_bitmapCached = static_cast<std::uint32_t>(fileBlock);
    }
    const std::uint8_t bits = m_bitmapBlock[byte % qnx4::kBlockSize];
    // Eight blocks at a time where they all lie in one byte.
    if (bits == 0xFF && (b - 1) % 8 == 0 && b + 8 <= std::uint64_t{first} + count) {
      b += 7;
      continue;
    }
    if ((bits & qnx4::bitmapMaskOf(b)) == 0) {
      firstFree = static_cast<std::uint32_t>(b);
      return false;
    }
  }
  return true;
}

const qnx4::Extent *QNXReader::longNameRunOf(std::uint32_t block) const {
  auto after =
      std::upper_bound(m_longNameRuns.begin(), m_longNameRuns.end(), block,
                       [](std::uint32_t b, const qnx4::Extent &run) { return b < run.firstBlock; });
  if (after == m_longNameRuns.begin())
    return nullptr;
  const qnx4::Extent &run = *(after - 1);
  return block - run.firstBlock < run.blockCount ? &run : nullptr;
}

// The file is an inode entry of the root: taken from the chain being
// resolved when that is the root's, else found by a scan of the root's own
// slots (once per source), which resolves no links.
void QNXReader::learnLongNameFile(const DirNode *dir, const DirNode *chain) {
  DirNode root;
  if (readRoot(&root) != 0 || root.storedName != "/")
    return;
  qnx4::InodeEntry file{};
  bool found = false;
  if (dir->entry.firstExtent.firstBlock == root.entry.firstExtent.firstBlock &&
      dir->entry.extentBlock == root.entry.extentBlock) {
    for (const DirNode *n = chain; n != nullptr && !found; n = n->next)
      if (isLongNameFile(n->storedName, n->entry)) {
        file = n->entry;
        found = true;
      }
  } else {
    found = findInRoot(root.entry, file);
  }
  if (!found)
    return;
  // Gathered apart: out of memory part-way leaves the runs unlearnt, and
  // the next long name learns them again.
  std::vector<qnx4::Extent> runs;
  forEachRun(file, [&](const qnx4::Extent &run) {
    if (run.blockCount != 0)
      runs.push_back(run);
    return runs.size() < kMaxRuns;
  });
  std::sort(runs.begin(), runs.end(), [](const qnx4::Extent &a, const qnx4::Extent &b) {
    return a.firstBlock < b.firstBlock;
  });
  m_longNameRuns = std::move(runs);
}

bool QNXReader::findInRoot(const qnx4::InodeEntry &root, qnx4::InodeEntry &file,
                           const char *wanted) {
  // No sound root holds more blocks than the source.
  std::int64_t budget = m_nSourceBlocks == kUnknownSourceBlocks ? INT32_MAX : m_nSourceBlocks;
  bool found = false;
  auto scan = [&](const qnx4::Extent &run) {
    std::uint8_t raw[qnx4::kBlockSize];
    if (!runFits(run.firstBlock, run.blockCount))
      return true;
    for (std::uint32_t k = 0; k < run.blockCount && !found; ++k) {
      if (--budget < 0 || !readBlock(raw, static_cast<std::int32_t>(run.firstBlock + k)))
        return false;
      for (std::size_t i = 0; i < qnx4::kSlotsPerBlock && !found; ++i) {
        const std::uint8_t *slot = qnx4::slotAt(raw, i);
        if (qnx4::isEmptySlot(slot) || qnx4::isLinkSlot(slot))
          continue;
        const qnx4::InodeEntry e = qnx4::decodeInodeEntry(slot);
        const std::string name(e.fileName, strnlen(e.fileName, qnx4::kFileNameLength));
        if (e.linkCount != 0 && isRootFile(name, e, wanted)) {
          file = e;
          found = true;
        }
      }
    }
    return !found;
  };
  forEachRun(root, scan);
  return found;
}

void QNXReader::resolveLongNames(const DirNode *dir, DirNode *chain) {
  std::vector<DirNode *> named;
  for (DirNode *n = chain; n != nullptr; n = n->next)
    if (n->longNameBlock != 0)
      named.push_back(n);
  if (named.empty())
    return;
  if (!m_bLongNameFileKnown) {
    learnLongNameFile(dir, chain);
    m_bLongNameFileKnown = true;
  }
  // In block order, so that records lying together come in one read.
  std::stable_sort(named.begin(), named.end(), [](const DirNode *a, const DirNode *b) {
    return a->longNameBlock < b->longNameBlock;
  });
  std::vector<std::uint8_t> window(std::size_t{kRecordWindowBlocks} * qnx4::kBlockSize);
  std::string name;
  for (std::size_t i = 0; i < named.size();) {
    const std::uint32_t first = named[i]->longNameBlock;
    const qnx4::Extent *run = runFits(first, 1) ? longNameRunOf(first) : nullptr;
    if (run == nullptr) {
      keepShortName(*named[i++], runFits(first, 1) ? "it is not a block of /.longfilenames"
                                                   : "it lies outside the source");
      continue;
    }
    // The records after it in the same run of the file, within one window.
    const std::uint64_t runEnd = std::uint64_t{run->firstBlock} + run->blockCount;
    std::size_t end = i + 1;
    while (end < named.size() && named[end]->longNameBlock - first < kRecordWindowBlocks &&
           named[end]->longNameBlock < runEnd &&
           runFits(first, named[end]->longNameBlock - first + 1))
      ++end;
    const std::uint32_t count = named[end - 1]->longNameBlock - first + 1;
    const bool together = count == 1 ? readBlock(window.data(), static_cast<std::int32_t>(first))
                                     : readBlocks(window.data(), static_cast<std::int32_t>(first),
                                                  static_cast<std::int32_t>(count));
    for (; i < end; ++i) {
      DirNode &n = *named[i];
      // A record is one entry's: those naming it after the first keep their
      // short names, so a record costs its name once however many name it.
      if (i > 0 && named[i - 1]->longNameBlock == n.longNameBlock) {
        if (i < 2 || named[i - 2]->longNameBlock != n.longNameBlock)
          noteSharedRecord(n.longNameBlock, *named[i - 1]);
        continue;
      }
      const std::uint32_t at = n.longNameBlock - first;
      std::uint8_t *record = window.data() + std::size_t{at} * qnx4::kBlockSize;
      // A window that failed as a whole is read again record by record.
      if (!together && (count == 1 || !readBlock(record, static_cast<std::int32_t>(first + at))))
        keepShortName(n, "it cannot be read");
      else if (!qnx4::decodeLongNameRecord(record, name))
        keepShortName(n, "it holds no name ended by a NUL");
      else {
        n.shortName = std::move(n.storedName);
        n.storedName = name;
      }
    }
  }
}

void QNXReader::noteSharedRecord(std::uint32_t block, const DirNode &first) {
  const std::string text = "\r\nreadDirectory: the long-name record " + std::to_string(block) +
                           " is named by more than one entry; the first, \"" +
                           qnx4::displayText(first.storedName) +
                           "\", reads it, the others keep their short names\r\n";
  debugAppend(text.c_str());
  debugPush();
}

void QNXReader::keepShortName(const DirNode &node, const char *why) {
  const std::string text = "\r\nreadDirectory: the long-name record " +
                           std::to_string(node.longNameBlock) + " of \"" +
                           qnx4::displayText(node.storedName) + "\" is damaged (" + why +
                           "); its short name is kept\r\n";
  debugAppend(text.c_str());
  debugPush();
}
