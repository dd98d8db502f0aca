// The volume layer's failures as the command line tells them: the one place
// where a failure becomes words and an exit status.
#pragma once

#include "volume/failure.h"
#include "volume/lookup.h"

#include <string>

namespace cli {

// ": " and what the failure says of its cause, or "" when it says nothing;
// the tail of a message that names what failed.
std::string causeText(const volume::Failure &failure);

// The exit status a command ends with when a failure stops it.
int exitStatusOf(const volume::Failure &failure);

// Why the filesystem on the source the user called label did not open.
std::string openFailureText(const std::string &label, const volume::Failure &failure);

// A directory that could not be listed, at the failure's path.
std::string listFailureText(const volume::Failure &failure);

// What a directory's listing lost, the rest of it being used.
std::string lostText(const volume::Failure &lost);

// Why a lookup found nothing.
std::string lookupText(const volume::Found &found);

} // namespace cli
