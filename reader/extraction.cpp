// Copying a regular file's extents out of the source into an output file,
// in chunks of 20 blocks with a progress report each; and the extent walk
// that this copy and the bulk one share.
#include "qnx4/extent_walk.h"
#include "reader/extent_blocks.h"
#include "reader/qnx_reader.h"
#include "reader/run_set.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::uint32_t kChunkBlocks = 20;
constexpr std::uint64_t kBlockSize = qnx4::kBlockSize;
constexpr std::uint64_t kMaxBlockNumber = std::numeric_limits<std::int32_t>::max();

// Shared by every run; the reader is not reentrant.
std::uint8_t g_copyBuffer[kChunkBlocks * qnx4::kBlockSize];

// A failure found in the file's own data: the last error says so, not what
// an earlier call left there.
int corrupt(int code) {
  SetLastError(ERROR_FILE_CORRUPT);
  return code;
}

} // namespace

// copyFile's end of the walk: every run copied as it comes.
class QNXReader::ChunkCopier final : public RunSink {
public:
  ChunkCopier(QNXReader &reader, HANDLE out, std::uint32_t total)
      : m_reader(reader), m_hOut(out), m_nTotal(total) {}

  int take(std::uint32_t first, std::uint32_t count, bool listed, std::uint64_t before) override {
    const std::uint32_t from = before > std::numeric_limits<std::uint32_t>::max()
                                   ? std::numeric_limits<std::uint32_t>::max()
                                   : static_cast<std::uint32_t>(before);
    if (m_reader.copyBlocks(first, count, m_hOut, from, m_nTotal) < 0)
      return failureCode(listed);
    return 0;
  }
  int flush() override { return 0; }

private:
  QNXReader &m_reader;
  HANDLE m_hOut;
  std::uint32_t m_nTotal;
};

int QNXReader::copyBlocks(std::uint32_t first, std::uint32_t count, HANDLE out,
                          std::uint32_t before, std::uint32_t total) {
  // The walk has refused runs at block 0, of no blocks, or past the source.
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t chunk = count - done;
    if (chunk > kChunkBlocks)
      chunk = kChunkBlocks;
    if (!readBlocks(g_copyBuffer, static_cast<std::int32_t>(first + done),
                    static_cast<std::int32_t>(chunk)))
      return -2;
    DWORD length = chunk * static_cast<DWORD>(kBlockSize);
    DWORD written = 0;
    if (!WriteFile(out, g_copyBuffer, length, &written, nullptr) || written != length)
      return -3;
    done += chunk;
    // 64 bits and at most 100: a damaged file may list far more blocks than
    // its size needs.
    if (m_pSink != nullptr) {
      std::uint64_t percent = (std::uint64_t{done} + before) * 100 / std::uint64_t{total};
      m_pSink->setProgress(static_cast<int>(percent > 100 ? 100 : percent));
    }
  }
  return static_cast<int>(done);
}

int QNXReader::walkExtents(const qnx4::InodeEntry &entry, std::uint32_t total, RunSink &sink) {
  // Out of memory for the runs the walk keeps is a failed read of an extent
  // block, not the end of the program.
  try {
    return walkExtentsOf(entry, total, sink);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -3;
  }
}

int QNXReader::walkExtentsOf(const qnx4::InodeEntry &entry, std::uint32_t total, RunSink &sink) {
  std::int64_t remaining = std::int64_t{entry.extentCount} - 1;
  // Wide enough that extents repeating the same blocks cannot wrap it.
  std::uint64_t copied = 0;

  // What the sink still holds goes out before any failure of the walk's
  // own, and a failure in it comes first, as it would have come first.
  auto fail = [&sink](int code, bool damaged) {
    const int pending = sink.flush();
    if (pending < 0)
      return pending;
    return damaged ? corrupt(code) : code;
  };
  // Extents of one file that share a block are damage: a copy would repeat
  // the source's blocks up to the stated size.
  RunSet claimed;
  auto takeRun = [&](const qnx4::Extent &extent, bool listed) {
    const int code = RunSink::failureCode(listed);
    if (!listed)
      claimed.claim(extent.firstBlock, extent.blockCount);
    else if (extent.firstBlock != 0 && !claimed.claim(extent.firstBlock, extent.blockCount))
      return fail(code, true);
    if (extent.firstBlock == 0 || extent.blockCount == 0)
      return fail(code, true);
    // A run past the source's end (or past what a block number can address)
    // cannot be read; refusing it here writes no garbage for it.
    const std::uint64_t last = std::uint64_t{extent.firstBlock} + extent.blockCount - 1;
    if (last > kMaxBlockNumber ||
        (m_nSourceBlocks > 0 && last > static_cast<std::uint64_t>(m_nSourceBlocks))) {
      const int pending = sink.flush();
      if (pending < 0)
        return pending;
      // The read of the first chunk is refused; say so as a failed read would.
      reportShortRead("readBlocks", 0,
                      std::uint64_t{std::min(extent.blockCount, kChunkBlocks)} * kBlockSize);
      return corrupt(code);
    }
    const int r = sink.take(extent.firstBlock, extent.blockCount, listed, copied);
    if (r < 0)
      return r;
    copied += extent.blockCount;
    return 0;
  };

  ReaderExtentBlocks blocks(*this);
  qnx4::ExtentWalk walk(entry, blocks);
  for (qnx4::ExtentWalk::Step step; (step = walk.next()) != qnx4::ExtentWalk::Step::End;) {
    if (step != qnx4::ExtentWalk::Step::Run)
      continue;
    if (int r = takeRun(walk.run(), walk.listed()); r < 0)
      return r;
    if (!walk.listed())
      continue;
    remaining -= 1;
    // Past the size's last block the copy can only end in -8; stop here.
    if (copied > total)
      return fail(-8, true);
  }
  // A broken chain is a failed read of its extent block, one that is no
  // extent block a bad one.
  switch (walk.fault()) {
  case qnx4::ExtentFault::None:
    break;
  case qnx4::ExtentFault::Unreadable:
    return fail(-3, false);
  case qnx4::ExtentFault::Loop:
  case qnx4::ExtentFault::TooLong:
  case qnx4::ExtentFault::OutOfRange:
    return fail(-3, true);
  case qnx4::ExtentFault::NoSignature:
  case qnx4::ExtentFault::CountPastArray:
    return fail(-4, true);
  }

  if (int r = sink.flush(); r < 0)
    return r;
  if (remaining > 0)
    return corrupt(-6);
  // The blocks copied must cover the size and end within its last block.
  if (copied * kBlockSize < entry.size || copied * kBlockSize - entry.size > kBlockSize - 1)
    return corrupt(-8);
  return static_cast<int>(copied);
}

int QNXReader::copyFile(qnx4::DirNode *node, HANDLE out, ProgressSink *sink) {
  if (!isCopyable(node))
    return -1;
  m_pSink = sink;

  const qnx4::InodeEntry &entry = node->entry;
  if (entry.size == 0) {
    if (sink != nullptr)
      sink->setProgress(100);
    return 0;
  }

  std::uint32_t total = entry.size / kBlockSize + (entry.size % kBlockSize != 0 ? 1 : 0);
  ChunkCopier copier(*this, out, total);
  const int copied = walkExtents(entry, total, copier);
  if (copied < 0)
    return copied;

  seekFile(out, static_cast<LONG>(entry.size), 0, FILE_BEGIN);
  SetEndOfFile(out);
  if (m_pSink != nullptr)
    m_pSink->setProgress(100);
  return copied;
}

bool QNXReader::isCopyable(const qnx4::DirNode *node) {
  if (node == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The dialog's copy has always gone by two bits, not the kind: any mode
  // with the regular bit and without the directory bit is copied.
  if ((node->entry.mode & qnx4::kModeDirectory) != 0 ||
      (node->entry.mode & qnx4::kModeRegular) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

LONGLONG seekFile(HANDLE file, LONG low, LONG high, DWORD method) {
  // A low half of all ones is a valid position too; only the error code
  // tells it from a failure, so clear it for the call and put it back after.
  DWORD previous = GetLastError();
  SetLastError(ERROR_SUCCESS);
  LONG newHigh = high;
  DWORD newLow = SetFilePointer(file, low, &newHigh, method);
  if (newLow == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
    return -1;
  SetLastError(previous);
  return static_cast<LONGLONG>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(newHigh)) << 32) | newLow);
}
