/*
 * Turns raw entry fields into the text that listings show, and checks names before they are used
 * on the host. The 16-bit modeString takes the file kind from the mode itself and passes it to the
 * other overload, which trusts the kind it is given and reads just the permission and special bits
 * from the mode.
 */
#include "cli/format.h"
#include "platform/host_files.h"

#include "qnx4/names.h"

#include <chrono>
#include <cstdio>

namespace cli {

namespace {

// Maps the QNX4 kinds to the volume layer's; what matches none becomes Other, shown as '?'.
volume::Kind kindOf(std::uint16_t mode) {
  switch (qnx4::kindOf(mode)) {
  case qnx4::FileKind::Fifo:
    return volume::Kind::Fifo;
  case qnx4::FileKind::CharDevice:
    return volume::Kind::CharDevice;
  case qnx4::FileKind::Directory:
    return volume::Kind::Directory;
  case qnx4::FileKind::BlockDevice:
    return volume::Kind::BlockDevice;
  case qnx4::FileKind::File:
    return volume::Kind::File;
  case qnx4::FileKind::Symlink:
    return volume::Kind::Symlink;
  case qnx4::FileKind::Socket:
    return volume::Kind::Socket;
  case qnx4::FileKind::Other:
    break;
  }
  return volume::Kind::Other;
}

} // namespace

std::string modeString(std::uint16_t mode) { return modeString(kindOf(mode), mode); }

std::string modeString(volume::Kind kind, std::uint32_t mode) {
  std::string text(10, '-');
  switch (kind) {
  case volume::Kind::Fifo:
    text[0] = 'p';
    break;
  case volume::Kind::CharDevice:
    text[0] = 'c';
    break;
  case volume::Kind::Directory:
    text[0] = 'd';
    break;
  case volume::Kind::BlockDevice:
    text[0] = 'b';
    break;
  case volume::Kind::File:
    text[0] = '-';
    break;
  case volume::Kind::Symlink:
    text[0] = 'l';
    break;
  case volume::Kind::Socket:
    text[0] = 's';
    break;
  case volume::Kind::Other:
    text[0] = '?';
    break;
  }
  const char *rwx = "rwxrwxrwx";
  // The mask moves right from 0400, the owner's read bit, to 0001, others' execute; bit i lands at
  // position i + 1, after the kind's letter.
  for (int i = 0; i < 9; ++i)
    if ((mode & (0400 >> i)) != 0)
      text[static_cast<std::size_t>(i) + 1] = rwx[i];
  // An execute position shows the special bit: lower case with x, upper without.
  auto special = [&](std::uint32_t bit, std::size_t pos, char withX, char withoutX) {
    // Reads what the loop above left in the execute position, so it must run after it: 04755 gives
    // "rwsr-xr-x", 04644 gives "rwSr--r--".
    if ((mode & bit) != 0)
      text[pos] = text[pos] == '-' ? withoutX : withX;
  };
  special(04000, 3, 's', 'S');
  special(02000, 6, 's', 'S');
  special(01000, 9, 't', 'T');
  return text;
}

std::string isoTime(std::uint32_t seconds) {
  using namespace std::chrono;
  // The count is unsigned, so dates run from 1970 into 2106 and do not go negative.
  const sys_seconds when{std::chrono::seconds{seconds}};
  // Splits off whole days, and the rest is the time of day: 86461 is one day and 61 seconds,
  // "1970-01-02T00:01:01Z".
  const sys_days day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> time{when - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

bool isDotEntry(std::string_view name) { return name == "." || name == ".."; }

const char *unusableNameReason(std::string_view name) {
  // The QNX4 name check goes first, so its reason wins when the host would refuse the name too.
  if (const char *reason = qnx4::unusableHostName(name))
    return reason;
  return platform::hostRefusesName(name);
}

std::string printable(std::string_view bytes) { return qnx4::displayText(bytes); }

} // namespace cli
