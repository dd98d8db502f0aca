#include "volume/deep_scan.h"

#include "qnx4/records.h"
#include "qnx6/checks.h"
#include "qnx6/records.h"
#include "reader/qnx_reader.h"
#include "volume/byte_source.h"
#include "volume/qnx6_volume.h"

#include <memory>

namespace volume {

namespace {

bool named(const qnx4::InodeEntry &entry, const char *name) {
  return qnx4::fieldNameIs(entry.fileName, qnx4::kFileNameLength, name);
}

// Slot `index` of a directory block is a link named name to block, slot.
bool linksTo(const std::uint8_t *dir, std::size_t index, const char *name, std::uint32_t block,
             std::size_t slot) {
  const std::uint8_t *bytes = qnx4::slotAt(dir, index);
  if (!qnx4::isLinkSlot(bytes))
    return false;
  const qnx4::LinkEntry link = qnx4::decodeLinkEntry(bytes);
  return qnx4::fieldNameIs(link.linkName, qnx4::kLinkNameLength, name) &&
         link.inodeBlock == block && link.inodeIndex == slot;
}

} // namespace

bool looksLikeRootBlock(const std::uint8_t *sector) {
  // Asked of every sector: the two names alone, nothing decoded.
  return qnx4::slotFileNameIs(qnx4::slotAt(sector, qnx4::kRootSlot), "/") &&
         qnx4::slotFileNameIs(qnx4::slotAt(sector, qnx4::kInodesSlot), ".inodes");
}

const char *FoundFilesystem::confidence() const {
  if (superblocks)
    return "sure";
  if (rootBlock && rootDirectory && bitmap)
    return "sure";
  if (rootBlock && (rootDirectory || bitmap))
    return "likely";
  return "weak";
}

bool checkCandidate(const std::string &path, std::uint64_t rootSector, FoundFilesystem &found) {
  // Block 1 (the boot block) lies before the root block.
  if (rootSector == 0)
    return false;
  found = {};
  found.firstSector = rootSector - 1;
  QNXReader reader;
  if (reader.openImageAt(path.c_str(), found.firstSector) != 0)
    return false;
  std::uint8_t rootBytes[qnx4::kBlockSize];
  if (!reader.readBlock(rootBytes, qnx4::kRootBlock) || !looksLikeRootBlock(rootBytes))
    return false;
  const qnx4::RootBlock root = qnx4::decodeRootBlock(rootBytes);
  const qnx4::InodeEntry &slash = root.root;
  // Without a directory to list there is nothing to find.
  if (qnx4::kindOf(slash) != qnx4::FileKind::Directory || slash.firstExtent.firstBlock < 3 ||
      slash.firstExtent.blockCount == 0 || slash.firstExtent.firstBlock > INT32_MAX)
    return false;
  found.rootBlock = slash.linkCount >= 2 && qnx4::kindOf(root.inodes) == qnx4::FileKind::File &&
                    named(root.boot, ".boot") && named(root.altboot, ".altboot");

  std::uint8_t dir[qnx4::kBlockSize];
  const auto dirBlock = static_cast<std::int32_t>(slash.firstExtent.firstBlock);
  if (!reader.readBlock(dir, dirBlock))
    return true;
  const std::uint8_t *bitmapSlot = qnx4::slotAt(dir, qnx4::kRootBitmapSlot);
  const qnx4::InodeEntry bitmapEntry = qnx4::decodeInodeEntry(bitmapSlot);
  const bool hasBitmap = !qnx4::isLinkSlot(bitmapSlot) && named(bitmapEntry, ".bitmap") &&
                         qnx4::kindOf(bitmapEntry) == qnx4::FileKind::File &&
                         bitmapEntry.firstExtent.firstBlock != 0;
  using qnx4::kRootBlock;
  found.rootDirectory =
      linksTo(dir, qnx4::kDotSlot, ".", kRootBlock, qnx4::kRootSlot) &&
      linksTo(dir, qnx4::kDotDotSlot, "..", kRootBlock, qnx4::kRootSlot) && hasBitmap &&
      linksTo(dir, qnx4::kRootInodesLinkSlot, ".inodes", kRootBlock, qnx4::kInodesSlot) &&
      linksTo(dir, qnx4::kRootBootLinkSlot, ".boot", kRootBlock, qnx4::kBootSlot) &&
      linksTo(dir, qnx4::kRootAltbootLinkSlot, ".altboot", kRootBlock, qnx4::kAltbootSlot);
  if (!hasBitmap)
    return true;

  found.blocks = std::uint64_t{bitmapEntry.size} * 8;
  std::uint8_t bits[qnx4::kBlockSize];
  const std::uint32_t bitmapBlock = bitmapEntry.firstExtent.firstBlock;
  if (bitmapBlock > INT32_MAX || !reader.readBlock(bits, static_cast<std::int32_t>(bitmapBlock)))
    return true;
  // Blocks past the first bitmap block's 4096 are not asked about.
  auto marked = [&](std::uint64_t block) {
    return block > qnx4::kBlocksPerBitmapBlock || qnx4::isMarkedInUse(bits, sizeof bits, block);
  };
  found.bitmap = found.blocks > slash.firstExtent.firstBlock && marked(1) && marked(2) &&
                 marked(bitmapBlock) && marked(slash.firstExtent.firstBlock);
  return true;
}

namespace {

// A sector that is a QNX6 superblock by its own bytes: magic, checksum and
// fields. The magic alone is no sign: the boot code holds it too.
bool looksLikeQnx6Superblock(const std::uint8_t *sector) {
  if (qnx6::get32(sector, qnx6::ByteOrder::Little) != qnx6::kMagic &&
      qnx6::get32(sector, qnx6::ByteOrder::Big) != qnx6::kMagic)
    return false;
  const std::optional<qnx6::Superblock> sb = qnx6::Superblock::decode(sector);
  return sb && !qnx6::checkSuperblock(*sb, sector, ByteSource::kUnknownSize);
}

} // namespace

bool checkQnx6Candidate(const std::string &path, std::uint64_t sbSector, FoundFilesystem &found) {
  constexpr std::uint64_t kBootSectors = qnx6::kSuperblock1Offset / 512;
  if (sbSector < kBootSectors)
    return false;
  auto source = RawSource::open(path);
  if (!source)
    return false;
  const std::optional<std::uint64_t> bytes = confirmQnx6(**source, (sbSector - kBootSectors) * 512);
  if (!bytes)
    return false;
  found = {};
  found.format = "QNX6";
  found.firstSector = sbSector - kBootSectors;
  found.blocks = *bytes / 512;
  found.superblocks = true;
  return true;
}

namespace {

constexpr std::uint64_t kSector = qnx4::kBlockSize;
// Large enough that the reads cost what a plain copy's do; a failed one is
// read again in small pieces, so that a bad stretch loses little.
constexpr DWORD kPieceBytes = 1024u << 10;
constexpr DWORD kRetryBytes = 64u << 10;
constexpr std::size_t kPageBytes = 4096;

class Scanner {
public:
  Scanner(const std::string &path, std::vector<FoundFilesystem> &found,
          std::vector<Unreadable> &unreadable)
      : m_path(path), m_found(found), m_unreadable(unreadable) {}

  Status run() {
    auto source = RawSource::open(m_path, RawSource::Access::Sequential);
    if (!source)
      return source.failure();
    m_source = source->get();
    const std::uint64_t size = m_source->size();
    const bool sized = size != ByteSource::kUnknownSize;
    // Page-aligned: the kernel copies into a misaligned buffer at a fraction
    // of the speed.
    std::vector<std::uint8_t> storage(kPieceBytes + kPageBytes);
    void *start = storage.data();
    std::size_t room = storage.size();
    auto *buffer = static_cast<std::uint8_t *>(std::align(kPageBytes, kPieceBytes, start, room));
    std::uint64_t offset = 0;
    for (;;) {
      const DWORD got = readAt(buffer, kPieceBytes, offset);
      if (got == kFailed) {
        // Piece by piece; a device without a known size ends at its first failure past it.
        if (!retry(buffer, offset, sized ? size : 0))
          break;
        offset += kPieceBytes;
        continue;
      }
      look(buffer, got, offset);
      if (got < kPieceBytes)
        break;
      offset += got;
    }
    return done();
  }

private:
  static constexpr DWORD kFailed = 0xFFFFFFFFu;

  // The count read, or kFailed with the failure kept for the caller.
  DWORD readAt(std::uint8_t *buffer, DWORD length, std::uint64_t offset) {
    auto got = m_source->readAt(offset, buffer, length);
    if (!got) {
      m_lastFailure = got.failure();
      return kFailed;
    }
    return static_cast<DWORD>(*got);
  }

  // The piece at offset again in small reads; false once nothing more can be read.
  bool retry(std::uint8_t *buffer, std::uint64_t offset, std::uint64_t size) {
    for (std::uint64_t at = offset; at < offset + kPieceBytes; at += kRetryBytes) {
      if (size != 0 && at >= size)
        return false;
      const DWORD got = readAt(buffer, kRetryBytes, at);
      if (got == kFailed) {
        Failure why = std::move(m_lastFailure);
        if (size == 0 && at > offset)
          return false;
        if (!m_unreadable.empty() &&
            m_unreadable.back().firstSector + m_unreadable.back().sectors == at / kSector)
          m_unreadable.back().sectors += kRetryBytes / kSector;
        else
          m_unreadable.push_back({at / kSector, kRetryBytes / kSector, std::move(why)});
        continue;
      }
      look(buffer, got, at);
      if (got < kRetryBytes)
        return false;
    }
    return true;
  }

  void look(const std::uint8_t *bytes, DWORD length, std::uint64_t offset) {
    for (DWORD at = 0; at + kSector <= length; at += kSector) {
      FoundFilesystem found;
      if (looksLikeRootBlock(bytes + at)) {
        if (checkCandidate(m_path, (offset + at) / kSector, found))
          m_found.push_back(found);
      } else if (looksLikeQnx6Superblock(bytes + at)) {
        if (checkQnx6Candidate(m_path, (offset + at) / kSector, found))
          m_found.push_back(found);
      }
    }
  }

  const std::string &m_path;
  std::vector<FoundFilesystem> &m_found;
  std::vector<Unreadable> &m_unreadable;
  RawSource *m_source = nullptr;
  Failure m_lastFailure;
};

} // namespace

Status scanImage(const std::string &path, std::vector<FoundFilesystem> &found,
                 std::vector<Unreadable> &unreadable) {
  return Scanner(path, found, unreadable).run();
}

} // namespace volume
