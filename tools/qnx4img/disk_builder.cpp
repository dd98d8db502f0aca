/*
 * Assembles whole-disk images in memory and moves byte vectors to and from host files. buildDisk
 * places the partitions' bytes one after another while filling the partition table, then encodes
 * that table into sector 0 last. The file helpers return false on failure and set error if one was
 * passed.
 */
#include "partition/mbr.h"
#include "platform/host_files.h"
#include "tools/qnx4img/image_builder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace qnx4img {
namespace {

constexpr std::uint64_t kSector = partition::kSectorSize;

} // namespace

std::vector<std::uint8_t> buildDisk(const std::vector<PartitionPlan> &slots) {
  std::vector<std::uint8_t> disk(kSector, 0);
  std::array<partition::MbrSlot, 4> table{};
  std::uint64_t next = kFirstPartitionSector;
  for (std::size_t i = 0; i < slots.size() && i < table.size(); ++i) {
    const PartitionPlan &s = slots[i];
    if (s.entryOnly) {
      table[i] = {s.type, s.firstSector, s.sectorCount};
      continue;
    }
    if (s.image.empty())
      continue;
    // An explicit firstSector ignores both gapSectors and the previous partition's end. With next
    // at 63 and a gap of 2, an unplaced image starts at sector 65.
    std::uint64_t first = s.firstSector ? s.firstSector : next + s.gapSectors;
    std::uint64_t sectors = (s.image.size() + kSector - 1) / kSector;
    std::uint64_t end = (first + sectors) * kSector;
    // The disk only grows, so partitions may be given out of disk order; where two overlap, the
    // later slot's bytes win.
    if (disk.size() < end)
      disk.resize(end, 0);
    std::copy(s.image.begin(), s.image.end(),
              disk.begin() + static_cast<std::ptrdiff_t>(first * kSector));
    table[i] = {s.type, static_cast<std::uint32_t>(first),
                s.sectorCount ? s.sectorCount : static_cast<std::uint32_t>(sectors)};
    // Keeps the furthest end so far. Table-only and empty slots never get here, so they don't move
    // the next partition.
    next = std::max(next, first + sectors);
  }
  partition::encodeMbr(std::span<std::uint8_t, partition::kSectorSize>(disk.data(), kSector),
                       table);
  return disk;
}

bool writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes,
               std::string *error) {
  std::ofstream out(platform::hostPath(path), std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so a write that fails this late still reaches the check below.
  if (out)
    out.close();
  if (!out) {
    if (error)
      *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool readFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string *error) {
  std::ifstream in(platform::hostPath(path), std::ios::binary);
  if (in) {
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0);
    if (size >= 0) {
      bytes.resize(static_cast<std::size_t>(size));
      in.read(reinterpret_cast<char *>(bytes.data()), size);
    }
  }
  if (!in) {
    if (error)
      *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

} // namespace qnx4img
