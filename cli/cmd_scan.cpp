// scan: the QNX partitions of drives 0 to 3.
#include "cli/commands.h"
#include "cli/deep_scan.h"
#include "cli/diag.h"
#include "cli/mbr.h"
#include "reader/qnx_reader.h"

#include "cli/format.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace cli {

namespace {

constexpr int kDrives = 4;

int runDeepScan(const std::string &path) {
  std::vector<FoundFilesystem> found;
  std::vector<Unreadable> unreadable;
  SetLastError(ERROR_SUCCESS);
  if (!scanImage(path, found, unreadable)) {
    report("cannot open '" + printable(path) + "'" + systemText());
    return kExitFailed;
  }
  for (const FoundFilesystem &fs : found) {
    std::string checks;
    for (const auto &[ok, what] :
         {std::pair{fs.rootBlock, "root block"}, std::pair{fs.rootDirectory, "root directory"},
          std::pair{fs.bitmap, "bitmap"}})
      if (ok)
        checks += std::string(checks.empty() ? "" : ", ") + what;
    std::string size = "size unknown";
    if (fs.blocks != 0)
      size = std::to_string(fs.blocks) + " blocks (" + std::to_string(fs.blocks * 512) + " bytes)";
    std::printf("%s@%llu first sector %llu, %s, %s: %s agree\n", printable(path).c_str(),
                static_cast<unsigned long long>(fs.firstSector),
                static_cast<unsigned long long>(fs.firstSector), size.c_str(), fs.confidence(),
                checks.empty() ? "only the names of the root block" : checks.c_str());
  }
  for (const Unreadable &bad : unreadable)
    report("sectors " + std::to_string(bad.firstSector) + " to " +
           std::to_string(bad.firstSector + bad.sectors - 1) + " cannot be read" + bad.why +
           "; skipped");
  if (found.empty())
    report("no QNX4 filesystem found");
  return unreadable.empty() ? kExitOk : kExitFailed;
}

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
  auto deep = std::make_shared<std::string>();
  app->add_option("--deep", *deep,
                  "Read all of an image or disk and list the QNX4 filesystems found at any "
                  "sector by their root block, whatever its partition table says; each is a "
                  "SOURCE as IMAGE@SECTOR")
      ->type_name("IMAGE|DEVICE");
  return {app, [app, deep] { return app->count("--deep") != 0 ? runDeepScan(*deep) : runScan(); }};
}

} // namespace cli
