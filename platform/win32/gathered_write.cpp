// Windows implementation only: gathered writes. Windows has no gathered
// write for buffered files (WriteFileGather wants unbuffered, page-sized
// pieces), so each piece goes out with its own WriteFile.
#include "platform/gathered_write.h"

#include <cstdint>

namespace platform {

BOOL writeGathered(HANDLE file, const WriteSpan *spans, std::size_t count, std::size_t *written) {
  if (written != nullptr)
    *written = 0;
  if (spans == nullptr && count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::size_t done = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto *bytes = static_cast<const std::uint8_t *>(spans[i].bytes);
    std::size_t left = spans[i].count;
    while (left > 0) {
      // One call takes at most a DWORD's worth.
      const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD put = 0;
      const BOOL ok = ::WriteFile(file, bytes, want, &put, nullptr);
      if (!ok || put == 0) {
        // A device that takes nothing is full.
        if (ok)
          SetLastError(ERROR_DISK_FULL);
        if (written != nullptr)
          *written = done + put;
        return FALSE;
      }
      bytes += put;
      left -= put;
      done += put;
    }
  }
  if (written != nullptr)
    *written = done;
  return TRUE;
}

} // namespace platform
