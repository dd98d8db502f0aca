#include "cli/volume_source.h"

#include "cli/diag.h"
#include "cli/drive_table.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/source.h"
#include "volume/qnx4_volume.h"

namespace cli {

bool openVolume(const std::string &sourceArg, OpenVolume &opened) {
  std::string path = sourceArg;
  std::uint64_t offset = 0;
  int drive = 0;
  int slot = 0;
  if (parsePartitionName(sourceArg, drive, slot)) {
    partition::Table table;
    const partition::Partition *found = nullptr;
    if (readDriveTable(drive, table) && table.hasSignature())
      found = table.find(static_cast<std::uint32_t>(slot));
    if (found == nullptr || found->sectorCount == 0) {
      report("cannot open '" + sourceArg + "': slot " + std::to_string(slot) + " of drive " +
             std::to_string(drive) + " holds no partition");
      return false;
    }
    path = drivePath(drive);
    offset = std::uint64_t{found->firstSector} * 512;
  }
  auto source = volume::RawSource::open(path);
  std::string image;
  std::uint64_t sector = 0;
  // A file of that very name comes first; else the name may be IMAGE@SECTOR.
  if (!source && path == sourceArg && parseSectorSource(sourceArg, image, sector)) {
    source = volume::RawSource::open(image);
    offset = sector * 512;
  }
  if (!source) {
    report("cannot open '" + sourceArg + "'" + causeText(source.failure()));
    return false;
  }
  opened.source = std::move(*source);
  auto v = volume::openQnx4(*opened.source, offset);
  if (!v) {
    report("cannot open '" + sourceArg + "'" + causeText(v.failure()));
    return false;
  }
  opened.volume = std::move(*v);
  return true;
}

void reportProblems(const std::string &what, const std::vector<volume::Failure> &problems) {
  for (const volume::Failure &f : problems)
    report("cannot " + what + " '" + printable(f.path.empty() ? "/" : f.path) + "'" + causeText(f));
}

} // namespace cli
