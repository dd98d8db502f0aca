// Where the bulk extraction path puts a file's bytes: an output file or
// stream, or the caller's own memory.
#pragma once

#include "platform/gathered_write.h"
#include "platform/win32.h"

#include <cstddef>

class ExtractTarget {
public:
  // Takes the pieces in order; the bytes taken, all of them unless it failed
  // (then the last error says why, where a system call failed).
  virtual std::size_t write(const platform::WriteSpan *pieces, std::size_t count) = 0;

protected:
  ~ExtractTarget() = default;
};

// An open file or standard output, written from its position on.
class HandleTarget final : public ExtractTarget {
public:
  explicit HandleTarget(HANDLE out) : m_hOut(out) {}
  std::size_t write(const platform::WriteSpan *pieces, std::size_t count) override {
    std::size_t written = 0;
    if (!platform::writeGathered(m_hOut, pieces, count, &written))
      m_bFailed = true;
    return written;
  }
  // True once a write fell short.
  bool failed() const { return m_bFailed; }

private:
  HANDLE m_hOut;
  bool m_bFailed = false;
};
