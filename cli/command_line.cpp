/*
 * Builds the parser, lets each subcommand add itself, parses the arguments, and then runs the
 * chosen command. Global options are stored in g_globals before the command runs, and commands
 * read them through globals(). The order matters: subcommands must be registered before parsing,
 * and drives mapped before a command opens one. Parse and option errors end early with the usage
 * status; otherwise the command's status is returned once the output has been flushed.
 */
#include "cli/command_line.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "platform/devices.h"

#include <cstdio>
#include <new>

namespace cli {
namespace {
// Written only by runCommandLine; the rest of the program sees it through the const reference
// below.
Globals g_globals;
} // namespace
const Globals &globals() { return g_globals; }

int runCommandLine(std::vector<std::string> arguments) {
  // Without this reset, drives and flags of an earlier run in the same process would carry over,
  // as mappedDrives is only ever appended to.
  g_globals = Globals{};
  CLI::App app{
      "Reads QNX4 and QNX6 filesystems: from a partition image file, or from the QNX partitions "
      "of a disk or whole-disk image. It never writes to them.",
      "tarnwick-cli"};
  app.require_subcommand(1);
  // Not even on Windows: "/etc/motd" is a path inside the image, not an option.
  app.allow_windows_style_options(false);
  // Global options may come after the subcommand too.
  app.fallthrough();

  std::vector<std::string> driveOptions;
  // Taking one value per --drive keeps the option from swallowing the SOURCE that may follow it;
  // repeating the option adds to the vector.
  app.add_option("--drive", driveOptions,
                 "Make physical drive N the device or whole-disk image PATH (repeatable). "
                 "Once any is given, the drives not named are absent.")
      ->type_name("N=PATH")
      ->allow_extra_args(false);
  app.add_flag("-v,--verbose", g_globals.verbose, "Show the reader's debug lines on stderr");
  std::string snapshot = "active";
  app.add_option("--snapshot", snapshot,
                 "Which state of a QNX6 filesystem to read: the active one, or the previous "
                 "one (the other superblock's trees, as before the last sync)")
      ->type_name("previous|active")
      ->check(CLI::IsMember({"previous", "active"}))
      ->allow_extra_args(false);
  app.footer("SOURCE is a partition image file, IMAGE@SECTOR for a filesystem starting at that\n"
             "sector of an image or disk (as scan --deep finds them), or N:S for partition\n"
             "slot S of drive N: 0-3 the MBR's slots, 4 on its logical partitions in chain\n"
             "order, or on a GPT disk entry S of the GPT (scan lists them).\n"
             "Paths inside a SOURCE start at its root, \"/\".\n"
#ifdef TARNWICK_HAVE_CONTAINERS
             "An image, a --drive PATH or scan --deep's IMAGE may be a container of one:\n"
             "EWF (NAME.E01, its other segments found from it), split raw (NAME.001 or\n"
             "NAME.aa, then the next), VMDK, VHD, VHDX or QCOW2; info --source tells which.\n"
#endif
  );

  // Each Command keeps a pointer to its own subcommand, which is asked after parsing whether it
  // was chosen.
  std::vector<Command> commands{addScanCommand(app), addLsCommand(app),   addCatCommand(app),
                                addGetCommand(app),  addInfoCommand(app), addBodyfileCommand(app),
                                addHashCommand(app)};
#ifdef TARNWICK_HAVE_FUSE
  commands.push_back(addMountCommand(app));
#endif
  // These pointers lead into the strings of arguments, which must stay unchanged until the parse
  // is done.
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError &e) {
    // CLI11 also throws for --help, with exit code 0; that counts as success, and every other
    // parse error becomes the usage status.
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }

  for (const std::string &option : driveOptions) {
    int drive = 0;
    std::string path;
    // The value is checked here and not by the parser, so a bad one is reported through report()
    // and ends the run before any command starts.
    if (!platform::parseDriveOption(option, drive, path)) {
      report("--drive " + option + ": expected N=PATH");
      return kExitUsage;
    }
    platform::mapDrive(drive, path);
    g_globals.mappedDrives.push_back(drive);
  }
  if (snapshot == "previous")
    g_globals.snapshot = volume::Snapshot::Previous;
  if (g_globals.verbose)
    enableVerbose();

  int status = kExitUsage;
  // The reader turns its own allocation failures into failed reads; what
  // is left (a name, a line) ends the command with a message, not an abort.
  try {
    // The parser insists on exactly one subcommand, so one of these runs and replaces the initial
    // status.
    for (const Command &command : commands)
      if (command.app->parsed())
        status = command.run();
  } catch (const std::bad_alloc &) {
    report("out of memory");
    status = kExitFailed;
  }
  finishVerbose();
  // Buffered output may fail only when flushed, for instance on a full disk. An earlier failure
  // keeps its own status.
  if (std::fflush(stdout) != 0 && status == kExitOk) {
    report("cannot write to standard output");
    status = kExitFailed;
  }
  return status;
}

} // namespace cli
