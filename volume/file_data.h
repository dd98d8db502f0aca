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
// Unlike Volume::readData, it reads blocks by number through readBlocks, so
// a removed entry's runs read too.
using BlockTake = std::function<Status(const std::uint8_t *bytes, std::size_t length)>;
Status readRunData(Volume &volume, const Entry &entry, const std::string &path,
                   const BlockTake &take);

} // namespace volume
