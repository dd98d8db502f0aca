// Opening whichever filesystem lies on a source, by what is written there.
#pragma once

#include "volume/volume.h"

namespace volume {

// The filesystem at offset of source, of the first format whose mark is
// there. No mark there is Damage of the volume itself (an empty path), its
// detail what was looked for; a mark that could not be read is that
// read's failure.
Result<std::unique_ptr<Volume>> openVolume(ByteSource &source, std::uint64_t offset);

} // namespace volume
