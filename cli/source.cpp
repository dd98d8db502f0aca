#include "cli/source.h"

#include "cli/copy_failure.h"
#include "cli/diag.h"
#include "cli/drive_table.h"
#include "cli/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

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

bool loadChildren(QNXReader &reader, qnx4::DirNode *dir) {
  return isLoaded(loadDirectory(reader, dir));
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

bool readLinkTarget(Source &source, qnx4::DirNode *link, std::string &target, std::string &why) {
  return readLinkTarget(source.reader, link, target, why);
}

bool readLinkTarget(QNXReader &reader, qnx4::DirNode *link, std::string &target, std::string &why) {
  const std::uint32_t size = link->entry.size;
  if (size == 0 || size > kMaxLinkTarget) {
    why = "the link's target is " + std::string(size == 0 ? "empty" : "too long");
    return false;
  }
  target.clear();
  volume::StringTarget bytes(target);
  SetLastError(ERROR_SUCCESS);
  const int rc = reader.extractFile(link, bytes, nullptr);
  if (rc < 0) {
    why = "cannot read the link's target: " + copyFailureText(rc);
    return false;
  }
  return true;
}

std::string rawName(std::string_view stored) {
  std::string out;
  for (char c : stored) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '\\' || c == '/') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

void noteSuffix(const qnx4::DirNode *node, const std::string &dirPath) {
  if (node->nameSuffix < 2)
    return;
  report("note: '" + childPath(dirPath, node->displayName) + "' has a \"~" +
         std::to_string(node->nameSuffix) + "\" of its own: an earlier entry of '" + dirPath +
         "' comes to the same name");
}

std::string childPath(const std::string &dirPath, const std::string &name) {
  return dirPath == "/" ? "/" + std::string(name) : dirPath + "/" + name;
}

namespace {

// Linux gives up after as many hops.
constexpr int kMaxLinkHops = 40;

void splitInto(const std::string &path, std::deque<std::string> &parts, bool front) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start)
      pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (front)
    parts.insert(parts.begin(), pieces.begin(), pieces.end());
  else
    parts.insert(parts.end(), pieces.begin(), pieces.end());
}

std::string joinPath(const std::vector<qnx4::DirNode *> &stack, bool raw = false) {
  std::string path;
  for (std::size_t i = 1; i < stack.size(); ++i)
    path += "/" + (raw ? rawName(stack[i]->storedName) : stack[i]->displayName);
  return path.empty() ? "/" : path;
}

// The children a step of a path names: by display name, else by stored
// bytes, else by the 48-byte form of a long name's link.
std::vector<qnx4::DirNode *> matchesOf(qnx4::DirNode *dir, const std::string &part) {
  std::vector<qnx4::DirNode *> matches;
  for (int pass = 0; pass < 3 && matches.empty(); ++pass)
    for (qnx4::DirNode *child = dir->firstChild; child != nullptr; child = child->next) {
      if (isDotEntry(child->storedName))
        continue;
      const std::string &key = pass == 0   ? child->displayName
                               : pass == 1 ? child->storedName
                                           : child->shortName;
      if (!key.empty() && part == key)
        matches.push_back(child);
    }
  return matches;
}

} // namespace

Found lookup(Source &source, const std::string &path, bool followLast) {
  Found found;
  // "a/" names a directory (or a link to one), as it does for the system.
  const bool trailingSlash = path.size() > 1 && path.back() == '/';
  if (trailingSlash)
    followLast = true;
  std::deque<std::string> parts;
  splitInto(path, parts, false);
  std::vector<qnx4::DirNode *> stack{&source.root};
  int hops = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".")
      continue;
    if (part == "..") {
      if (stack.size() > 1)
        stack.pop_back();
      continue;
    }
    qnx4::DirNode *dir = stack.back();
    if (!isDirectory(dir)) {
      found.error = "'" + joinPath(stack) + "' is not a directory";
      return found;
    }
    const Loaded loaded = loadDirectory(source.reader, dir);
    if (!isLoaded(loaded)) {
      found.error = loadProblem(loaded, joinPath(stack));
      return found;
    }
    const std::vector<qnx4::DirNode *> matches = matchesOf(dir, part);
    if (matches.size() > 1) {
      found.error = "'" + printable(childPath(joinPath(stack), part)) +
                    "' is ambiguous: it names " + std::to_string(matches.size()) + " entries (";
      for (std::size_t i = 0; i < matches.size(); ++i)
        found.error += (i == 0 ? "\"" : ", \"") + matches[i]->displayName + "\"";
      found.error += "); give the name ls shows";
      return found;
    }
    qnx4::DirNode *match = matches.empty() ? nullptr : matches.front();
    if (match == nullptr) {
      found.error =
          "'" + printable(childPath(joinPath(stack), part)) + "': no such file or directory";
      // It may be among the entries that could not be read.
      if (loaded == Loaded::Incomplete)
        found.error += " (" + loadProblem(loaded, joinPath(stack)) + ")";
      return found;
    }
    const bool last = parts.empty();
    if (qnx4::kindOf(match->entry) == qnx4::FileKind::Symlink && (!last || followLast)) {
      std::string target;
      std::string why;
      const std::string here = childPath(joinPath(stack), match->displayName);
      if (++hops > kMaxLinkHops) {
        found.error = "'" + here + "': too many levels of symbolic links";
        return found;
      }
      if (!readLinkTarget(source, match, target, why)) {
        found.error = "'" + here + "': " + why;
        return found;
      }
      if (target.find('\0') != std::string::npos) {
        found.error = "'" + here + "': the link's target holds a NUL byte";
        return found;
      }
      if (target.front() == '/')
        stack.resize(1);
      splitInto(target, parts, true);
      continue;
    }
    stack.push_back(match);
  }
  if (trailingSlash && !isDirectory(stack.back())) {
    found.error = "'" + joinPath(stack) + "/': not a directory";
    return found;
  }
  found.node = stack.back();
  found.path = joinPath(stack);
  found.rawPath = joinPath(stack, true);
  return found;
}

} // namespace cli
