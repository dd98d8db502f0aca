// The receiving end of the extent walk that both extraction paths share.
#pragma once

#include <cstdint>

// Takes a file's runs of blocks in file order: the first extent, then those
// of each extent block. The walk has checked each run against the source.
class RunSink {
public:
  // Blocks first .. first + count - 1; `listed` when the run comes from an
  // extent block, `before` the file's blocks taken ahead of it. 0, or the
  // walk's code for a failed run (-2 first extent, -5 listed): a sink that
  // writes later may report a run taken earlier.
  virtual int take(std::uint32_t first, std::uint32_t count, bool listed, std::uint64_t before) = 0;
  // Writes what take() left pending; 0, or the code as take() gives it.
  virtual int flush() = 0;

  // The code a failed run ends the copy with.
  static int failureCode(bool listed) { return listed ? -5 : -2; }

protected:
  ~RunSink() = default;
};
