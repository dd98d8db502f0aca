/*
 * Copies a volume's free blocks to a callback and maps output offsets back to block numbers.
 * Stretches of clear bits in the bitmap are read in pieces of up to 1 MiB into one reused buffer,
 * each handed on before the next read. Offsets grow only by bytes handed on, so the runs lie back
 * to back.
 */
#include "volume/unallocated.h"

#include <algorithm>
#include <new>

namespace volume {

Result<std::vector<FreeRun>> copyUnallocated(Volume &volume, const BlockTake &take) {
  auto bitmap = volume.bitmap();
  if (!bitmap)
    return bitmap.failure();
  const std::uint64_t blockSize = volume.blockSize();
  std::uint32_t pieceBlocks = static_cast<std::uint32_t>((1u << 20) / blockSize);
  std::vector<FreeRun> runs;
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(std::size_t{pieceBlocks} * blockSize);
    const std::uint64_t end = bitmap->firstBlock + bitmap->blocks;
    std::uint64_t offset = 0;
    for (std::uint64_t b = bitmap->firstBlock; b < end;) {
      if (bitmap->inUse(b)) {
        ++b;
        continue;
      }
      std::uint64_t last = b;
      while (last + 1 < end && !bitmap->inUse(last + 1))
        ++last;
      const FreeRun run{offset, b, last - b + 1};
      for (std::uint64_t at = b; at <= last;) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceBlocks, last - at + 1));
        if (Status read = volume.readBlocks(at, count, buffer.data()); !read) {
          // Bits past the source's end (a bitmap counts whole bytes) are
          // no blocks.
          if (read.failure().kind != FailureKind::Damage)
            return read.failure();
          // A failed piece does not tell which block failed, so the same place is retried singly.
          // With 10 to 14 free and the source ending after 12, the read of five fails, 10 to 12
          // are taken, and 13 sets last to 12.
          if (count > 1) {
            // Block by block from here, to find the last one there is.
            pieceBlocks = 1;
            continue;
          }
          last = at - 1;
          break;
        }
        if (Status taken = take(buffer.data(), std::size_t{count} * blockSize); !taken)
          return taken.failure();
        at += count;
      }
      if (last + 1 > b) {
        runs.push_back({run.offset, run.block, last - b + 1});
        offset += (last - b + 1) * blockSize;
      }
      // The run was cut short, so the source has ended and later bits are not tried.
      if (last + 1 < run.block + run.count)
        break;
      b = last + 1;
    }
  } catch (const std::bad_alloc &) {
    return Failure{FailureKind::Memory, "", {}, "not enough memory for the free blocks"};
  }
  return runs;
}

} // namespace volume
