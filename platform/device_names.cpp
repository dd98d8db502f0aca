// The device names and the drive map, shared by the POSIX and Windows layers.
#include "platform/device_names.h"
#include "platform/devices.h"

#include "partition/table.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

// Guards the drive map. driveMap does not lock, so its callers hold this for as long as they use
// the reference.
std::mutex g_mapLock;
std::map<int, std::string> &driveMap() {
  static std::map<int, std::string> drives;
  return drives;
}

// Decimal of up to digits digits without sign, blanks or leading junk; the
// whole text.
bool parseNumber(const std::string &text, int &value, std::size_t digits = 2) {
  // The length limit also keeps the value far from overflowing an int. Leading zeros pass: "07" is
  // 7.
  if (text.empty() || text.size() > digits)
    return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    // value is already being changed here, so text such as "1x" fails but leaves 1 behind; callers
    // should ignore it on failure.
    value = value * 10 + (c - '0');
  }
  return true;
}

bool startsWithNoCase(const std::string &text, const char *prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n)
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    // The casts matter: tolower is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

constexpr const char *kDrivePrefix = "\\\\.\\PHYSICALDRIVE";
constexpr const char *kHarddiskPrefix = "\\Device\\Harddisk";
constexpr const char *kPartitionInfix = "\\Partition";
// Logical partitions and GPT entries run past 99.
constexpr std::size_t kPartitionDigits = 4;

} // namespace

void mapDrive(int drive, const std::string &path) {
  std::lock_guard guard(g_mapLock);
  // Mapping the same drive again replaces its path.
  driveMap()[drive] = path;
}

void clearDriveMap() {
  std::lock_guard guard(g_mapLock);
  driveMap().clear();
}

bool anyDriveMapped() {
  std::lock_guard guard(g_mapLock);
  return !driveMap().empty();
}

bool mappedDrive(int drive, std::string &path) {
  std::lock_guard guard(g_mapLock);
  auto it = driveMap().find(drive);
  if (it == driveMap().end())
    return false;
  // Copied while the lock is held, so the caller keeps nothing that a later change of the map
  // could invalidate.
  path = it->second;
  return true;
}

bool parseDriveOption(const std::string &value, int &drive, std::string &path) {
  // The first equals sign splits the text, so the path may hold more: "0=a=b" is drive 0 with path
  // "a=b". An empty path is refused.
  std::size_t equals = value.find('=');
  if (equals == std::string::npos || equals + 1 == value.size())
    return false;
  // Parsed into a local so that drive stays as it was when the number is bad.
  int number = 0;
  if (!parseNumber(value.substr(0, equals), number))
    return false;
  drive = number;
  path = value.substr(equals + 1);
  return true;
}

bool parseDriveName(const std::string &name, int &drive) {
  std::size_t n = std::strlen(kDrivePrefix);
  // The prefix test must come first: substr throws when n is past the end of a shorter name.
  return startsWithNoCase(name, kDrivePrefix) && parseNumber(name.substr(n), drive);
}

bool parsePartitionName(const std::string &name, int &drive, int &partition) {
  if (!startsWithNoCase(name, kHarddiskPrefix))
    return false;
  std::string rest = name.substr(std::strlen(kHarddiskPrefix));
  std::size_t slash = rest.find('\\');
  if (slash == std::string::npos)
    return false;
  // The tail keeps its backslash because the infix starts with one.
  // "\Device\Harddisk0\Partition12" splits into "0" and "\Partition12", giving drive 0 and
  // partition 12.
  std::string tail = rest.substr(slash);
  std::size_t n = std::strlen(kPartitionInfix);
  return parseNumber(rest.substr(0, slash), drive) && startsWithNoCase(tail, kPartitionInfix) &&
         parseNumber(tail.substr(n), partition, kPartitionDigits);
}

bool isDeviceNamespace(const std::string &name) {
  return startsWithNoCase(name, "\\\\.\\") || startsWithNoCase(name, "\\Device\\");
}

bool partitionWindow(partition::SectorSource &drive, int partition, std::uint64_t &base,
                     std::uint64_t &length) {
  // Refuses 0 and negative numbers, which would turn into huge slots once cast to unsigned below.
  if (partition < 1)
    return false;
  const partition::Table table = partition::readTable(drive);
  if (!table.hasSignature())
    return false;
  const partition::Partition *found = table.find(static_cast<std::uint32_t>(partition - 1));
  if (found == nullptr || found->sectorCount == 0)
    return false;
  // Partition 1 at sector 2048 gets base 1048576. The products fit in 64 bits: MBR fields are 32
  // bits wide, and GPT ranges end at kMaxSector or before.
  base = found->firstSector * partition::kSectorSize;
  length = found->sectorCount * partition::kSectorSize;
  return true;
}

} // namespace platform
