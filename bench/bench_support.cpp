#include "bench/bench_support.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace bench {

const std::string &workDir() {
  static const std::string dir = [] {
    const char *env = std::getenv("TARNWICK_BENCH_DIR");
    std::filesystem::path path = env != nullptr && *env != '\0'
                                     ? std::filesystem::path(env)
                                     : std::filesystem::current_path() / "bench-data";
    std::filesystem::create_directories(path);
    return std::filesystem::absolute(path).string();
  }();
  return dir;
}

std::string workPath(const std::string &name) { return workDir() + "/" + name; }

int runProgram(const std::vector<std::string> &argv, const std::string &stdoutPath) {
  std::vector<char *> args;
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
