// Finding the QNX partitions in a physical drive's partition table.
#include "partition/mbr.h"
#include "reader/debug_pane.h"
#include "reader/qnx_reader.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr DWORD kSectorSize = partition::kSectorSize;

// One trace line: a line break, then the text. The scan does not push; its
// caller does once all drives are scanned.
void debugLine(const char *text) {
  debugAppend("\r\n");
  debugAppend(text);
}

} // namespace

bool isQnxPartitionType(int type) { return partition::isQnx4Type(type); }

int QNXReader::scanDrive(int drive, int types[4]) {
  char path[260];
  std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", drive);
  // Room for the longest error text (1023 characters) after the prefix.
  char line[1100];
  std::snprintf(line, sizeof line, "QNXReader::scanDrive : Opening drive %d", drive);
  debugLine(line);

  HANDLE drv = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (drv == INVALID_HANDLE_VALUE) {
    std::snprintf(line, sizeof line, "QNXReader::scanDrive : Unable to open : %s", lastErrorText());
    debugLine(line);
    return -1;
  }

  std::uint8_t sector[kSectorSize];
  DWORD got = 0;
  if (!ReadFile(drv, sector, kSectorSize, &got, nullptr) || got != kSectorSize) {
    std::snprintf(line, sizeof line, "QNXReader::scanDrive : Unable to read : %s", lastErrorText());
    debugLine(line);
    CloseHandle(drv);
    return -2;
  }

  // The dialog knows the four slots of the MBR only, as it always has.
  const partition::Mbr mbr = partition::decodeMbr(sector);
  if (!mbr.hasSignature()) {
    std::snprintf(line, sizeof line, "QNXReader::scanDrive : Drive signature wrong : %#x",
                  static_cast<unsigned>(mbr.signature));
    debugLine(line);
    CloseHandle(drv);
    return -3;
  }

  int count = 0;
  for (int i = 0; i < 4; ++i) {
    const int type = mbr.slots[static_cast<std::size_t>(i)].type;
    std::snprintf(line, sizeof line, "QNXReader::scanDrive : Drive table partition %d has type %d",
                  i, type);
    debugLine(line);
    if (isQnxPartitionType(type)) {
      types[i] = type;
      ++count;
    } else {
      types[i] = 0;
    }
  }
  CloseHandle(drv);
  return count;
}
