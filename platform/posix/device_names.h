// POSIX implementation only: what the device names open.
#pragma once

#include "platform/device_names.h"
#include "platform/posix/handle.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::posix {

using platform::isDeviceNamespace;
using platform::parseDriveName;
using platform::parsePartitionName;

// Opens drive n with the open flags given (a container mapped as the drive
// read as its disk); null with errno set (ENOENT for a drive that does not
// exist).
std::unique_ptr<FileObject> openDrive(int drive, int flags);
// The byte window of partition p (1, 2, ...) from the table of the open
// drive; false with errno ENOENT when the slot holds no partition.
bool partitionWindow(const FileObject &drive, int partition, std::uint64_t &base,
                     std::uint64_t &length);
// Opens a name of the device namespaces: a drive with the access flags
// given, a partition (read-only) when partitions is set; any other device
// name fails with ENOENT. Null with errno set on failure.
std::unique_ptr<FileObject> openDevice(const std::string &name, int accessFlags, bool partitions);

} // namespace platform::posix
