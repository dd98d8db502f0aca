/*
 * Gives the benchmarks their work folder, a clock and two ways to run an outside program and wait
 * for it. Both build a null-ended argument array, set up redirections as spawn file actions and
 * turn a failed start or a death by signal into -1. runMeasured adds a choice of standard error
 * and, through GNU time, the peak memory, which it passes back by a file in the work folder.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this; both spawns hand the child this process's
// environment through it.
extern char **environ;

namespace bench {

const std::string &workDir() {
  static const std::string dir = [] {
    const char *env = std::getenv("TARNWICK_BENCH_DIR");
    std::filesystem::path path = env != nullptr && *env != '\0'
                                     ? std::filesystem::path(env)
                                     : std::filesystem::current_path() / "bench-data";
    std::filesystem::create_directories(path);
    // Made absolute once, so a later change of the current folder does not move the paths. An
    // empty variable counts as unset.
    return std::filesystem::absolute(path).string();
  }();
  return dir;
}

std::string workPath(const std::string &name) { return workDir() + "/" + name; }

int runProgram(const std::vector<std::string> &argv, const std::string &stdoutPath) {
  std::vector<char *> args;
  // The array only points into the caller's strings, which outlive the spawn.
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

int runMeasured(const std::vector<std::string> &argv, const std::string &stdoutPath,
                ErrorTo errorTo, long *maxRssKiB) {
  // The peak through GNU time, a small program of its own that runs the
  // one measured: this process's own memory, which a child shares until it
  // starts its program, would count in the child's peak.
  std::vector<std::string> all;
  const std::string peakPath = workPath("peak-rss.txt");
  // -q keeps GNU time from adding a line about a failing exit status, so the file holds just the
  // number read back below.
  if (maxRssKiB != nullptr)
    all = {"/usr/bin/time", "-q", "-f", "%M", "-o", peakPath};
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char *> args;
  // These point into all, so nothing may be added to it from here on.
  for (const std::string &arg : all)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  int terminal = -1;
  std::string terminalName;
  if (errorTo == ErrorTo::Discarded)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (errorTo == ErrorTo::Terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
        ptsname(terminal) == nullptr) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    terminalName = ptsname(terminal);
    // Only the child opens this side. Once it and its heirs have exited, no one holds it, and that
    // ends the drain thread.
    posix_spawn_file_actions_addopen(&actions, 2, terminalName.c_str(), O_WRONLY | O_NOCTTY, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (terminal >= 0)
      close(terminal);
    return -1;
  }
  // What the program draws is read as it comes, as a terminal would.
  std::thread drain;
  if (terminal >= 0)
    drain = std::thread([terminal] {
      char buffer[4096];
      while (read(terminal, buffer, sizeof buffer) > 0) {
      }
    });
  int status = 0;
  // The result is kept and tested only at the end, because the thread has to be joined before any
  // return: destroying a joinable std::thread ends the process.
  const pid_t waited = waitpid(pid, &status, 0);
  if (terminal >= 0) {
    // The reader ends with EIO once no one holds the other side.
    drain.join();
    close(terminal);
  }
  if (maxRssKiB != nullptr) {
    std::ifstream peak(peakPath);
    *maxRssKiB = -1;
    // If the file cannot be opened, the value stays at -1.
    peak >> *maxRssKiB;
  }
  if (waited != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string cliPath() {
  const char *env = std::getenv("TARNWICK_CLI");
  if (env != nullptr && *env != '\0')
    return env;
  return TARNWICK_CLI_DEFAULT;
}

} // namespace bench
