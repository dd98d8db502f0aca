// cat: a file's bytes to standard output.
#include "cli/commands.h"
#include "cli/copy_failure.h"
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
  if (qnx4::kindOf(found.node->entry) != qnx4::FileKind::File) {
    report("'" + printable(found.path) + "' is not a regular file");
    return kExitFailed;
  }
  // The bytes go out as they are read; damage in the extent blocks is found
  // first, so that such a file writes nothing.
  SetLastError(ERROR_SUCCESS);
  int rc = source.reader.checkExtents(found.node);
  if (rc >= 0) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE) {
      report("cannot write to standard output" + systemText());
      return kExitFailed;
    }
    std::fflush(stdout);
    HandleTarget target(out);
    SetLastError(ERROR_SUCCESS);
    rc = source.reader.extractFile(found.node, target, nullptr);
    if (target.failed()) {
      report("cannot write '" + printable(found.path) + "' to standard output" + systemText());
      return kExitFailed;
    }
  }
  if (rc < 0) {
    report("cannot read '" + printable(found.path) + "': " + copyFailureText(rc));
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
