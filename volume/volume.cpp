/*
 * Supplies the defaults for formats that do not override listing or readData. The first wraps list
 * and reports nothing lost. The second asks the format for a file's runs, turns each into a byte
 * range of the source, and passes it through one window to the sink until the file's size is
 * reached.
 */
#include "volume/volume.h"

#include <algorithm>
#include <new>

namespace volume {

Result<Listing> Volume::listing(const Entry &dir, const std::string &path) {
  auto entries = list(dir, path);
  if (!entries)
    return entries.failure();
  return Listing{std::move(*entries), std::nullopt};
}

namespace {

// The reads of one file go in pieces of this size: large enough for few
// calls, small enough for steady progress.
constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

} // namespace

Status Volume::readData(ByteSource &source, std::uint64_t offset, const Entry &file,
                        const std::string &path, DataSink &sink) {
  auto runs = this->runs(file, path);
  if (!runs)
    return runs.failure();
  std::vector<std::uint8_t> window;
  try {
    // A file below 1 MiB gets a window of just its size. For an empty file the window is empty
    // too, and the loop below ends before it would be used.
    window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.size, kWindowBytes)));
  } catch (const std::bad_alloc &) {
    return Failure{FailureKind::Memory, path, {}, "not enough memory to read it"};
  }
  const std::uint64_t block = blockSize();
  std::uint64_t taken = 0;
  for (const Run &run : *runs) {
    if (taken == file.size)
      break;
    const std::uint64_t base = blockAddress(run.first);
    // Checked by subtraction and division, as the sums themselves could wrap. Past this point
    // run.count * block and offset + base + at cannot overflow.
    if (block == 0 || base > UINT64_MAX - offset ||
        run.count > (UINT64_MAX - offset - base) / block)
      return Failure{FailureKind::Damage, path, {run.first}, "a run of it lies past any source"};
    // The last run may reach beyond the file: three 512-byte blocks hold 1536 bytes, but a size of
    // 1300 takes only 1300.
    const std::uint64_t runBytes = std::min(run.count * block, file.size - taken);
    for (std::uint64_t at = 0; at < runBytes;) {
      const std::size_t ask =
          static_cast<std::size_t>(std::min<std::uint64_t>(runBytes - at, window.size()));
      const std::uint64_t where = offset + base + at;
      auto got = source.readAt(where, window.data(), ask);
      if (!got) {
        Failure failure = got.failure();
        failure.path = path;
        // Names the block where the failed piece began: 1 MiB into a run of 512-byte blocks, that
        // is first + 2048.
        failure.blocks = {run.first + at / block};
        return failure;
      }
      if (*got < ask)
        return Failure{FailureKind::Damage,
                       path,
                       {run.first + (at + *got) / block},
                       "its data lies past the end of the source"};
      const Piece piece{window.data(), ask};
      if (!sink.take(&piece, 1))
        return Failure{FailureKind::Io, path, {}, "its data could not be taken"};
      at += ask;
      taken += ask;
      sink.progress(static_cast<int>(taken * 100 / file.size));
    }
  }
  if (taken < file.size)
    return Failure{FailureKind::Damage, path, {}, "its runs hold less than its size"};
  return done();
}

} // namespace volume
