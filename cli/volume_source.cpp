/*
 * Turns the user's source argument into bytes to read and, for openVolumeSource, the filesystem on
 * them. The argument is taken as a drive's partition if it has that form, else as a file of that
 * name, else as IMAGE@SECTOR, the one form that sets an offset into the bytes. Failures are
 * reported here before false is returned. Notes on a volume are told after opening, and any later
 * ones when the source is destroyed.
 */
#include "cli/volume_source.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/drive_table.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/source.h"
#include "volume/names.h"
#include "volume/open_volume.h"
#include "volume/qnx6_volume.h"

namespace cli {

namespace {

// The partition window of slot S of drive N, as the drive's table gives it.
bool openPartitionWindow(const std::string &sourceArg, int drive, int slot, VolumeSource &source) {
  partition::Table table;
  // Cleared so that a sector read short without a system error leaves the cause empty, which is
  // then told as "cannot be read whole".
  SetLastError(ERROR_SUCCESS);
  if (!readDriveTable(drive, table)) {
    report("cannot open '" + sourceArg + "'" + systemText());
    return false;
  }
  if (!table.readable) {
    const std::string cause = systemText();
    report("cannot open '" + sourceArg + "': sector 0 of drive " + std::to_string(drive) +
           " cannot be read" + (cause.empty() ? " whole" : cause));
    return false;
  }
  // Damage may be why a partition is not there.
  std::string why;
  for (const std::string &problem : table.problems)
    why += "; " + problem;
  if (!table.hasSignature()) {
    report("cannot open '" + sourceArg + "': drive " + std::to_string(drive) +
           " holds no partition table" + why);
    return false;
  }
  const partition::Partition *found = table.find(static_cast<std::uint32_t>(slot));
  if (found == nullptr) {
    report("cannot open '" + sourceArg + "': slot " + std::to_string(slot) + " of drive " +
           std::to_string(drive) + " holds no partition" + why);
    return false;
  }
  if (found->sectorCount == 0) {
    report("cannot open '" + sourceArg + "': the partition is empty (0 sectors)");
    return false;
  }
  // The window begins at the partition's own start, so source.offset is left alone, unlike for
  // IMAGE@SECTOR.
  auto window =
      volume::RawSource::openWindow(drivePath(drive), found->firstSector * partition::kSectorSize,
                                    found->sectorCount * partition::kSectorSize);
  if (!window) {
    report("cannot open '" + sourceArg + "'" + causeText(window.failure()));
    return false;
  }
  source.bytes = std::move(*window);
  source.sourceBlocks = static_cast<long long>(found->sectorCount);
  return true;
}

bool openBytes(const std::string &sourceArg, VolumeSource &source) {
  int drive = 0;
  int slot = 0;
  if (parsePartitionName(sourceArg, drive, slot))
    return openPartitionWindow(sourceArg, drive, slot, source);
  auto file = volume::RawSource::open(sourceArg);
  // A file of that very name comes first; else the name may be IMAGE@SECTOR.
  std::string image;
  std::uint64_t sector = 0;
  // GetLastError speaks of the open just above, so no other call may come between. A file that
  // exists but cannot be opened keeps its own error and is not read as IMAGE@SECTOR.
  if (!file && GetLastError() == ERROR_FILE_NOT_FOUND &&
      parseSectorSource(sourceArg, image, sector)) {
    auto inner = volume::RawSource::open(image);
    // "disk.img@63" gives the offset 32256. The limit is 36028797018963967; one sector more would
    // wrap the product to 0 and open the start of the image instead.
    if (inner && sector <= UINT64_MAX / 512) {
      source.bytes = std::move(*inner);
      source.offset = sector * 512;
      return true;
    }
    if (inner) {
      report("cannot open '" + sourceArg + "': a sector past any file");
      return false;
    }
    // The report below then gives the reason for the image, not for the whole argument.
    file = std::move(inner);
  }
  if (!file) {
    report("cannot open '" + sourceArg + "'" + causeText(file.failure()));
    return false;
  }
  source.bytes = std::move(*file);
  const std::uint64_t size = source.bytes->size();
  if (size != volume::ByteSource::kUnknownSize)
    source.sourceBlocks = static_cast<long long>(size / 512);
  return true;
}

} // namespace

bool openSourceBytes(const std::string &sourceArg, VolumeSource &source) {
  source.label = sourceArg;
  return openBytes(sourceArg, source);
}

bool openVolumeSource(const std::string &sourceArg, VolumeSource &source) {
  source.label = sourceArg;
  if (!openBytes(sourceArg, source))
    return false;
  auto opened = volume::openVolume(*source.bytes, source.offset, globals().snapshot);
  if (!opened) {
    report(openFailureText(sourceArg, opened.failure()));
    return false;
  }
  source.volume = std::move(*opened);
  // Only a warning: what lies before the cut can still be read, so the open succeeds.
  if (const auto shortfall = source.volume->shortfall())
    report("warning: '" + printable(sourceArg) + "' holds " + std::to_string(shortfall->held) +
           " blocks, fewer than the " + std::to_string(shortfall->described) +
           " at least that its bitmap describes: it is cut short, and data past its end cannot "
           "be read");
  source.reportNotes();
  return true;
}

// The body runs before the members are destroyed, so the volume and its notes are still there to
// be told.
VolumeSource::~VolumeSource() { reportNotes(); }

// m_notesTold counts the notes already told, so repeated calls give only new ones: with 2 told and
// 3 held, only notes[2] goes out. The cast also gives null when no volume was opened.
void VolumeSource::reportNotes() {
  const auto *qnx6 = dynamic_cast<const volume::Qnx6Volume *>(volume.get());
  if (qnx6 == nullptr)
    return;
  const std::vector<std::string> &notes = qnx6->notes();
  for (; m_notesTold < notes.size(); ++m_notesTold)
    report("warning: '" + printable(label) + "': " + printable(notes[m_notesTold]));
}

// A suffix below 2 means there is nothing to tell; the first one noted is "~2".
void noteSuffix(const volume::Entry &entry, const std::string &dirPath) {
  if (entry.nameSuffix < 2)
    return;
  report("note: '" + volume::childPath(dirPath, entry.displayName) + "' has a \"~" +
         std::to_string(entry.nameSuffix) + "\" of its own: an earlier entry of '" + dirPath +
         "' comes to the same name");
}

void reportProblems(const std::string &what, const std::vector<volume::Failure> &problems) {
  for (const volume::Failure &f : problems)
    report("cannot " + what + " '" + printable(f.path.empty() ? "/" : f.path) + "'" + causeText(f));
}

} // namespace cli
