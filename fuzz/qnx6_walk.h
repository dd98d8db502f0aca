// A QNX6 partition's bytes read through the volume layer from memory as a
// user's walk would: both snapshots, every directory once, each file's
// blocks, each link's target, the bitmap. Shared by the fuzz target and the
// regression tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qnx6walk {

struct Summary {
  bool opened[2] = {false, false}; // active, previous
  std::size_t entries = 0;         // listed, both snapshots together
  std::size_t failures = 0;        // calls that gave a failure
};

Summary walk(const std::uint8_t *data, std::size_t size);

} // namespace qnx6walk
