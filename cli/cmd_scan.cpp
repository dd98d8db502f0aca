// scan: the QNX partitions of drives 0 to 3.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/mbr.h"
#include "reader/qnx_reader.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

constexpr int kDrives = 4;

int runScan() {
  const std::vector<int> &mapped = globals().mappedDrives;
  int status = kExitOk;
  int found = 0;
  // Drives 0 to 3, or with --drive exactly the drives it names (whatever
  // their numbers): the others are absent by choice, nothing to tell.
  std::vector<int> drives = mapped;
  if (drives.empty())
    for (int drive = 0; drive < kDrives; ++drive)
      drives.push_back(drive);
  std::sort(drives.begin(), drives.end());
  drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
  for (const int drive : drives) {
    const bool named = !mapped.empty();
    int types[4] = {};
    SetLastError(ERROR_SUCCESS);
    const int count = QNXReader::scanDrive(drive, types);
    if (count < 0) {
      const std::string why = count == -1   ? "cannot open"
                              : count == -2 ? "cannot read its first sector"
                                            : "no partition table (the signature is wrong)";
      // Without --drive a missing drive is just one the machine lacks.
      if (named || count != -1)
        report("drive " + std::to_string(drive) + ": " + why + (count == -3 ? "" : systemText()));
      if (named)
        status = kExitFailed;
      continue;
    }
    MbrSlot slots[4];
    const bool table = readMbr(drive, slots);
    for (int slot = 0; slot < 4; ++slot) {
      if (types[slot] == 0)
        continue;
      ++found;
      if (table)
        std::printf("%d:%d type %d first sector %u, %u sectors (%llu bytes)\n", drive, slot,
                    types[slot], slots[slot].firstSector, slots[slot].sectorCount,
                    static_cast<unsigned long long>(slots[slot].sectorCount) * 512u);
      else
        std::printf("%d:%d type %d\n", drive, slot, types[slot]);
    }
  }
  if (found == 0 && status == kExitOk)
    report("no QNX partition found");
  return status;
}

} // namespace

Command addScanCommand(CLI::App &parent) {
  CLI::App *app = parent.add_subcommand(
      "scan", "List the QNX partitions (types 77, 78, 79) of drives 0 to 3: N:S, type, first "
              "sector and size");
  return {app, runScan};
}

} // namespace cli
