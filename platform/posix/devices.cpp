// POSIX implementation only: drive map, system disks and partition windows.
#include "platform/devices.h"
#include "platform/posix/device_names.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

std::map<int, std::string> &driveMap() {
  static std::map<int, std::string> drives;
  return drives;
}

// Decimal 0..99 without sign, blanks or leading junk; the whole text.
bool parseNumber(const std::string &text, int &value) {
  if (text.empty() || text.size() > 2)
    return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool startsWithNoCase(const std::string &text, const char *prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n)
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::uint32_t le32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr const char *kDrivePrefix = "\\\\.\\PHYSICALDRIVE";
constexpr const char *kHarddiskPrefix = "\\Device\\Harddisk";
constexpr const char *kPartitionInfix = "\\Partition";

} // namespace

void mapDrive(int drive, const std::string &path) { driveMap()[drive] = path; }

void clearDriveMap() { driveMap().clear(); }

bool parseDriveOption(const std::string &value, int &drive, std::string &path) {
  std::size_t equals = value.find('=');
  if (equals == std::string::npos || equals + 1 == value.size())
    return false;
  int number = 0;
  if (!parseNumber(value.substr(0, equals), number))
    return false;
  drive = number;
  path = value.substr(equals + 1);
  return true;
}

std::vector<std::string> wholeDiskNames(const std::string &sysBlock) {
  static const char *const skipped[] = {"loop", "ram", "zram", "sr", "fd", "md", "dm"};
  std::vector<std::string> names;
  std::error_code error;
  // Error codes only: a missing or unreadable folder is a system without disks.
  for (std::filesystem::directory_iterator it(sysBlock, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    bool skip = std::any_of(std::begin(skipped), std::end(skipped), [&](const char *prefix) {
      return name.compare(0, std::strlen(prefix), prefix) == 0;
    });
    if (!skip)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace posix {

bool parseDriveName(const std::string &name, int &drive) {
  std::size_t n = std::strlen(kDrivePrefix);
  return startsWithNoCase(name, kDrivePrefix) && parseNumber(name.substr(n), drive);
}

bool parsePartitionName(const std::string &name, int &drive, int &partition) {
  if (!startsWithNoCase(name, kHarddiskPrefix))
    return false;
  std::string rest = name.substr(std::strlen(kHarddiskPrefix));
  std::size_t slash = rest.find('\\');
  if (slash == std::string::npos)
    return false;
  std::string tail = rest.substr(slash);
  std::size_t n = std::strlen(kPartitionInfix);
  return parseNumber(rest.substr(0, slash), drive) && startsWithNoCase(tail, kPartitionInfix) &&
         parseNumber(tail.substr(n), partition);
}

bool isDeviceNamespace(const std::string &name) {
  return startsWithNoCase(name, "\\\\.\\") || startsWithNoCase(name, "\\Device\\");
}

int openDrive(int drive, int flags) {
  std::string path;
  const auto &mapped = driveMap();
  if (!mapped.empty()) {
    auto it = mapped.find(drive);
    if (it == mapped.end()) {
      errno = ENOENT;
      return -1;
    }
    path = it->second;
  } else {
    std::vector<std::string> disks = wholeDiskNames();
    if (drive < 0 || static_cast<std::size_t>(drive) >= disks.size()) {
      errno = ENOENT;
      return -1;
    }
    path = "/dev/" + disks[static_cast<std::size_t>(drive)];
  }
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool partitionWindow(int fd, int partition, std::uint64_t &base, std::uint64_t &length) {
  unsigned char mbr[512];
  std::size_t done = 0;
  while (done < sizeof mbr) {
    ssize_t got = ::pread(fd, mbr + done, sizeof mbr - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  // A drive without a valid table has no partitions, as on Windows.
  if (done < sizeof mbr || mbr[510] != 0x55 || mbr[511] != 0xAA || partition < 1 || partition > 4) {
    errno = ENOENT;
    return false;
  }
  const unsigned char *slot = mbr + 446 + 16 * (partition - 1);
  std::uint32_t first = le32(slot + 8);
  std::uint32_t count = le32(slot + 12);
  if (slot[4] == 0 || count == 0) {
    errno = ENOENT;
    return false;
  }
  base = static_cast<std::uint64_t>(first) * 512;
  length = static_cast<std::uint64_t>(count) * 512;
  return true;
}

std::unique_ptr<FileObject> openDevice(const std::string &name, int accessFlags, bool partitions) {
  int drive = 0;
  int partition = 0;
  if (parseDriveName(name, drive)) {
    int fd = openDrive(drive, accessFlags);
    return fd < 0 ? nullptr : wrapDescriptor(fd, accessFlags);
  }
  if (!partitions || !parsePartitionName(name, drive, partition)) {
    errno = ENOENT;
    return nullptr;
  }
  int fd = openDrive(drive, O_RDONLY);
  if (fd < 0)
    return nullptr;
  std::unique_ptr<FileObject> file = wrapDescriptor(fd, O_RDONLY);
  if (file == nullptr || !partitionWindow(fd, partition, file->base, file->length))
    return nullptr;
  file->whole = false;
  return file;
}

} // namespace posix

} // namespace platform
