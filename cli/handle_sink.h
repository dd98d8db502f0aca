// A file's data read from a volume, written to an open file or standard
// output as it comes.
#pragma once

#include "platform/gathered_write.h"
#include "platform/win32.h"
#include "volume/volume.h"

namespace cli {

class HandleSink : public volume::DataSink {
public:
  explicit HandleSink(HANDLE out) : m_hOut(out) {}
  bool take(const platform::WriteSpan *pieces, std::size_t count) override {
    std::size_t written = 0;
    if (!platform::writeGathered(m_hOut, pieces, count, &written))
      m_bFailed = true;
    return !m_bFailed;
  }
  // True once a write fell short; the last error says why.
  bool failed() const { return m_bFailed; }

private:
  HANDLE m_hOut;
  bool m_bFailed = false;
};

} // namespace cli
