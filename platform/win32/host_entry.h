// Windows only: what both host-file paths (by name and by held folder) read
// from a handle's information, and the time conversions they share.
#pragma once

#include "platform/host_files.h"
#include "platform/win32/layer.h"

#include <cstdint>

namespace platform {

FILETIME fileTime(std::uint32_t seconds);
std::int64_t unixSeconds(const FILETIME &time);
// Kind, permissions (0755 folders, 0644 files, less 0222 when read-only),
// times, links and identity.
void fillHostEntry(const BY_HANDLE_FILE_INFORMATION &info, HostEntry &entry);

} // namespace platform
