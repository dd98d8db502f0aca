// tarnwick-cli: lists, prints and copies out the files of QNX4 filesystems.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/temp_output.h"
#include "platform/devices.h"
#include "platform/host_files.h"

#include <cstdio>
#include <new>

namespace cli {
namespace {
Globals g_globals;
} // namespace
const Globals &globals() { return g_globals; }
} // namespace cli

int main(int argc, char **argv) {
  CLI::App app{"Reads QNX4 filesystems: from a partition image file, or from the QNX partitions "
               "of a disk or whole-disk image. It never writes to them.",
               "tarnwick-cli"};
  app.require_subcommand(1);
  // Not even on Windows: "/etc/motd" is a path inside the image, not an option.
  app.allow_windows_style_options(false);
  // Global options may come after the subcommand too.
  app.fallthrough();

  std::vector<std::string> driveOptions;
  app.add_option("--drive", driveOptions,
                 "Make physical drive N the device or whole-disk image PATH (repeatable). "
                 "Once any is given, the drives not named are absent.")
      ->type_name("N=PATH")
      ->allow_extra_args(false);
  app.add_flag("-v,--verbose", cli::g_globals.verbose, "Show the reader's debug lines on stderr");
  app.footer("SOURCE is a partition image file, IMAGE@SECTOR for a filesystem starting at that\n"
             "sector of an image or disk (as scan --deep finds them), or N:S for partition\n"
             "slot S (0-3) of drive N.\n"
             "Paths inside a SOURCE start at its root, \"/\".\n");

  std::vector<cli::Command> commands{cli::addScanCommand(app), cli::addLsCommand(app),
                                     cli::addCatCommand(app), cli::addGetCommand(app),
                                     cli::addInfoCommand(app)};
#ifdef TARNWICK_HAVE_FUSE
  commands.push_back(cli::addMountCommand(app));
#endif
  // `cat` writes bytes, and lines end in LF on every system.
  platform::setBinaryMode(stdout);
  platform::setBinaryMode(stderr);
  // UTF-8 on every system, so names reach the host as the same characters.
  std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  std::vector<char *> utf8Argv;
  for (std::string &argument : arguments)
    utf8Argv.push_back(argument.data());
  try {
    app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? cli::kExitOk : cli::kExitUsage;
  }

  for (const std::string &option : driveOptions) {
    int drive = 0;
    std::string path;
    if (!platform::parseDriveOption(option, drive, path)) {
      cli::report("--drive " + option + ": expected N=PATH");
      return cli::kExitUsage;
    }
    platform::mapDrive(drive, path);
    cli::g_globals.mappedDrives.push_back(drive);
  }
  if (cli::g_globals.verbose)
    cli::enableVerbose();

  int status = cli::kExitUsage;
  cli::installInterruptCleanup();
  // The reader turns its own allocation failures into failed reads; what
  // is left (a name, a line) ends the command with a message, not an abort.
  try {
    for (const cli::Command &command : commands)
      if (command.app->parsed())
        status = command.run();
  } catch (const std::bad_alloc &) {
    cli::report("out of memory");
    status = cli::kExitFailed;
  }
  cli::finishVerbose();
  if (std::fflush(stdout) != 0 && status == cli::kExitOk) {
    cli::report("cannot write to standard output");
    status = cli::kExitFailed;
  }
  return status;
}
