/*
 * Walks a QCOW2 file's metadata from the header through the L1 table to the L2 tables and returns
 * the first fault as text, or an empty string. The order matters: the cluster size is checked
 * before it is used in shifts and masks, and the L1 table's size and place before it is read.
 * Tables are read from the stream piece by piece into two buffers that are used again, so memory
 * does not grow with the disk.
 */
#include "sources/qcow_check.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace sources {

namespace {

// The header as qemu writes it: version 2's 72 bytes, version 3's 104 on.
constexpr std::size_t kHeaderV2 = 72;
constexpr std::size_t kHeaderV3 = 104;
using HeaderBytes = std::array<std::uint8_t, kHeaderV3>;
static_assert(sizeof(HeaderBytes) == 104);

std::uint32_t be32(const std::uint8_t *p) {
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of
  // 0x80 or more would be shifted into the sign bit.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}
std::uint64_t be64(const std::uint8_t *p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

bool readAt(std::istream &in, std::uint64_t offset, void *buffer, std::size_t length) {
  // An earlier read that hit the end leaves its flags set, and seekg would then fail even for a
  // good offset.
  in.clear();
  if (!in.seekg(static_cast<std::streamoff>(offset)))
    return false;
  in.read(static_cast<char *>(buffer), static_cast<std::streamsize>(length));
  return static_cast<std::size_t>(in.gcount()) == length;
}

// [offset, offset + length) inside the file, without overflow.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
  // The first test makes the subtraction valid. Adding instead could wrap: offset 100 with length
  // 2^64 - 50 sums to 50 and would seem to fit.
  return offset <= fileSize && length <= fileSize - offset;
}

std::string at(std::uint64_t offset) { return " at byte " + std::to_string(offset); }

// qemu's own limits: 32 MiB of L1 table, 65536 snapshots, 1023 bytes of
// backing file name.
constexpr std::uint64_t kMaxL1Entries = (32u << 20) / 8;
constexpr std::uint32_t kMaxSnapshots = 65536;
constexpr std::uint32_t kMaxBackingName = 1023;
// Bits 9 to 55 of a table entry: a cluster's offset.
constexpr std::uint64_t kOffsetMask = 0x00fffffffffffe00ull;
// This bit in an L2 entry changes how the others are read, so checkL2 tests it before taking an
// offset.
constexpr std::uint64_t kCompressed = 1ull << 62;

// Incompatible features (version 3) a reader must understand to read the
// data right; dirty (refcounts behind) leaves the data as it is.
constexpr std::uint64_t kDirty = 1u << 0;
constexpr std::uint64_t kCorrupt = 1u << 1;
constexpr std::uint64_t kExternalData = 1u << 2;
constexpr std::uint64_t kCompressionType = 1u << 3;
constexpr std::uint64_t kExtendedL2 = 1u << 4;

// Checks the entries of one L2 table. The buffer must be exactly one cluster long, since its size
// decides how much is read; the caller passes the same one for each table.
std::string checkL2(std::istream &in, std::uint64_t fileSize, std::uint64_t tableOffset,
                    std::uint32_t clusterBits, std::vector<std::uint8_t> &table) {
  const std::uint64_t cluster = 1ull << clusterBits;
  if (!readAt(in, tableOffset, table.data(), table.size()))
    return "cannot read its L2 table" + at(tableOffset);
  for (std::size_t i = 0; i < table.size(); i += 8) {
    const std::uint64_t entry = be64(table.data() + i);
    if ((entry & kCompressed) != 0) {
      // The offset takes the bits below the sector count's.
      const std::uint64_t offset = entry & ((1ull << (62 - (clusterBits - 8))) - 1);
      if (offset >= fileSize)
        return "a compressed cluster" + at(offset) + " lies past its end";
      // Compressed data may start at any byte, so neither the alignment test nor the whole-cluster
      // test below applies. With 64 KiB clusters the mask above keeps the low 54 bits.
      continue;
    }
    const std::uint64_t offset = entry & kOffsetMask;
    // No offset means that the cluster has no data in this file, so there is nothing to check.
    if (offset == 0)
      continue;
    // kOffsetMask clears just the low nine bits. With 64 KiB clusters, bits 9 to 15 are still
    // there and must be zero, so an offset of 0x10200 is refused.
    if ((offset & (cluster - 1)) != 0)
      return "a data cluster" + at(offset) + " is not on a cluster's bound";
    // libqcow copies whole clusters; a last one cut short is not all there.
    if (!inside(offset, cluster, fileSize))
      return "a data cluster" + at(offset) + " runs past its end (the file is cut short)";
  }
  return "";
}

} // namespace

std::string qcowFault(std::istream &in, std::uint64_t fileSize) {
  HeaderBytes h{};
  // Only version 2's part is read at first: a valid version 2 file may be shorter than 104 bytes
  // as far as this step knows, and the version is not known yet.
  if (fileSize < kHeaderV2 || !readAt(in, 0, h.data(), kHeaderV2))
    return "its header is cut short";
  const std::uint32_t version = be32(&h[4]);
  if (version != 2 && version != 3)
    return "QCOW version " + std::to_string(version) + ", where only 2 and 3 are read";
  const std::uint64_t backingOffset = be64(&h[8]);
  const std::uint32_t backingSize = be32(&h[16]);
  const std::uint32_t clusterBits = be32(&h[20]);
  const std::uint64_t mediaSize = be64(&h[24]);
  const std::uint32_t cryptMethod = be32(&h[32]);
  const std::uint32_t l1Size = be32(&h[36]);
  const std::uint64_t l1Offset = be64(&h[40]);
  const std::uint64_t refcountOffset = be64(&h[48]);
  const std::uint32_t refcountClusters = be32(&h[56]);
  const std::uint32_t snapshots = be32(&h[60]);
  const std::uint64_t snapshotsOffset = be64(&h[64]);

  // Comes before the first use of clusterBits: a shift by 64 or more is undefined, and checkL2
  // subtracts 8 from it. It also bounds the L2 buffer at 2 MiB.
  if (clusterBits < 9 || clusterBits > 21)
    return "its header is damaged: a cluster size of 2^" + std::to_string(clusterBits) +
           " bytes (2^9 to 2^21 are possible)";
  const std::uint64_t cluster = 1ull << clusterBits;
  if (version == 3) {
    if (fileSize < kHeaderV3 || !readAt(in, 0, h.data(), kHeaderV3))
      return "its header is cut short";
    const std::uint64_t incompatible = be64(&h[72]);
    const std::uint32_t refcountOrder = be32(&h[96]);
    const std::uint32_t headerLength = be32(&h[100]);
    // From here on headerLength is at least 104, which the compression type test relies on.
    if (headerLength < kHeaderV3 || headerLength > cluster || headerLength > fileSize)
      return "its header is damaged: a header length of " + std::to_string(headerLength) + " bytes";
    if (refcountOrder > 6)
      return "its header is damaged: reference counts of 2^" + std::to_string(refcountOrder) +
             " bits";
    // libqcow refuses it too, with the bit's number for a reason.
    if ((incompatible & kCorrupt) != 0)
      return "qemu marked it corrupt: its tables may point anywhere";
    if ((incompatible & kExternalData) != 0)
      return "its data lies in another file (an external data file)";
    if ((incompatible & kExtendedL2) != 0)
      return "it has subclusters (extended L2 entries), which are not read";
    if ((incompatible & kCompressionType) != 0) {
      std::uint8_t type = 0;
      // The type is the byte just after the 104 fixed ones, so the header must be at least 105
      // bytes long to hold it.
      if (headerLength <= kHeaderV3 || !readAt(in, kHeaderV3, &type, 1))
        return "its header is damaged: a compression type it does not hold";
      if (type != 0)
        return "it is compressed with other than deflate (type " + std::to_string(type) + ")";
    }
    // Bits outside the five known ones end the check. Of those five, dirty passes, and so does a
    // compression type of 0; the other three have returned above.
    if ((incompatible & ~(kDirty | kCorrupt | kExternalData | kCompressionType | kExtendedL2)) != 0)
      return "it needs features that are not known (incompatible bits " +
             std::to_string(incompatible) + ")";
  }
  if (cryptMethod > 2)
    return "its header is damaged: encryption method " + std::to_string(cryptMethod);
  if (backingOffset != 0 &&
      (backingSize > kMaxBackingName || !inside(backingOffset, backingSize, fileSize)))
    return "its header is damaged: the backing file's name lies outside it";
  // The snapshot table's length is not in the header, so its start is tested for alignment and for
  // lying inside the file. With no snapshots the offset is ignored.
  if (snapshots > kMaxSnapshots || (snapshots != 0 && ((snapshotsOffset & (cluster - 1)) != 0 ||
                                                       !inside(snapshotsOffset, 1, fileSize))))
    return "its header is damaged: " + std::to_string(snapshots) + " snapshots" +
           at(snapshotsOffset);
  // Widened to 64 bits before the shift: a 32-bit count moved up by at most 21 bits cannot
  // overflow.
  if (refcountClusters == 0 || (refcountOffset & (cluster - 1)) != 0 ||
      !inside(refcountOffset, std::uint64_t{refcountClusters} << clusterBits, fileSize))
    return "its header is damaged: a reference count table of " + std::to_string(refcountClusters) +
           " clusters" + at(refcountOffset);

  // Each L1 entry stands for one L2 table of cluster / 8 clusters.
  const std::uint64_t span = cluster / 8 * cluster;
  // Rounds up without adding to mediaSize, which could overflow. With 64 KiB clusters an L2 table
  // spans 8192 * 65536 bytes, or 512 MiB, so a disk of 1 GiB and one byte needs 3 entries.
  const std::uint64_t needed = mediaSize / span + (mediaSize % span != 0);
  if (needed > kMaxL1Entries)
    return "its header is damaged: a disk of " + std::to_string(mediaSize) + " bytes";
  // More entries than the disk needs are accepted; fewer would leave part of the disk without a
  // table.
  if (l1Size < needed || l1Size > kMaxL1Entries)
    return "its header is damaged: an L1 table of " + std::to_string(l1Size) +
           " entries for a disk of " + std::to_string(mediaSize) + " bytes";
  if (l1Size != 0 &&
      ((l1Offset & (cluster - 1)) != 0 || !inside(l1Offset, std::uint64_t{l1Size} * 8, fileSize)))
    return "its header is damaged: an L1 table of " + std::to_string(l1Size) + " entries" +
           at(l1Offset) + " lies outside it";

  // Every L2 table it names, each read once: a table is never shared, so
  // there are no more of them than clusters in the file, and all the
  // reading stays within the file's size.
  std::vector<std::uint8_t> l1Part(4096), table(cluster);
  std::uint64_t tables = 0;
  // Goes through 512 entries at a time: an L1 table of 1000 entries takes one pass of 512 and one
  // of 488.
  for (std::uint64_t first = 0; first < l1Size; first += l1Part.size() / 8) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(l1Size - first, l1Part.size() / 8));
    if (!readAt(in, l1Offset + first * 8, l1Part.data(), count * 8))
      return "cannot read its L1 table" + at(l1Offset);
    for (std::size_t i = 0; i < count; ++i) {
      // The mask drops the flag bits, so an entry with flags but no offset counts as empty.
      const std::uint64_t offset = be64(l1Part.data() + i * 8) & kOffsetMask;
      if (offset == 0)
        continue;
      if ((offset & (cluster - 1)) != 0 || !inside(offset, cluster, fileSize))
        return "its L1 table names an L2 table" + at(offset) + " outside it";
      // An L1 table that names one L2 table again and again would pass the test above each time.
      // The count stops it: a 10 MiB file with 64 KiB clusters allows at most 160.
      if (++tables > fileSize / cluster)
        return "its L1 table names more L2 tables than it holds";
      const std::string fault = checkL2(in, fileSize, offset, clusterBits, table);
      if (!fault.empty())
        return fault;
    }
  }
  return "";
}

} // namespace sources
