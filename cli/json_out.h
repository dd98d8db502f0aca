// The --json forms of the commands' output, through nlohmann-json; their
// schema is docs/json.md.
#pragma once

#include "volume/entry_walk.h"
#include "volume/volume.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace cli {

// One document on standard output, with a line end.
void putJson(const nlohmann::json &document);

const char *kindName(volume::Kind kind);
// "live", "deleted", "deleted-realloc", "deleted-unrecoverable".
const char *stateName(const volume::Entry &entry);

// An entry as ls --json shows it; target only for a symbolic link.
nlohmann::json entryJson(const volume::WalkedEntry &walked, const std::string &target);
nlohmann::json entryDetailJson(const volume::WalkedEntry &walked, const std::string &state,
                               const std::vector<volume::Field> &fields);

// Names are bytes: a string in JSON must be UTF-8, so invalid bytes come as
// their Latin-1 reading (the display form), never as a broken document.
std::string jsonText(const std::string &bytes);

} // namespace cli
