/*
 * Gathers the entry's runs, reads them piece by piece into one reused buffer and hands each piece
 * to take, stopping at the first failure of either. The entry's size decides the end: blocks
 * beyond it are not read, and runs that end before it are Damage.
 */
#include "volume/file_data.h"

#include <algorithm>
#include <new>
#include <vector>

namespace volume {

Status readRunData(Volume &volume, const Entry &entry, const std::string &path,
                   const BlockTake &take) {
  if (entry.size == 0)
    return done();
  auto runs = volume.runs(entry, path);
  if (!runs)
    return runs.failure();
  const std::uint64_t blockSize = volume.blockSize();
  const std::uint32_t pieceBlocks = static_cast<std::uint32_t>((1u << 20) / blockSize);
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(std::size_t{pieceBlocks} * blockSize);
  } catch (const std::bad_alloc &) {
    return Failure{FailureKind::Memory, path, {}, "not enough memory to read it"};
  }
  std::uint64_t left = entry.size;
  for (const Run &run : *runs) {
    for (std::uint64_t b = 0; b < run.count && left > 0;) {
      // The last term rounds up to whole blocks: 700 bytes left in 512-byte blocks read 2, and the
      // length below then hands over 700 of the 1024.
      const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          {run.count - b, pieceBlocks, (left + blockSize - 1) / blockSize}));
      if (Status read = volume.readBlocks(run.first + b, count, buffer.data()); !read) {
        Failure failure = read.failure();
        failure.path = path;
        return failure;
      }
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, count * blockSize));
      if (Status taken = take(buffer.data(), length); !taken)
        return taken;
      left -= length;
      b += count;
    }
    if (left == 0)
      break;
  }
  if (left > 0)
    return Failure{FailureKind::Damage, path, {}, "its runs hold less than its size"};
  return done();
}

} // namespace volume
