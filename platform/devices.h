// Which files stand for the physical drives "\\.\PHYSICALDRIVE%d".
#pragma once

#include <string>

namespace platform {

// Drive n is path (a block device or a whole-disk image file). Once any
// drive is mapped, the drives not mapped are absent.
void mapDrive(int drive, const std::string &path);
// Back to the system's own disks.
void clearDriveMap();
// Parses the value of --drive, "N=PATH"; false when it is not of that form.
bool parseDriveOption(const std::string &value, int &drive, std::string &path);

} // namespace platform
