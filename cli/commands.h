// The subcommands: each adds itself to the parser and runs once chosen.
#pragma once

#include "volume/snapshot.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace cli {

// Options that every subcommand takes.
struct Globals {
  std::vector<int> mappedDrives; // from --drive, in the order given
  bool verbose = false;
  // --snapshot: which state ls, cat, get and info read of a filesystem
  // that keeps two.
  volume::Snapshot snapshot = volume::Snapshot::Active;
};
const Globals &globals();

struct Command {
  CLI::App *app = nullptr;
  std::function<int()> run; // exit status
};

Command addLsCommand(CLI::App &parent);
Command addScanCommand(CLI::App &parent);
Command addCatCommand(CLI::App &parent);
Command addGetCommand(CLI::App &parent);
Command addInfoCommand(CLI::App &parent);
Command addBodyfileCommand(CLI::App &parent);
Command addHashCommand(CLI::App &parent);
#ifdef TARNWICK_HAVE_FUSE
Command addMountCommand(CLI::App &parent);
#endif

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

} // namespace cli
