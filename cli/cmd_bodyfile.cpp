// bodyfile: the Sleuth Kit's body file of every live and removed entry.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/volume_source.h"
#include "volume/bodyfile.h"

#include <cstdio>

namespace cli {
namespace {

struct BodyfileOptions {
  std::string source;
  volume::BodyOptions body;
};

int runBodyfile(const BodyfileOptions &options) {
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  // Takes the failures that did not stop the listing; one that did comes back in the Status
  // instead.
  std::vector<volume::Failure> problems;
  volume::Status written = volume::writeBodyFile(
      *opened.volume, options.body,
      [](const std::string &line) {
        // Written by length, so a NUL byte inside a line would not cut it short. The newline is
        // added here.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
      },
      problems);
  if (!written) {
    report("cannot list '/'" + causeText(written.failure()));
    return exitStatusOf(written.failure());
  }
  reportProblems("read", problems);
  // The lines are already on stdout by now; a single problem still makes the command fail, so a
  // caller can tell that the body file may not be whole.
  return problems.empty() ? kExitOk : kExitFailed;
}

} // namespace

Command addBodyfileCommand(CLI::App &parent) {
  // The parser writes into these fields when it runs, after this function has returned. The copy
  // of the pointer in the returned lambda keeps them alive until then.
  auto options = std::make_shared<BodyfileOptions>();
  CLI::App *app = parent.add_subcommand(
      "bodyfile", "Write the Sleuth Kit's body file (3.x) of every live and removed entry, for "
                  "mactime -b FILE");
  app->add_option("SOURCE", options->source, "Image, IMAGE@SECTOR or N:S")->required();
  app->add_flag("--hash", options->body.md5, "Fill the MD5 column (files whose bytes are theirs)");
  app->add_option("--prefix", options->body.prefix,
                  "Put this before every name, as fls -m's mount point (e.g. /mnt/x)");
  return {app, [options] { return runBodyfile(*options); }};
}

} // namespace cli
