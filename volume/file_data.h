// A file's bytes read through the volume API: its runs, in pieces of at
// most a megabyte, up to its size.
#pragma once

#include "volume/volume.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace volume {

// take gets each piece in file order; a failure it returns ends the read.
using DataSink = std::function<Status(const std::uint8_t *bytes, std::size_t length)>;
Status readData(Volume &volume, const Entry &entry, const std::string &path, const DataSink &take);

} // namespace volume
