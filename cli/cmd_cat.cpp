// cat: a file's bytes to standard output.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/handle_sink.h"
#include "cli/volume_source.h"
#include "volume/lookup.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

struct CatOptions {
  std::string source;
  std::string path;
};

int runCat(const CatOptions &options) {
  VolumeSource source;
  if (!openVolumeSource(options.source, source))
    return kExitFailed;
  volume::Listings listings(*source.volume);
  const volume::Found found = volume::lookup(listings, options.path, true);
  if (!found.entry) {
    report(lookupText(found));
    return kExitFailed;
  }
  // Tested on the entry the lookup ended at, after links are followed, so a link to a folder is
  // refused here as the folder itself would be.
  if (found.entry->kind != volume::Kind::File) {
    report("'" + printable(found.path) + "' is not a regular file");
    return kExitFailed;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE) {
    report("cannot write to standard output" + systemText());
    return kExitFailed;
  }
  // The sink writes to the handle directly, past stdio's buffer. Text still held there would
  // otherwise come out after the file's bytes.
  std::fflush(stdout);
  HandleSink sink(out);
  // The bytes go out as they are read; a damaged file writes nothing where
  // the volume finds the damage before its data.
  const volume::Status read =
      source.volume->readData(*source.bytes, source.offset, *found.entry, found.path, sink);
  // Asked before the read's own status: a write that fails can end the read as well, and the
  // message should then blame standard output, not the image.
  if (sink.failed()) {
    report("cannot write '" + printable(found.path) + "' to standard output" + systemText());
    return kExitFailed;
  }
  // Bytes sent before the failure cannot be taken back, so the message and the exit status are
  // what tell a caller that the output may be short.
  if (!read) {
    report("cannot read '" + printable(found.path) + "'" + causeText(read.failure()));
    return exitStatusOf(read.failure());
  }
  return kExitOk;
}

} // namespace

Command addCatCommand(CLI::App &parent) {
  // Shared with the returned lambda, because the parser fills the fields only after this function
  // has returned.
  auto options = std::make_shared<CatOptions>();
  CLI::App *app = parent.add_subcommand(
      "cat", "Write a file's bytes to standard output (symbolic links are followed)");
  app->add_option("SOURCE", options->source, "Partition image file, or N:S")->required();
  app->add_option("PATH", options->path, "File to print")->required();
  return {app, [options] { return runCat(*options); }};
}

} // namespace cli
