// Text forms of entry fields, and the checks on names read from an image.
#pragma once

#include "volume/volume.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// "drwxr-xr-x", with setuid, setgid and sticky shown as ls shows them.
std::string modeString(std::uint16_t mode);
// The same for an entry of a volume: its kind's letter, then the bits.
std::string modeString(volume::Kind kind, std::uint32_t mode);

// Seconds since 1970 as "2026-12-22T01:44:05Z".
std::string isoTime(std::uint32_t seconds);

// The "." and ".." entries every directory holds.
bool isDotEntry(std::string_view name);

// Why a name read from an image cannot become a file name on this side, or
// nullptr when it can: it must name exactly one entry inside the target.
const char *unusableNameReason(std::string_view name);

// Bytes of outside data as a listing shows them: UTF-8 when valid, else
// Latin-1, control characters as '?' (qnx4::displayText).
std::string printable(std::string_view bytes);

} // namespace cli
