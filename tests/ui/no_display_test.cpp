// The real program started where there is no display: a message and status
// 1, where GTK alone would abort it at its first widget.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

extern char **environ;

namespace {

// The defaults also stand for a program that never started: status -1 with signal 0.
struct Outcome {
  int status = -1; // exit status; -1 when killed
  int signal = 0;
  std::string err;
};

// The program with args and the environment without the display's variables.
Outcome runWithoutDisplay(const std::vector<std::string> &args) {
  testsupport::TempDir dir("tarnwick-nodisplay-");
  const std::string errPath = (dir.path() / "err").string();
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // rfind from position 0 can match only at the very start, so a variable that merely has
    // DISPLAY= somewhere in its value is kept.
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
      env.push_back(entry);
  }
  // These pointers lead into the strings of env, so env must be complete before the first is taken
  // and stay unchanged until the spawn; argv depends on argStore in the same way.
  std::vector<char *> envp;
  for (std::string &entry : env)
    envp.push_back(entry.data());
  // The null pointer marks the end of the array for posix_spawn, which gets no count.
  envp.push_back(nullptr);
  std::vector<std::string> argStore = {TARNWICK_PROGRAM};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : argStore)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input and output go to /dev/null; standard error goes to a file, so no pipe has to be drained
  // while the program runs.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  Outcome run;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly, and pid is not to be waited for after a
  // failure.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  int status = 0;
  // The wait comes before the file is read, so the text is complete by then.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    run.signal = WTERMSIG(status);
  FILE *err = std::fopen(errPath.c_str(), "rb");
  if (err != nullptr) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, err)) > 0)
      run.err.append(buffer, n);
    std::fclose(err);
  }
  return run;
}

TEST(NoDisplay, TheProgramSaysSoAndEndsWithStatusOne) {
  // The two literals join into a single argument, the number 0 and the path of the sample disk.
  const Outcome run = runWithoutDisplay({"--drive", "0=" TARNWICK_SAMPLE_DISK});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwick: cannot open the display; tarnwick-cli reads images without one\n");
  // Asked as an automation server alike.
  const Outcome server = runWithoutDisplay({"-Automation"});
  EXPECT_EQ(server.status, 1);
  EXPECT_NE(server.err.find("cannot open the display"), std::string::npos) << server.err;
  // Help and a wrong argument need no display.
  EXPECT_EQ(runWithoutDisplay({"--help"}).status, 0);
  // Status 2 tells a wrong argument from the missing display's 1.
  EXPECT_EQ(runWithoutDisplay({"--bogus"}).status, 2);
}

} // namespace
#endif
