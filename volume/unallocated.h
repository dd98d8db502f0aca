// The blocks a volume's bitmap marks free, in order, for carving tools (as
// the Sleuth Kit's blkls gives them), with a map back to block numbers.
#pragma once

#include "volume/file_data.h"
#include "volume/volume.h"

#include <cstdint>
#include <vector>

namespace volume {

// count free blocks from block, written at offset of the output.
struct FreeRun {
  std::uint64_t offset = 0;
  std::uint64_t block = 0;
  std::uint64_t count = 0;
};

// Every free block's bytes to take, in block order; the runs they made.
Result<std::vector<FreeRun>> copyUnallocated(Volume &volume, const BlockTake &take);

} // namespace volume
