#include "cli/temp_output.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace cli {

namespace {

// Read by the signal handler: the flag is cleared while the path changes.
// A pending output is a path, or a name in a folder held open.
char g_pending[4096];
const platform::HostDir *volatile g_pendingFolder = nullptr;
volatile std::sig_atomic_t g_hasPending = 0;
// While a file is being made and made pending, a signal waits: it would
// otherwise end the program between the two and leave the file.
volatile std::sig_atomic_t g_holding = 0;
volatile std::sig_atomic_t g_heldSignal = 0;

void removePendingAndEnd(int signal) {
  if (g_hasPending != 0) {
    if (g_pendingFolder != nullptr)
      g_pendingFolder->removeFromSignal(g_pending);
    else
      std::remove(g_pending);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

extern "C" void onInterrupt(int signal) {
  if (g_holding != 0) {
    g_heldSignal = signal;
    return;
  }
  removePendingAndEnd(signal);
}

void setPendingOutput(const std::string &path, const platform::HostDir *folder = nullptr) {
  g_hasPending = 0;
  g_pendingFolder = folder;
  std::snprintf(g_pending, sizeof g_pending, "%s", path.c_str());
  g_hasPending = path.size() < sizeof g_pending ? 1 : 0;
}

} // namespace

HANDLE createTemporaryBeside(const std::string &target, std::string &path) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(target).parent_path();
  if (folder.empty())
    folder = ".";
  static std::mt19937_64 random{std::random_device{}()};
  HANDLE out = INVALID_HANDLE_VALUE;
  g_holding = 1;
  // A short name of ours: the target's own may already be as long as a
  // name can be.
  for (int attempt = 0; attempt < 16 && out == INVALID_HANDLE_VALUE; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".tarnwick-%016llx.part",
                  static_cast<unsigned long long>(random()));
    path = (folder / name).string();
    out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (out != INVALID_HANDLE_VALUE)
    setPendingOutput(path);
  g_holding = 0;
  if (g_heldSignal != 0)
    removePendingAndEnd(g_heldSignal);
  return out;
}

// Made and made pending with signals held, so that none ends the program
// between the two.
template <typename Make>
std::error_code makePending(const platform::HostDir &folder, std::string &name, Make make) {
  g_holding = 1;
  const std::error_code error = make();
  if (!error)
    setPendingOutput(name, &folder);
  g_holding = 0;
  if (g_heldSignal != 0)
    removePendingAndEnd(g_heldSignal);
  return error;
}

std::error_code createTemporaryIn(const platform::HostDir &folder, HANDLE &file,
                                  std::string &name) {
  return makePending(folder, name, [&] { return folder.createTemporary(file, name); });
}

std::error_code makeTemporaryLinkIn(const platform::HostDir &folder, const std::string &target,
                                    std::string &name) {
  return makePending(folder, name, [&] { return folder.makeTemporaryLink(target, name); });
}

std::error_code makeTemporaryFifoIn(const platform::HostDir &folder, std::string &name) {
  return makePending(folder, name, [&] { return folder.makeTemporaryFifo(name); });
}

void clearPendingOutput() { g_hasPending = 0; }

void installInterruptCleanup() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, onInterrupt);
#endif
  platform::keepFileSizeLimitAnError();
}

} // namespace cli
