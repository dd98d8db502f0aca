// A file's data read from a volume, written to an open file or standard
// output as it comes.
#pragma once

#include "platform/gathered_write.h"
#include "platform/win32.h"
#include "volume/volume.h"

#include <vector>

namespace cli {

class HandleSink : public volume::DataSink {
public:
  explicit HandleSink(HANDLE out) : m_hOut(out) {}
  bool take(const volume::Piece *pieces, std::size_t count) override {
    m_spans.clear();
    for (std::size_t i = 0; i < count; ++i)
      m_spans.push_back({pieces[i].bytes, pieces[i].count});
    std::size_t written = 0;
    if (!platform::writeGathered(m_hOut, m_spans.data(), m_spans.size(), &written))
      m_bFailed = true;
    return !m_bFailed;
  }
  // True once a write fell short; the last error says why.
  bool failed() const { return m_bFailed; }

private:
  HANDLE m_hOut;
  std::vector<platform::WriteSpan> m_spans;
  bool m_bFailed = false;
};

} // namespace cli
