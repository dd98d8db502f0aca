// tarnwick-cli: lists, prints and copies out the files of QNX4 filesystems.
#include "cli/command_line.h"
#include "cli/temp_output.h"
#include "platform/host_files.h"

#include <cstdio>

int main(int argc, char **argv) {
  // `cat` writes bytes, and lines end in LF on every system.
  platform::setBinaryMode(stdout);
  platform::setBinaryMode(stderr);
  cli::installInterruptCleanup();
  // UTF-8 on every system, so names reach the host as the same characters.
  return cli::runCommandLine(platform::commandLineArguments(argc, argv));
}
