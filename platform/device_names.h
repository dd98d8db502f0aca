// The device names and the drive map, the same on every platform: which
// names stand for drives and partitions, and which file a mapped drive is.
#pragma once

#include <cstdint>
#include <string>

namespace partition {
class SectorSource;
}

namespace platform {

// "\\.\PHYSICALDRIVE<n>", any letter case; false for any other name.
bool parseDriveName(const std::string &name, int &drive);
// "\Device\Harddisk<n>\Partition<p>", any letter case; false for any other name.
bool parsePartitionName(const std::string &name, int &drive, int &partition);
// Names in the device namespaces ("\\.\", "\Device\").
bool isDeviceNamespace(const std::string &name);

// Whether any drive is mapped with --drive (then the others are absent).
bool anyDriveMapped();
// The file that stands for drive n; false when it is not mapped.
bool mappedDrive(int drive, std::string &path);

// The byte window of partition p, slot p - 1 of the drive's table: 1 to 4
// the MBR's slots, 5 on its logical partitions, or on a GPT disk entry
// p - 1. False when the table is not valid or the slot holds no sectors.
bool partitionWindow(partition::SectorSource &drive, int partition, std::uint64_t &base,
                     std::uint64_t &length);

} // namespace platform
