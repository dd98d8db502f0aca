// POSIX implementation only: system disks and partition windows.
#include "platform/devices.h"
#include "platform/device_names.h"
#include "platform/posix/device_names.h"

#include "partition/table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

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

namespace {

// The file that stands for drive n; false with errno ENOENT when there is none.
bool drivePath(int drive, std::string &path) {
  if (anyDriveMapped()) {
    if (!mappedDrive(drive, path)) {
      errno = ENOENT;
      return false;
    }
    return true;
  }
  std::vector<std::string> disks = wholeDiskNames();
  if (drive < 0 || static_cast<std::size_t>(drive) >= disks.size()) {
    errno = ENOENT;
    return false;
  }
  path = "/dev/" + disks[static_cast<std::size_t>(drive)];
  return true;
}

// The drive's sectors for the partition decoder.
class DriveSectors final : public partition::SectorSource {
public:
  explicit DriveSectors(const FileObject &drive) : m_drive(drive) {}
  bool readSectors(std::uint64_t first, std::uint32_t count, std::uint8_t *into) override {
    const std::uint64_t length = std::uint64_t{count} * partition::kSectorSize;
    if (first > partition::kMaxSector || length > SSIZE_MAX)
      return false;
    const std::int64_t got = readAt(m_drive, into, length, first * partition::kSectorSize);
    return got >= 0 && static_cast<std::uint64_t>(got) == length;
  }

private:
  const FileObject &m_drive;
};

} // namespace

std::unique_ptr<FileObject> openDrive(int drive, int flags) {
  std::string path;
  if (!drivePath(drive, path))
    return nullptr;
  // A mapped container is read as the disk it holds; it is never written.
  std::unique_ptr<FileObject> served;
  if ((flags & O_ACCMODE) == O_RDONLY && openServed(path, served))
    return served;
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? nullptr : wrapDescriptor(fd, flags);
}

bool partitionWindow(const FileObject &drive, int partition, std::uint64_t &base,
                     std::uint64_t &length) {
  DriveSectors sectors(drive);
  // A drive without a valid table has no partitions, as on Windows.
  if (!platform::partitionWindow(sectors, partition, base, length)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

std::unique_ptr<FileObject> openDevice(const std::string &name, int accessFlags, bool partitions) {
  int drive = 0;
  int partition = 0;
  if (parseDriveName(name, drive))
    return openDrive(drive, accessFlags);
  if (!partitions || !parsePartitionName(name, drive, partition)) {
    errno = ENOENT;
    return nullptr;
  }
  std::unique_ptr<FileObject> file = openDrive(drive, O_RDONLY);
  if (file == nullptr || !partitionWindow(*file, partition, file->base, file->length))
    return nullptr;
  file->whole = false;
  return file;
}

} // namespace posix

} // namespace platform
