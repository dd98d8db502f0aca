// tarnwick-cli: lists, prints and copies out the files of QNX4 filesystems.
#include "cli/command_line.h"
#include "cli/temp_output.h"
#include "platform/host_files.h"
#ifdef TARNWICK_HAVE_CONTAINERS
#include "sources/container.h"
#endif

#include <cstdio>

int main(int argc, char **argv) {
  // `cat` writes bytes, and lines end in LF on every system.
  platform::setBinaryMode(stdout);
  platform::setBinaryMode(stderr);
  cli::installInterruptCleanup();
#ifdef TARNWICK_HAVE_CONTAINERS
  // Every SOURCE and --drive file may be a container.
  sources::serveContainers();
#endif
  // UTF-8 on every system, so names reach the host as the same characters.
  return cli::runCommandLine(platform::commandLineArguments(argc, argv));
}
