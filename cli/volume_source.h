// A SOURCE opened as a volume, for the commands that stand on the volume
// layer alone.
#pragma once

#include "volume/byte_source.h"
#include "volume/failure.h"
#include "volume/volume.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

struct OpenVolume {
  std::unique_ptr<volume::RawSource> source;
  std::unique_ptr<volume::Volume> volume;
};

// PATH, IMAGE@SECTOR or N:S, as every command takes them; reports and
// returns false when it cannot be opened.
bool openVolume(const std::string &sourceArg, OpenVolume &opened);

// "cannot WHAT 'PATH': cause" on stderr, for each failure a walk passed over.
void reportProblems(const std::string &what, const std::vector<volume::Failure> &problems);

} // namespace cli
