// Which files stand for the physical drives "\\.\PHYSICALDRIVE%d".
#pragma once

#include <string>
#include <vector>

namespace platform {

// Drive n is path (a block device or a whole-disk image file). Once any
// drive is mapped, the drives not mapped are absent.
void mapDrive(int drive, const std::string &path);
// Back to the system's own disks.
void clearDriveMap();
// Parses the value of --drive, "N=PATH"; false when it is not of that form.
bool parseDriveOption(const std::string &value, int &drive, std::string &path);
// The whole-disk block devices listed in sysBlock (Linux: /sys/block), without
// loop, RAM, optical, floppy, RAID and device-mapper nodes, sorted by name;
// drive n of the system is /dev/ + the n-th of them.
std::vector<std::string> wholeDiskNames(const std::string &sysBlock = "/sys/block");

} // namespace platform
