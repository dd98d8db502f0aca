// The volume layer's failures as the command line tells them: the one place
// where a failure becomes words and an exit status.
#pragma once

#include "volume/failure.h"

#include <string>

namespace cli {

// ": " and what the failure says of its cause, or "" when it says nothing;
// the tail of a message that names what failed.
std::string causeText(const volume::Failure &failure);

// The exit status a command ends with when a failure stops it.
int exitStatusOf(const volume::Failure &failure);

} // namespace cli
