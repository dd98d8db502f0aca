// cat: a file's bytes to standard output.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "cli/source.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

struct CatOptions {
  std::string source;
  std::string path;
};

int runCat(const CatOptions &options) {
  Source source;
  if (!openSource(options.source, source))
    return kExitFailed;
  const Found found = lookup(source, options.path, true);
  if (found.node == nullptr) {
    report(found.error);
    return kExitFailed;
  }
  if (kindOf(found.node->entry) != FileKind::Regular) {
    report("'" + printable(found.path) + "' is not a regular file");
    return kExitFailed;
  }
  // copyFile writes whole blocks and then cuts the file to its size, which a
  // pipe or terminal cannot do; so the bytes go through a scratch file.
  ScratchFile scratch;
  const int rc = scratch.load(source.reader, found.node);
  if (rc < 0) {
    report("cannot read '" + printable(found.path) + "' (code " + std::to_string(rc) + ")" +
           systemText());
    return kExitFailed;
  }
  if (!scratch.writeTo(stdout, found.node->entry.size)) {
    report("cannot write '" + printable(found.path) + "' to standard output");
    return kExitFailed;
  }
  return kExitOk;
}

} // namespace

Command addCatCommand(CLI::App &parent) {
  auto options = std::make_shared<CatOptions>();
  CLI::App *app = parent.add_subcommand(
      "cat", "Write a file's bytes to standard output (symbolic links are followed)");
  app->add_option("SOURCE", options->source, "Partition image file, or N:S")->required();
  app->add_option("PATH", options->path, "File to print")->required();
  return {app, [options] { return runCat(*options); }};
}

} // namespace cli
