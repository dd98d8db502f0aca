#include "cli/format.h"
#include "platform/host_files.h"

#include "qnx4/names.h"

#include <chrono>
#include <cstdio>

namespace cli {

std::string modeString(std::uint16_t mode) {
  std::string text(10, '-');
  switch (qnx4::kindOf(mode)) {
  case qnx4::FileKind::Fifo:
    text[0] = 'p';
    break;
  case qnx4::FileKind::CharDevice:
    text[0] = 'c';
    break;
  case qnx4::FileKind::Directory:
    text[0] = 'd';
    break;
  case qnx4::FileKind::BlockDevice:
    text[0] = 'b';
    break;
  case qnx4::FileKind::File:
    text[0] = '-';
    break;
  case qnx4::FileKind::Symlink:
    text[0] = 'l';
    break;
  case qnx4::FileKind::Socket:
    text[0] = 's';
    break;
  case qnx4::FileKind::Other:
    text[0] = '?';
    break;
  }
  const char *rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if ((mode & (0400 >> i)) != 0)
      text[static_cast<std::size_t>(i) + 1] = rwx[i];
  // An execute position shows the special bit: lower case with x, upper without.
  auto special = [&](std::uint16_t bit, std::size_t pos, char withX, char withoutX) {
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
  const sys_seconds when{std::chrono::seconds{seconds}};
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
  if (const char *reason = qnx4::unusableHostName(name))
    return reason;
  return platform::hostRefusesName(name);
}

std::string printable(std::string_view bytes) { return qnx4::displayText(bytes); }

} // namespace cli
