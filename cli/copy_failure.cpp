/*
 * Takes the detail text from the volume layer's copyFailure, passing no path.
 */
#include "cli/copy_failure.h"

#include "volume/qnx4_volume.h"

namespace cli {

std::string copyFailureText(int code) { return volume::copyFailure(code, "").detail; }

} // namespace cli
