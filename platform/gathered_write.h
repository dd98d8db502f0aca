// Writing several pieces of memory to a file in one call, where the system
// has such a call: large copies cost one call per buffer, not per piece.
#pragma once

#include "platform/win32.h"

#include <cstddef>

namespace platform {

struct WriteSpan {
  const void *bytes;
  std::size_t count;
};

// Writes the spans in order at the file's position, which moves past them
// (a stream, such as standard output, at its own end). TRUE when all went
// out; *written gets the bytes written either way. On failure the last
// error is set.
BOOL writeGathered(HANDLE file, const WriteSpan *spans, std::size_t count, std::size_t *written);

} // namespace platform
