// Windows implementation only.
// The layer first: its calls are the real API here, not the layer's names.
#include "platform/win32/layer.h"

#include "platform/win32/host_entry.h"

namespace platform {

namespace {

// FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
constexpr std::int64_t kEpochDifference = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

} // namespace

// The whole uint32 range fits: its end, in 2106, comes to about 1.6e17 ticks, well below the
// signed 64-bit limit. Second 0 becomes 116444736000000000.
FILETIME fileTime(std::uint32_t seconds) {
  const auto ticks = static_cast<std::uint64_t>(
      (static_cast<std::int64_t>(seconds) + kEpochDifference) * kTicksPerSecond);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

std::int64_t unixSeconds(const FILETIME &time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
  // Dividing before subtracting rounds down for times before 1970 as well: half a second before it
  // gives 11644473599 - 11644473600 = -1, not 0.
  return ticks / kTicksPerSecond - kEpochDifference;
}

void fillHostEntry(const BY_HANDLE_FILE_INFORMATION &info, HostEntry &entry) {
  const DWORD attributes = info.dwFileAttributes;
  // Tested first, because a junction or a link to a folder has the directory attribute too.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    entry.kind = HostKind::Symlink;
  else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    entry.kind = HostKind::Directory;
  else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
    entry.kind = HostKind::Other;
  else
    entry.kind = HostKind::Regular;
  entry.perm = entry.kind == HostKind::Directory ? 0755 : 0644;
  // Read-only turns 0644 into 0444 and 0755 into 0555.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    entry.perm &= static_cast<std::uint16_t>(~0222);
  entry.uid = 0;
  entry.gid = 0;
  entry.accessTime = unixSeconds(info.ftLastAccessTime);
  entry.modifyTime = unixSeconds(info.ftLastWriteTime);
  entry.links = info.nNumberOfLinks;
  entry.device = info.dwVolumeSerialNumber;
  // The two index halves make one 64-bit number; together with the volume serial it shows whether
  // two names are the same file.
  entry.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

} // namespace platform
