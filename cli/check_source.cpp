/*
 * Runs the volume layer's filesystem check on one source and turns its result into an exit status.
 * The source is opened first, then its reader and root go to the check with a CheckReport, through
 * which the check both prints and asks for its wording.
 */
#include "cli/check_source.h"

#include "cli/commands.h"
#include "cli/copy_failure.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "cli/source.h"
#include "volume/fs_check.h"

#include <cstdio>

namespace cli {

namespace {

// The check's report on stdout, why it cannot run on stderr, in the words
// the other commands use.
class CheckReport final : public volume::CheckOutput {
public:
  void line(const std::string &text) override { std::printf("%s\n", text.c_str()); }
  void problem(const std::string &text) override { report(text); }
  std::string loadProblem(volume::Loaded loaded, const std::string &path) override {
    // The cli:: is needed: the bare name would find this member first and call itself without end.
    // The same holds for systemText and printable below.
    return cli::loadProblem(loaded, path);
  }
  std::string copyFailure(int code) override { return copyFailureText(code); }
  std::string systemText() override { return cli::systemText(); }
  std::string printable(const std::string &bytes) override { return cli::printable(bytes); }
};

} // namespace

int runCheck(const std::string &sourceArg) {
  Source source;
  if (!openSource(sourceArg, source))
    return kExitUsage;
  CheckReport report;
  const volume::CheckResult result = volume::checkFilesystem(source.reader, source.root, report);
  std::fflush(stdout);
  switch (result) {
  case volume::CheckResult::Clean:
    return kExitOk;
  case volume::CheckResult::Findings:
    return kExitFailed;
  case volume::CheckResult::CannotRun:
    // Shares the return below with a source that does not open.
    break;
  }
  return kExitUsage;
}

} // namespace cli
