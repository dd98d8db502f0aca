#include "cli/source.h"

#include "cli/diag.h"
#include "cli/drive_table.h"
#include "cli/format.h"

#include <cstring>

namespace cli {

bool parsePartitionName(const std::string &text, int &drive, int &slot) {
  const std::size_t colon = text.find(':');
  // Logical partitions and GPT entries run past slot 99.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon > 2 ||
      text.size() - colon - 1 > 4)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != colon && (text[i] < '0' || text[i] > '9'))
      return false;
  drive = std::stoi(text.substr(0, colon));
  slot = std::stoi(text.substr(colon + 1));
  return true;
}

namespace {

// The size of /.bitmap, from its inode entry in the root's first block
// (where QNX4 puts it); 0 when it is not there.
std::uint32_t bitmapSize(Source &source) {
  std::uint8_t block[qnx4::kBlockSize];
  const std::uint32_t first = source.root.entry.firstExtent.firstBlock;
  if (first == 0 || first > INT32_MAX ||
      !source.reader.readBlock(block, static_cast<std::int32_t>(first)))
    return 0;
  for (std::size_t i = 0; i < qnx4::kSlotsPerBlock; ++i) {
    const std::uint8_t *slot = qnx4::slotAt(block, i);
    if (qnx4::isEmptySlot(slot) || qnx4::isLinkSlot(slot))
      continue;
    const qnx4::InodeEntry entry = qnx4::decodeInodeEntry(slot);
    if (qnx4::fieldNameIs(entry.fileName, qnx4::kFileNameLength, ".bitmap") &&
        entry.linkCount != 0 && qnx4::kindOf(entry) == qnx4::FileKind::File)
      return entry.size;
  }
  return 0;
}

// A source cut short (a truncated copy) reads well until a file's data
// lies past its end; say so once, up front.
void warnIfShort(Source &source) {
  const std::int64_t held = source.reader.sourceBlocks();
  const std::uint32_t bytes = bitmapSize(source);
  if (held <= 0 || bytes == 0)
    return;
  // The last byte of the bitmap may be partly padding.
  const std::int64_t described = 8 * (std::int64_t{bytes} - 1) + 1;
  if (held < described)
    report("warning: '" + printable(source.label) + "' holds " + std::to_string(held) +
           " blocks, fewer than the " + std::to_string(described) +
           " at least that its bitmap describes: it is cut short, and data past its end cannot "
           "be read");
}

} // namespace

bool parseSectorSource(const std::string &text, std::string &image, std::uint64_t &sector) {
  const std::size_t at = text.rfind('@');
  // Up to 19 digits always fit 64 bits.
  if (at == std::string::npos || at == 0 || at + 1 == text.size() || text.size() - at - 1 > 19)
    return false;
  sector = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    sector = sector * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  image = text.substr(0, at);
  return true;
}

bool openSource(const std::string &sourceArg, Source &source) {
  source.label = sourceArg;
  int drive = 0;
  int slot = 0;
  int rc = 0;
  SetLastError(ERROR_SUCCESS);
  if (parsePartitionName(sourceArg, drive, slot)) {
    rc = source.reader.openPartition(drive, slot);
  } else {
    rc = source.reader.openImage(sourceArg.c_str());
    // A file of that very name comes first; else the name may be IMAGE@SECTOR.
    std::string image;
    std::uint64_t sector = 0;
    if (rc == -2 && GetLastError() == ERROR_FILE_NOT_FOUND &&
        parseSectorSource(sourceArg, image, sector)) {
      SetLastError(ERROR_SUCCESS);
      rc = source.reader.openImageAt(image.c_str(), sector);
    }
  }
  if (rc == -1) {
    report("cannot open '" + sourceArg + "': the native layer is missing");
    return false;
  }
  if (rc != 0) {
    // A slot of no sectors cannot be opened; the system's "no such file"
    // would not say why.
    partition::Table table;
    if (parsePartitionName(sourceArg, drive, slot) && readDriveTable(drive, table) &&
        table.hasSignature()) {
      const partition::Partition *found = table.find(static_cast<std::uint32_t>(slot));
      if (found == nullptr) {
        // Damage may be why it is not there.
        std::string why;
        for (const std::string &problem : table.problems)
          why += "; " + problem;
        report("cannot open '" + sourceArg + "': slot " + std::to_string(slot) + " of drive " +
               std::to_string(drive) + " holds no partition" + why);
        return false;
      }
      if (found->sectorCount == 0) {
        report("cannot open '" + sourceArg + "': the partition is empty (0 sectors)");
        return false;
      }
    }
    report("cannot open '" + sourceArg + "'" + systemText());
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  if (source.reader.readRoot(&source.root) < 0) {
    report("cannot read the root block of '" + sourceArg + "'" + systemText());
    return false;
  }
  if (std::strcmp(source.root.name, "/") != 0 || !isDirectory(&source.root)) {
    report("'" + sourceArg + "' holds no QNX4 root directory");
    return false;
  }
  warnIfShort(source);
  return true;
}

std::string loadProblem(Loaded loaded, const std::string &path) {
  switch (loaded) {
  case Loaded::Complete:
    break;
  case Loaded::Incomplete:
    return "directory '" + printable(path) +
           "' is incomplete: an extent of it could not be read; its other entries are used";
  case Loaded::Failed:
    return "cannot read directory '" + printable(path) + "'" + systemText();
  case Loaded::Overlapping:
    return "cannot read directory '" + printable(path) +
           "': its blocks overlap blocks already read (damaged); not entered";
  case Loaded::FreeBlocks:
    return "cannot read directory '" + printable(path) +
           "': the bitmap marks blocks of it free (damaged); not entered";
  case Loaded::TooLarge:
    return "cannot read directory '" + printable(path) + "': its extents hold more than " +
           std::to_string(QNXReader::kMaxDirectoryBlocks) +
           " blocks, more than any QNX4 directory (damaged); not entered";
  }
  return "";
}

} // namespace cli
