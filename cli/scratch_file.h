// A temporary file that copyFile writes into, for the bytes the command line
// needs in memory or on a stream (copyFile writes whole blocks and then cuts
// the file, so it cannot write to a pipe directly).
#pragma once

#include "platform/win32.h"
#include "reader/qnx_reader.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace cli {

class ScratchFile {
public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;

  // Copies node's data in; copyFile's result, or -100 when the scratch file
  // cannot be made or rewound (the last error set).
  int load(QNXReader &reader, qnx4::DirNode *node, ProgressSink *sink = nullptr);
  // The first size bytes of the last load into text; false on a read failure.
  bool readAll(std::string &text, std::uint32_t size);
  // Them to out; false on a read or write failure.
  bool writeTo(std::FILE *out, std::uint32_t size);
  // Them in pieces to use, which returns false to stop (then false here).
  bool readChunks(std::uint32_t size,
                  const std::function<bool(const char *bytes, std::size_t count)> &use);

private:
  bool open();
  bool rewind();

  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  std::string m_strPath;
};

} // namespace cli
