// info --source and info --verify: what a disk image container records,
// and its media read against the hashes it stores.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace cli {

struct ContainerOptions {
  bool source = false;
  bool verify = false;
  bool json = false;
  bool any() const { return source || verify; }
};

// Adds --source and --verify to info; info's own --json sets json.
void addContainerOptions(CLI::App &info, ContainerOptions &options);

// Exit statuses of --verify.
constexpr int kVerifyMatch = 0;
constexpr int kVerifyMismatch = 1;
constexpr int kVerifyCannotRun = 2;
constexpr int kVerifyNoHash = 3;

int runContainerInfo(const std::string &path, const ContainerOptions &options);

} // namespace cli
