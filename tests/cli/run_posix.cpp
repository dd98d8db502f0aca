// The process runner on POSIX: posix_spawn, and a pseudo-terminal for stderr
// when the test asks for one.
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace clitest {

// Runs the program to its end and returns its status and both outputs. A failed start is reported
// as a test failure and gives a default CliRun. The output files live in a temporary folder that
// goes when this function returns, so they are read before that.
CliRun runProgram(const std::string &program, const std::vector<std::string> &args,
                  bool stderrTerminal) {
  TempDir io;
  int terminal = -1;
  std::string errTarget = io / "err";
  if (stderrTerminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return {};
    }
    errTarget = ptsname(terminal);
  }
  const std::string outPath = io / "out";
  const std::string errPath = io / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads stdin meets end of file at once instead of waiting on the test's own
  // input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(
      &actions, 2, errTarget.c_str(),
      stderrTerminal ? O_RDWR | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of all, which must stay unchanged until the spawn.
  std::vector<char *> argv;
  for (std::string &arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  CliRun run;
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the message below uses spawned, not errno.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return run;
  }
  int status = 0;
  if (terminal >= 0) {
    // Drained while it runs: a full terminal buffer would stop the program.
    char chunk[4096];
    for (;;) {
      const ssize_t got = read(terminal, chunk, sizeof chunk);
      if (got > 0)
        run.err.append(chunk, static_cast<std::size_t>(got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        break; // EIO once the program has closed its side
    }
    close(terminal);
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by a signal gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readText(outPath);
  // With a terminal, stderr was collected by the loop above and no err file was made.
  if (terminal < 0)
    run.err = readText(errPath);
  return run;
}

} // namespace clitest
