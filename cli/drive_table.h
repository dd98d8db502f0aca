// A drive's partition table, read through the file API by the partition
// decoder: the MBR's slots, the logical partitions and the GPT's entries.
#pragma once

#include "partition/table.h"

#include <string>

namespace cli {

// "\\.\PHYSICALDRIVE<n>".
std::string drivePath(int drive);

// Reads the table of drive n; false (the last error set where the system
// gave one) when the drive cannot be opened. What the table holds, and
// whether its first sector could be read, is in table.
bool readDriveTable(int drive, partition::Table &table);

} // namespace cli
