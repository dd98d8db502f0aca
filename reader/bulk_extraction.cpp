// The command line's copy of a regular file: the shared extent walk, read in
// windows of up to 1 MiB of the source and written with one gathered write
// per window, instead of one read and one write per 10 KiB chunk.
#include "reader/qnx_reader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint64_t kBlockSize = qnx4::kBlockSize;
constexpr std::uint32_t kWindowBlocks = 2048; // 1 MiB
// Gaps up to this between one run and the next are read along with them:
// 8 KiB more to read costs less than another call.
constexpr std::uint32_t kMaxGapBlocks = 16;
// Queued runs are written once they fill a window or reach this many (one
// gathered write then stays within what the system takes in one call).
constexpr std::size_t kMaxQueuedRuns = 1000;
// After a failed window read the runs in it are read again in the dialog's
// chunks, so that what reaches the output is what copyFile would write.
constexpr std::uint32_t kRetryChunkBlocks = 20;

// Shared by every copy; the reader is not reentrant.
std::uint8_t g_window[kWindowBlocks * qnx4::kBlockSize];

} // namespace

class QNXReader::BulkCopier final : public RunSink {
public:
  BulkCopier(QNXReader &reader, ExtractTarget &target, ProgressSink *progress, std::uint32_t total,
             std::uint32_t size)
      : m_reader(reader), m_target(target), m_pProgress(progress), m_nTotal(total),
        m_nBytesLeft(size) {}

  int take(std::uint32_t first, std::uint32_t count, bool listed, std::uint64_t) override {
    // Blocks past the size are not written (nor read): there is nothing to
    // cut afterwards on a stream. The walk still counts them.
    if (m_nBytesLeft == 0)
      return 0;
    const std::uint64_t bytes = std::min<std::uint64_t>(count * kBlockSize, m_nBytesLeft);
    const auto blocks = static_cast<std::uint32_t>((bytes + kBlockSize - 1) / kBlockSize);
    m_queue.push_back({first, blocks, bytes, listed});
    m_nBytesLeft -= bytes;
    m_nQueuedBlocks += blocks;
    return drain(false);
  }

  int flush() override { return drain(true); }

private:
  struct Run {
    std::uint32_t first;
    std::uint32_t blocks;
    std::uint64_t bytes; // blocks x 512, or less for the file's last block
    bool listed;
  };
  // A part of a run in the window: where its bytes lie and whose they are.
  struct Segment {
    std::size_t run;
    std::uint32_t offset; // blocks of the run before this part
    std::uint32_t blocks;
    std::uint32_t at; // block of the window it starts at
  };

  // Writes full windows, and with `all` the rest too.
  int drain(bool all) {
    while (m_nHead < m_queue.size() && (all || m_nQueuedBlocks >= kWindowBlocks ||
                                        m_queue.size() - m_nHead >= kMaxQueuedRuns)) {
      if (int r = fillWindow(); r < 0)
        return r;
      if (int r = writeWindow(); r < 0)
        return r;
    }
    // What is left is less than a window; the runs before it are done.
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<long>(m_nHead));
    m_nHead = 0;
    return 0;
  }

  // Reads queued runs into the window, each run with its close followers in
  // one read, until the window is full or the queue empty.
  int fillWindow() {
    m_nUsed = 0;
    m_segments.clear();
    while (m_nHead < m_queue.size() && m_nUsed < kWindowBlocks) {
      const std::size_t firstSegment = m_segments.size();
      const std::uint32_t start = m_queue[m_nHead].first + m_nOffset;
      std::uint32_t length = 0;
      for (;;) {
        const Run &run = m_queue[m_nHead];
        const std::uint32_t n = std::min(run.blocks - m_nOffset, kWindowBlocks - m_nUsed - length);
        m_segments.push_back({m_nHead, m_nOffset, n, m_nUsed + length});
        length += n;
        m_nQueuedBlocks -= n;
        if (m_nOffset + n < run.blocks) {
          m_nOffset += n;
          break;
        }
        m_nOffset = 0;
        ++m_nHead;
        if (m_nHead == m_queue.size())
          break;
        const std::uint64_t end = std::uint64_t{run.first} + run.blocks;
        const std::uint32_t next = m_queue[m_nHead].first;
        if (next < end || next - end > kMaxGapBlocks ||
            m_nUsed + length + (next - end) >= kWindowBlocks)
          break;
        length += static_cast<std::uint32_t>(next - end);
      }
      if (!m_reader.readBlocks(g_window + std::size_t{m_nUsed} * kBlockSize,
                               static_cast<std::int32_t>(start),
                               static_cast<std::int32_t>(length))) {
        // Out with what came before, then this read again in small pieces;
        // a read no larger than one of them stands as it is.
        std::vector<Segment> failed(m_segments.begin() + static_cast<long>(firstSegment),
                                    m_segments.end());
        if (failed.size() == 1 && length <= kRetryChunkBlocks) {
          m_segments.resize(firstSegment);
          const int r = writeWindow();
          return r < 0 ? r : failureCode(m_queue[failed.front().run].listed);
        }
        m_segments.resize(firstSegment);
        if (int r = writeWindow(); r < 0)
          return r;
        for (const Segment &segment : failed)
          if (int r = copyInChunks(segment); r < 0)
            return r;
        m_nUsed = 0;
        continue;
      }
      m_nUsed += length;
    }
    return 0;
  }

  // Bytes of the segment that belong to the file.
  std::uint64_t bytesOf(const Segment &segment, std::uint32_t offset, std::uint32_t blocks) const {
    const Run &run = m_queue[segment.run];
    const std::uint64_t from = std::uint64_t{offset} * kBlockSize;
    return std::min<std::uint64_t>(std::uint64_t{blocks} * kBlockSize, run.bytes - from);
  }

  int writeWindow() {
    if (m_segments.empty())
      return 0;
    m_pieces.clear();
    std::uint32_t blocks = 0;
    for (const Segment &segment : m_segments) {
      const std::uint8_t *bytes = g_window + std::size_t{segment.at} * kBlockSize;
      const auto count = static_cast<std::size_t>(bytesOf(segment, segment.offset, segment.blocks));
      // Neighbours in the window go out as one piece.
      if (!m_pieces.empty() &&
          static_cast<const std::uint8_t *>(m_pieces.back().bytes) + m_pieces.back().count == bytes)
        m_pieces.back().count += count;
      else
        m_pieces.push_back({bytes, count});
      blocks += segment.blocks;
    }
    std::size_t wanted = 0;
    for (const platform::WriteSpan &piece : m_pieces)
      wanted += piece.count;
    const std::size_t written = m_target.write(m_pieces.data(), m_pieces.size());
    if (written != wanted)
      return failureCode(m_queue[segmentAtByte(written)].listed);
    m_segments.clear();
    report(blocks);
    return 0;
  }

  // The run whose bytes a short write stopped in.
  std::size_t segmentAtByte(std::size_t byte) const {
    for (const Segment &segment : m_segments) {
      const std::uint64_t count = bytesOf(segment, segment.offset, segment.blocks);
      if (byte < count)
        return segment.run;
      byte -= static_cast<std::size_t>(count);
    }
    return m_segments.back().run;
  }

  // As copyBlocks does it: 20 blocks a read, a write and a report each.
  int copyInChunks(const Segment &segment) {
    const Run &run = m_queue[segment.run];
    for (std::uint32_t done = 0; done < segment.blocks;) {
      const std::uint32_t chunk = std::min(kRetryChunkBlocks, segment.blocks - done);
      const std::uint32_t offset = segment.offset + done;
      if (!m_reader.readBlocks(g_window, static_cast<std::int32_t>(run.first + offset),
                               static_cast<std::int32_t>(chunk)))
        return failureCode(run.listed);
      const platform::WriteSpan piece{g_window,
                                      static_cast<std::size_t>(bytesOf(segment, offset, chunk))};
      if (m_target.write(&piece, 1) != piece.count)
        return failureCode(run.listed);
      done += chunk;
      report(chunk);
    }
    return 0;
  }

  void report(std::uint32_t blocks) {
    m_nDone += blocks;
    if (m_pProgress != nullptr)
      m_pProgress->setProgress(
          static_cast<int>(std::min<std::uint64_t>(m_nDone * 100 / m_nTotal, 100)));
  }

  QNXReader &m_reader;
  ExtractTarget &m_target;
  ProgressSink *m_pProgress;
  std::uint32_t m_nTotal;
  std::uint64_t m_nBytesLeft;
  std::vector<Run> m_queue;
  std::size_t m_nHead = 0;     // first run not yet read
  std::uint32_t m_nOffset = 0; // blocks of it read already
  std::uint64_t m_nQueuedBlocks = 0;
  std::vector<Segment> m_segments; // the window's contents
  std::uint32_t m_nUsed = 0;       // blocks of the window filled
  std::vector<platform::WriteSpan> m_pieces;
  std::uint64_t m_nDone = 0; // the file's blocks written
};

int QNXReader::extractFile(qnx4::DirNode *node, ExtractTarget &target, ProgressSink *sink) {
  if (!isCopyable(node))
    return -1;
  const qnx4::InodeEntry &entry = node->entry;
  if (entry.size == 0) {
    if (sink != nullptr)
      sink->setProgress(100);
    return 0;
  }
  const std::uint32_t total = entry.size / kBlockSize + (entry.size % kBlockSize != 0 ? 1 : 0);
  BulkCopier copier(*this, target, sink, total, entry.size);
  const int copied = walkExtents(entry, total, copier);
  if (copied < 0)
    return copied;
  if (sink != nullptr)
    sink->setProgress(100);
  return copied;
}

namespace {

// Takes every run and writes nothing: the walk's checks alone.
class CheckOnly final : public RunSink {
public:
  int take(std::uint32_t, std::uint32_t, bool, std::uint64_t) override { return 0; }
  int flush() override { return 0; }
};

} // namespace

int QNXReader::checkExtents(qnx4::DirNode *node) {
  CheckOnly check;
  return walkFileExtents(node, check);
}

int QNXReader::walkFileExtents(qnx4::DirNode *node, RunSink &sink) {
  if (!isCopyable(node))
    return -1;
  const qnx4::InodeEntry &entry = node->entry;
  if (entry.size == 0)
    return 0;
  const std::uint32_t total = entry.size / kBlockSize + (entry.size % kBlockSize != 0 ? 1 : 0);
  return walkExtents(entry, total, sink);
}
