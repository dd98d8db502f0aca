/*
 * Reads a physical drive's partition table through the Win32 file API. readDriveTable opens the
 * drive read-only and hands it to the partition decoder as a DriveSectors, whose readSectors the
 * decoder calls back for sectors.
 */
#include "cli/drive_table.h"

#include "reader/qnx_reader.h"

namespace cli {

namespace {

// Borrows the handle; readDriveTable closes it.
class DriveSectors final : public partition::SectorSource {
public:
  explicit DriveSectors(HANDLE drive) : m_drive(drive) {}
  bool readSectors(std::uint64_t first, std::uint32_t count, std::uint8_t *into) override {
    const std::uint64_t length = std::uint64_t{count} * partition::kSectorSize;
    // The byte count must fit ReadFile's DWORD.
    if (first > partition::kMaxSector || length > 0x7FFFFFFF)
      return false;
    const std::uint64_t offset = first * partition::kSectorSize;
    // The offset goes in as two halves: 0x100000200 becomes low 0x200, high 1.
    if (seekFile(m_drive, static_cast<LONG>(offset & 0xFFFFFFFF), static_cast<LONG>(offset >> 32),
                 FILE_BEGIN) < 0)
      return false;
    DWORD got = 0;
    // A short read counts as a failure.
    return ReadFile(m_drive, into, static_cast<DWORD>(length), &got, nullptr) != 0 && got == length;
  }

private:
  HANDLE m_drive;
};

} // namespace

std::string drivePath(int drive) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(drive); }

bool readDriveTable(int drive, partition::Table &table) {
  HANDLE device = CreateFileA(drivePath(drive).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (device == INVALID_HANDLE_VALUE)
    return false;
  DriveSectors sectors(device);
  table = partition::readTable(sectors);
  // The caller tells why sector 0 did not come, from the read's own error.
  const DWORD readError = GetLastError();
  CloseHandle(device);
  // CloseHandle may change the last error, so the saved value goes back after it.
  SetLastError(readError);
  return true;
}

} // namespace cli
