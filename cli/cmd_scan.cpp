// scan: the partitions of drives 0 to 3, the QNX ones named.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/drive_table.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/json_out.h"
#include "platform/devices.h"
#include "reader/qnx_reader.h"
#include "volume/deep_scan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace cli {

namespace {

// Used only when no drive has been named; a --drive number may lie outside this range.
constexpr int kDrives = 4;

// With --json the lines go here, one document at the end.
nlohmann::json *g_json = nullptr;

// scan DISK: the disk read as drive 0, its partitions named DISK@SECTOR,
// a SOURCE that needs no --drive.
const std::string *g_disk = nullptr;

// The text form of a partition's SOURCE. Callers that build JSON with g_disk set put the name
// together themselves, with jsonText in place of printable.
std::string sourceName(int drive, const partition::Partition &part) {
  if (g_disk != nullptr)
    return printable(*g_disk) + "@" + std::to_string(part.firstSector);
  // Slot 2 of drive 0 gives "0:2", the N:S form that other commands take as a SOURCE.
  return std::to_string(drive) + ":" + std::to_string(part.slot);
}

// Prints what volume::scanImage finds at any sector, ignoring partition tables. Filesystems go to
// stdout or to g_json, while unreadable ranges are reported afterwards and turn the exit status
// into a failure without hiding what was found.
int runDeepScan(const std::string &path) {
  std::vector<volume::FoundFilesystem> found;
  std::vector<volume::Unreadable> unreadable;
  // A failure here means the scan gave no result at all; unreadable stretches met on the way come
  // back in their own list and do not end up here.
  if (volume::Status scanned = volume::scanImage(path, found, unreadable); !scanned) {
    report("cannot open '" + printable(path) + "'" + causeText(scanned.failure()));
    return exitStatusOf(scanned.failure());
  }
  for (const volume::FoundFilesystem &fs : found) {
    // A set superblocks flag marks a QNX6 hit. Its evidence is the fixed pair of superblocks, so
    // the QNX4 checks further down do not apply to it.
    if (fs.superblocks && g_json != nullptr) {
      g_json->push_back({{"source", jsonText(path) + "@" + std::to_string(fs.firstSector)},
                         {"first_sector", fs.firstSector},
                         {"blocks", fs.blocks},
                         {"confidence", fs.confidence()},
                         {"holds", "QNX6"},
                         {"agree", nlohmann::json::array({"superblock #1", "superblock #2"})}});
      continue;
    }
    // Sizes are counted in 512-byte blocks: 2048 blocks print as 1048576 bytes.
    if (fs.superblocks) {
      std::printf("%s@%llu first sector %llu, %llu blocks (%llu bytes), QNX6, %s: superblocks "
                  "#1 and #2 agree\n",
                  printable(path).c_str(), static_cast<unsigned long long>(fs.firstSector),
                  static_cast<unsigned long long>(fs.firstSector),
                  static_cast<unsigned long long>(fs.blocks),
                  static_cast<unsigned long long>(fs.blocks * 512), fs.confidence());
      continue;
    }
    // Joins the names of the checks that passed, with a comma before each but the first: rootBlock
    // and bitmap alone give "root block, bitmap".
    std::string checks;
    for (const auto &[ok, what] :
         {std::pair{fs.rootBlock, "root block"}, std::pair{fs.rootDirectory, "root directory"},
          std::pair{fs.bitmap, "bitmap"}})
      if (ok)
        checks += std::string(checks.empty() ? "" : ", ") + what;
    // A block count of 0 means that the size could not be told. The text says so in words, while
    // the JSON keeps the 0.
    std::string size = "size unknown";
    if (fs.blocks != 0)
      size = std::to_string(fs.blocks) + " blocks (" + std::to_string(fs.blocks * 512) + " bytes)";
    if (g_json != nullptr) {
      // Starts as an array so that a hit with no passed check still gives [] and not null.
      nlohmann::json agree = nlohmann::json::array();
      for (const auto &[ok, what] :
           {std::pair{fs.rootBlock, "root block"}, std::pair{fs.rootDirectory, "root directory"},
            std::pair{fs.bitmap, "bitmap"}})
        if (ok)
          agree.push_back(what);
      g_json->push_back({{"source", jsonText(path) + "@" + std::to_string(fs.firstSector)},
                         {"first_sector", fs.firstSector},
                         {"blocks", fs.blocks},
                         {"confidence", fs.confidence()},
                         {"holds", "QNX4"},
                         {"agree", std::move(agree)}});
      continue;
    }
    // With no passed check the line still has to say why the sector is listed, so it names the
    // root block's names as the sole evidence.
    std::printf("%s@%llu first sector %llu, %s, %s: %s agree\n", printable(path).c_str(),
                static_cast<unsigned long long>(fs.firstSector),
                static_cast<unsigned long long>(fs.firstSector), size.c_str(), fs.confidence(),
                checks.empty() ? "only the names of the root block" : checks.c_str());
  }
  // The range is printed with its last sector included, hence the -1: 8 sectors from 100 read as
  // "100 to 107".
  for (const volume::Unreadable &bad : unreadable)
    report("sectors " + std::to_string(bad.firstSector) + " to " +
           std::to_string(bad.firstSector + bad.sectors - 1) + " cannot be read" +
           causeText(bad.why) + "; skipped");
  // Finding nothing is a message, not a failure: the status below depends on the unreadable ranges
  // alone.
  if (found.empty())
    report("no QNX4 or QNX6 filesystem found");
  // Any skipped range makes the run fail, since a filesystem may lie in it unseen.
  return unreadable.empty() ? kExitOk : kExitFailed;
}

// What a partition holds, as far as its type tells; a GPT entry's type
// cannot tell QNX4, so there its root block is looked for. Empty when it is
// nothing of ours.
std::string holds(int drive, const partition::Partition &part) {
  // Tested before the type, as an extended partition only contains the logical ones, which are
  // listed on their own.
  if (part.kind == partition::Kind::Extended)
    return ": extended";
  // The probe reads the disk again through drivePath(drive). For a partition starting at sector
  // 2048 it looks at sector 2049, and a partition of fewer than two sectors is not probed, as that
  // sector would lie outside it.
  if (part.needsProbe()) {
    volume::FoundFilesystem found;
    // Block 2, the root block, is the partition's second sector.
    if (part.sectorCount >= 2 &&
        volume::checkCandidate(drivePath(drive), part.firstSector + 1, found))
      return std::string(": QNX4 (by its root block: ") + found.confidence() + ")";
    return "";
  }
  if (partition::isQnx4Type(part.type))
    return ": QNX4";
  if (partition::isQnx6Type(part.type))
    return ": QNX6";
  return "";
}

// One line a partition: the SOURCE that names it, its type, where it lies.
void printPartition(int drive, const partition::Partition &part, const std::string &what) {
  // A string in both cases, a GUID for GPT and a decimal number otherwise, so the JSON "type"
  // field keeps one kind of value.
  const std::string type = part.kind == partition::Kind::Gpt ? partition::guidText(part.typeGuid)
                                                             : std::to_string(part.type);
  // Primary and extended partitions get no suffix in the text; the JSON calls them "mbr".
  const char *table = part.kind == partition::Kind::Logical ? ", logical"
                      : part.kind == partition::Kind::Gpt   ? ", GPT"
                                                            : "";
  if (g_json != nullptr) {
    // The "holds" value is the text from holds() without its leading ": ", so ": QNX4" becomes
    // "QNX4" and an empty text stays empty. A change to that prefix must be made here and in
    // runScan's count too.
    g_json->push_back(
        {{"source", g_disk != nullptr ? jsonText(*g_disk) + "@" + std::to_string(part.firstSector)
                                      : sourceName(drive, part)},
         {"type", type},
         {"first_sector", part.firstSector},
         {"sectors", part.sectorCount},
         {"bytes", part.sectorCount * partition::kSectorSize},
         {"table", part.kind == partition::Kind::Logical ? "logical"
                   : part.kind == partition::Kind::Gpt   ? "gpt"
                                                         : "mbr"},
         {"holds", what.size() > 2 ? what.substr(2) : ""}});
    return;
  }
  std::printf("%s type %s first sector %llu, %llu sectors (%llu bytes)%s%s\n",
              sourceName(drive, part).c_str(), type.c_str(),
              static_cast<unsigned long long>(part.firstSector),
              static_cast<unsigned long long>(part.sectorCount),
              static_cast<unsigned long long>(part.sectorCount * partition::kSectorSize), table,
              what.c_str());
}

// Names the drive in messages. With a DISK the user never gave a drive number, so the path stands
// in for "drive 0".
std::string driveLabel(int drive) {
  return g_disk != nullptr ? "'" + printable(*g_disk) + "'" : "drive " + std::to_string(drive);
}

// Each drive is scanned twice: first by QNXReader::scanDrive, whose result only decides whether to
// go on, then by readDriveTable, whose partitions are printed. A drive that fails is passed over
// and the rest are still scanned; the worst status is returned.
int runScan(const std::vector<int> &mapped) {
  int status = kExitOk;
  int found = 0;
  // Drives 0 to 3, or with --drive exactly the drives it names (whatever
  // their numbers): the others are absent by choice, nothing to tell.
  std::vector<int> drives = mapped;
  // An empty list means that no drive was named, so the defaults 0 to 3 take its place.
  if (drives.empty())
    for (int drive = 0; drive < kDrives; ++drive)
      drives.push_back(drive);
  std::sort(drives.begin(), drives.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first: 2, 0, 2 becomes
  // 0, 2, and no drive is listed twice.
  drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
  for (const int drive : drives) {
    // True for a DISK as well, since the caller then passes drive 0 as the one mapped drive.
    const bool named = !mapped.empty();
    int types[4] = {};
    // The dialog's scan first, so that -v traces what the dialog would.
    SetLastError(ERROR_SUCCESS);
    const int count = QNXReader::scanDrive(drive, types);
    // Negative counts are error codes: -1 and -2 come with the system's reason, while a wrong
    // signature (-3) is a matter of content and has none to show.
    if (count < 0) {
      const std::string why = count == -1   ? "cannot open"
                              : count == -2 ? "cannot read its first sector"
                                            : "no partition table (the signature is wrong)";
      // Without --drive a missing drive is just one the machine lacks.
      if (named || count != -1)
        report(driveLabel(drive) + ": " + why + (count == -3 ? "" : systemText()));
      // Only a drive the user asked for makes the run fail here. An unnamed one that opens but has
      // no partition table is reported, and the exit status stays as it was.
      if (named)
        status = kExitFailed;
      continue;
    }
    partition::Table table;
    // Cleared again so that no error code from the first scan is still set when the table is read.
    SetLastError(ERROR_SUCCESS);
    // The first scan has just succeeded on this drive, so a failure now counts even when the drive
    // was not named.
    if (!readDriveTable(drive, table) || !table.hasSignature()) {
      report(driveLabel(drive) + ": cannot read its partition table" + systemText());
      status = kExitFailed;
      continue;
    }
    for (const partition::Partition &part : table.partitions) {
      const std::string what = holds(drive, part);
      // Matches types told by number and those found by probing, such as ": QNX4 (by its root
      // block: ...", but not ": extended" or an empty text.
      if (what.starts_with(": QNX"))
        ++found;
      printPartition(drive, part, what);
    }
    // Problems come after the partitions that could be read, which stay listed, and they make the
    // run fail because the list may be incomplete.
    for (const std::string &problem : table.problems)
      report(driveLabel(drive) + ": " + problem);
    if (!table.problems.empty())
      status = kExitFailed;
  }
  // Said only after a run without failures; otherwise a QNX partition may have been missed and the
  // claim would be too strong.
  if (found == 0 && status == kExitOk)
    report("no QNX partition found");
  return status;
}

} // namespace

// Registers scan with the parser and returns the callback that runs it. The callback picks
// runDeepScan or runScan and sets the two file-wide pointers around the call.
Command addScanCommand(CLI::App &parent) {
  CLI::App *app = parent.add_subcommand(
      "scan", "List the partitions of drives 0 to 3, logical and GPT ones included: the SOURCE "
              "N:S of each, its type, first sector and size, and which hold QNX4 (types 77, 78, "
              "79, or found by its root block on a GPT disk) or QNX6 (types 177, 178, 179); "
              "with DISK, the partitions of that disk image or container, each SOURCE as "
              "DISK@SECTOR");
  // Shared pointers, because the parser writes to these values and the callback reads them after
  // this function has returned; locals would be gone by then.
  auto deep = std::make_shared<std::string>();
  auto disk = std::make_shared<std::string>();
  app->add_option("DISK", *disk,
                  "A disk image, device or container to scan in place of drives 0 to 3")
      ->type_name("DISK");
  auto json = std::make_shared<bool>(false);
  app->add_flag("--json", *json, "One JSON document (docs/json.md)");
  app->add_option("--deep", *deep,
                  "Read all of an image or disk and list the QNX4 filesystems found at any "
                  "sector by their root block and the QNX6 ones by their two superblocks, "
                  "whatever its partition table says; each is a SOURCE as IMAGE@SECTOR")
      ->type_name("IMAGE|DEVICE");
  return {app, [app, deep, disk, json] {
            // Counts the option instead of testing its text, so that an empty argument still
            // counts as given.
            const bool isDeep = app->count("--deep") != 0;
            const bool isDisk = app->count("DISK") != 0;
            if (isDisk && (isDeep || !globals().mappedDrives.empty())) {
              report("scan takes a DISK, --deep IMAGE or --drive, one of them");
              return kExitUsage;
            }
            std::vector<int> drives = globals().mappedDrives;
            if (isDisk) {
              // Mapping the image as drive 0 lets runScan and holds() read it by drive number like
              // a real disk.
              platform::mapDrive(0, *disk);
              drives = {0};
              // Changes how sources and messages are named; it points into the string that the
              // callback keeps alive.
              g_disk = disk.get();
            }
            nlohmann::json found = nlohmann::json::array();
            // Points at a local array, so it must be cleared before the callback returns; a later
            // run in the same process would otherwise write to a dead object.
            g_json = *json ? &found : nullptr;
            const int status = isDeep ? runDeepScan(*deep) : runScan(drives);
            g_json = nullptr;
            g_disk = nullptr;
            // The document is printed on a failed scan too, with whatever was found, or an empty
            // array. A usage error above returns without one.
            if (*json)
              putJson({{isDeep ? "filesystems" : "partitions", std::move(found)}});
            return status;
          }};
}

} // namespace cli
