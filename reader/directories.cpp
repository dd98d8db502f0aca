// Directory loading: the root entry, the slots of a directory's extents, and
// the links they hold, turned into DirNode chains.
#include "qnx4/dir_node.h"
#include "qnx4/extent_walk.h"
#include "qnx4/names.h"
#include "qnx4/records.h"
#include "reader/extent_blocks.h"
#include "reader/qnx_reader.h"
#include "reader/run_set.h"

#include <cstring>
#include <new>

using qnx4::DirNode;

namespace {

// The block of the link resolved last and its name; shared by every call of
// a thread, so directory loading is not reentrant. One set a thread: readers
// of one source on several threads (the mount's) load at once.
thread_local std::uint8_t s_linkBlock[qnx4::kBlockSize];
thread_local char s_linkName[qnx4::kLinkNameLength + 1];
// One piece of a directory run at a time.
constexpr std::uint32_t kDirPieceBlocks = 64;
thread_local std::uint8_t s_dirPiece[kDirPieceBlocks * qnx4::kBlockSize];

// A name ends at its field's first NUL, or at the first byte outside 0x20..0x7F.
void takeName(char *to, const char *field, std::size_t fieldLength) {
  std::size_t length = 0;
  while (length < fieldLength) {
    auto byte = static_cast<unsigned char>(field[length]);
    if (byte < 0x20 || byte > 0x7F)
      break;
    to[length] = field[length];
    ++length;
  }
  to[length] = '\0';
}

// Owns a chain being built: released unless handed on, also when an
// allocation fails part-way.
class ChainGuard {
public:
  ChainGuard() = default;
  ~ChainGuard() { qnx4::releaseChain(m_pHead); }
  ChainGuard(const ChainGuard &) = delete;
  ChainGuard &operator=(const ChainGuard &) = delete;

  DirNode *head() const { return m_pHead; }
  void hold(DirNode *head) { m_pHead = head; }
  DirNode *handOn() {
    DirNode *head = m_pHead;
    m_pHead = nullptr;
    return head;
  }

private:
  DirNode *m_pHead = nullptr;
};

} // namespace

DirNode *QNXReader::readDirBlocks(std::uint32_t first, std::uint32_t count, DirNode **tail) {
  m_bRunFailed = false;
  // Every refusal of the data itself says so in the last error, or the
  // caller's message would name whatever an earlier call left there.
  if (first == 0 || count == 0) {
    SetLastError(ERROR_FILE_CORRUPT);
    return nullptr;
  }
  if (tail != nullptr)
    *tail = nullptr;
  // A run the source cannot hold is damage; refuse it before reading, with
  // the line of a read that got nothing.
  if (!runFits(first, count)) {
    reportShortRead("readBlocks", 0, std::uint64_t{count} * qnx4::kBlockSize);
    SetLastError(ERROR_FILE_CORRUPT);
    m_bRunFailed = true;
    return nullptr;
  }

  ChainGuard chain;
  DirNode *last = nullptr;
  // Read in pieces of a bounded size: a run may claim gigabytes of a sparse
  // source, and its slots need no more than one piece at a time.
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t piece = count - done < kDirPieceBlocks ? count - done : kDirPieceBlocks;
    if (!readBlocks(s_dirPiece, static_cast<std::int32_t>(first + done),
                    static_cast<std::int32_t>(piece))) {
      m_bRunFailed = true;
      return nullptr;
    }
    done += piece;
    for (std::size_t offset = 0; offset < piece * qnx4::kBlockSize; offset += qnx4::kSlotSize) {
      const std::uint8_t *slot = s_dirPiece + offset;
      if (qnx4::isEmptySlot(slot))
        continue;
      qnx4::InodeEntry entry;
      const char *name = nullptr;
      std::size_t nameLength = 0;
      std::uint32_t inodeBlock = 0;
      std::uint8_t inodeIndex = 0;
      std::uint32_t longNameBlock = 0;
      bool dangling = false;
      if (qnx4::isLinkSlot(slot)) {
        qnx4::LinkEntry link = qnx4::decodeLinkEntry(slot);
        std::memcpy(s_linkName, link.linkName, qnx4::kLinkNameLength);
        s_linkName[qnx4::kLinkNameLength] = '\0';
        // An index past the block's eight slots counts as a failed read.
        if (link.inodeIndex >= qnx4::kSlotsPerBlock || link.inodeBlock > INT32_MAX) {
          SetLastError(ERROR_FILE_CORRUPT);
          m_bRunFailed = true;
          return nullptr;
        }
        if (!readBlock(s_linkBlock, static_cast<std::int32_t>(link.inodeBlock))) {
          m_bRunFailed = true;
          return nullptr;
        }
        const std::uint8_t *target = qnx4::slotAt(s_linkBlock, link.inodeIndex);
        entry = qnx4::decodeInodeEntry(target);
        // Nothing live there (another link, itself included, counts as
        // nothing): the entry is kept, marked, for the front ends to name.
        dangling = qnx4::isEmptySlot(target) || qnx4::isLinkSlot(target) || entry.linkCount == 0;
        if (dangling)
          entry = qnx4::InodeEntry{};
        inodeBlock = link.inodeBlock;
        inodeIndex = link.inodeIndex;
        name = s_linkName;
        nameLength = qnx4::kLinkNameLength;
        longNameBlock = qnx4::longNameBlockOf(link);
      } else {
        entry = qnx4::decodeInodeEntry(slot);
        inodeBlock = first + done - piece + static_cast<std::uint32_t>(offset / qnx4::kBlockSize);
        inodeIndex = static_cast<std::uint8_t>(offset / qnx4::kSlotSize % qnx4::kSlotsPerBlock);
        name = reinterpret_cast<const char *>(slot);
        nameLength = qnx4::kFileNameLength;
      }
      if (entry.linkCount == 0 && !dangling)
        continue;
      // In the chain before anything else is allocated for it: should that
      // fail, the guard releases it with the rest.
      auto *node = new DirNode;
      if (chain.head() == nullptr) {
        chain.hold(node);
      } else {
        last->next = node;
        node->prev = last;
      }
      last = node;
      node->entry = entry;
      node->inodeBlock = inodeBlock;
      node->inodeIndex = inodeIndex;
      takeName(node->name, name, nameLength);
      node->storedName.assign(name, strnlen(name, nameLength));
      node->longNameBlock = longNameBlock;
      node->danglingLink = dangling;
    }
  }
  if (tail != nullptr)
    *tail = last;
  // A directory's runs hold at least its "." and "..".
  if (chain.head() == nullptr)
    SetLastError(ERROR_FILE_CORRUPT);
  return chain.handOn();
}

int QNXReader::readRoot(DirNode *node) {
  std::uint8_t block[qnx4::kBlockSize];
  if (!readBlock(block, qnx4::kRootBlock))
    return -1;
  for (std::size_t i = 0; i < qnx4::kSlotsPerBlock; ++i) {
    const std::uint8_t *slot = qnx4::slotAt(block, i);
    qnx4::InodeEntry entry = qnx4::decodeInodeEntry(slot);
    bool used = !qnx4::isEmptySlot(slot) && (qnx4::isLinkSlot(slot) || entry.linkCount != 0);
    if (used && qnx4::slotFileNameIs(slot, "/")) {
      // Taken as it lies: a root slot in link form is not resolved.
      node->entry = entry;
      node->inodeBlock = qnx4::kRootBlock;
      node->inodeIndex = static_cast<std::uint8_t>(i);
      std::strcpy(node->name, "/");
      node->storedName = "/";
      node->displayName = "/";
      return 0;
    }
  }
  // No root entry: not a QNX4 filesystem, or a damaged one. The node stays
  // as it was, and the readDirectory that follows fails on it.
  SetLastError(ERROR_FILE_CORRUPT);
  return 0;
}

DirNode *QNXReader::readDirectory(DirNode *node) {
  // Out of memory anywhere in the load is a failed read of this directory,
  // not the end of the program.
  try {
    return loadDirectory(node);
  } catch (const std::bad_alloc &) {
    m_lastDirectory = DirectoryLoad::Failed;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

DirNode *QNXReader::loadDirectory(DirNode *node) {
  m_lastDirectory = DirectoryLoad::Failed;
  if (node == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The front ends ask only for nodes they hold as directories; the one that
  // can fail here is a root entry that is missing or is no directory.
  if (!node->isDirectory()) {
    SetLastError(ERROR_FILE_CORRUPT);
    return nullptr;
  }
  // A run is damage, refused unread, when it takes the directory past its
  // bound or the bitmap marks a block of it free: a sparse source cannot
  // make one directory cost a read of its whole size.
  // A run the source cannot hold is not read either; it is left to the
  // checks below and counts for nothing.
  auto mayRead = [this](const qnx4::Extent &run, std::uint64_t total) {
    if (run.blockCount == 0 || !runFits(run.firstBlock, run.blockCount))
      return true;
    if (total > kMaxDirectoryBlocks) {
      m_lastDirectory = DirectoryLoad::TooLarge;
      m_lastDirectoryFault = total;
      SetLastError(ERROR_FILE_CORRUPT);
      return false;
    }
    std::uint32_t free = 0;
    if (!markedInUse(run.firstBlock, run.blockCount, free)) {
      m_lastDirectory = DirectoryLoad::FreeBlocks;
      m_lastDirectoryFault = free;
      SetLastError(ERROR_FILE_CORRUPT);
      return false;
    }
    return true;
  };
  ReaderExtentBlocks blocks(*this, m_pWalkClaims);
  qnx4::ExtentWalk walk(node->entry, blocks);
  // The first extent comes first, before any extent block is read.
  walk.next();
  const qnx4::Extent firstExtent = walk.run();
  // Runs of one directory that overlap each other, or (during a walk) runs
  // of another directory already read, are damage: a failed read of it.
  RunSet own;
  if (!mayRead(firstExtent, firstExtent.blockCount))
    return nullptr;
  if (runFits(firstExtent.firstBlock, firstExtent.blockCount) &&
      !claimRun(own, firstExtent.firstBlock, firstExtent.blockCount)) {
    m_lastDirectory = DirectoryLoad::Overlapping;
    SetLastError(ERROR_FILE_CORRUPT);
    return nullptr;
  }
  DirNode *tail = nullptr;
  ChainGuard loaded;
  loaded.hold(readDirBlocks(firstExtent.firstBlock, firstExtent.blockCount, &tail));
  if (loaded.head() == nullptr)
    return nullptr;

  bool incomplete = false;
  // corrupt: the data itself is refused (a failed read has set its own error).
  auto fail = [&](DirectoryLoad why, bool corrupt = true) -> DirNode * {
    m_lastDirectory = why;
    if (corrupt)
      SetLastError(ERROR_FILE_CORRUPT);
    return nullptr;
  };
  // No directory can hold more blocks than the source.
  const std::int64_t limit = m_nSourceBlocks == kUnknownSourceBlocks ? INT32_MAX : m_nSourceBlocks;
  std::int64_t dirBlocks = firstExtent.blockCount;
  for (qnx4::ExtentWalk::Step step; (step = walk.next()) != qnx4::ExtentWalk::Step::End;) {
    if (step != qnx4::ExtentWalk::Step::Run)
      continue;
    const qnx4::Extent extent = walk.run();
    if (!mayRead(extent, static_cast<std::uint64_t>(dirBlocks) + extent.blockCount))
      return nullptr;
    if (runFits(extent.firstBlock, extent.blockCount)) {
      if ((dirBlocks += extent.blockCount) > limit)
        return fail(DirectoryLoad::Failed);
      if (!claimRun(own, extent.firstBlock, extent.blockCount))
        return fail(DirectoryLoad::Overlapping);
    }
    DirNode *chainTail = nullptr;
    DirNode *chain = readDirBlocks(extent.firstBlock, extent.blockCount, &chainTail);
    if (chain == nullptr) {
      // An empty run adds nothing; one that cannot be read loses entries.
      incomplete = incomplete || m_bRunFailed;
      continue;
    }
    tail->next = chain;
    chain->prev = tail;
    tail = chainTail;
  }
  // An extent block met before in the walk is another directory's; any
  // other break of the chain is a failed read of this one.
  if (blocks.claimedBefore())
    return fail(DirectoryLoad::Overlapping);
  if (walk.fault() != qnx4::ExtentFault::None)
    return fail(DirectoryLoad::Failed, qnx4::isDamage(walk.fault()));
  m_lastDirectory = incomplete ? DirectoryLoad::Incomplete : DirectoryLoad::Complete;
  resolveLongNames(node, loaded.head());
  qnx4::assignDisplayNames(loaded.head());
  return loaded.handOn();
}

bool QNXReader::claimRun(RunSet &own, std::uint32_t first, std::uint32_t count) {
  if (first == 0 || count == 0)
    return true;
  if (!own.claim(first, count))
    return false;
  return m_pWalkClaims == nullptr || m_pWalkClaims->claim(first, count);
}
