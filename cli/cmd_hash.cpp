// hash: every regular file's digests in hashdeep's format.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/json_out.h"
#include "cli/volume_source.h"
#include "volume/entry_walk.h"
#include "volume/hashes.h"

#include <cstdio>

namespace cli {
namespace {

// Checks the digest names, opens the source, resolves the path to one entry or a walked list of
// entries, then hashes the regular files one at a time. Text output is written as the work goes
// on, while JSON is gathered and written once at the end. Failures on single files join those of
// the walk in one list, which is reported last and decides the exit code.
struct HashOptions {
  std::string source;
  std::string path = "/";
  std::vector<std::string> digests{"md5", "sha256"};
  bool json = false;
};

void put(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int runHash(const HashOptions &options) {
  std::vector<platform::DigestKind> kinds;
  // Names are parsed before the source is opened, so a mistyped digest ends with the usage code
  // and no output.
  for (const std::string &name : options.digests) {
    platform::DigestKind kind{};
    if (!platform::parseDigestName(name, kind)) {
      report("-c " + name + ": the digests are md5, sha1 and sha256");
      return kExitUsage;
    }
    kinds.push_back(kind);
  }
  // From here on the order of kinds fixes the columns: the header, the digests of each file and
  // the JSON keys all go by it, not by the order given with -c.
  kinds = volume::hashdeepOrder(kinds);
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  volume::Volume &v = *opened.volume;
  auto start = volume::lookup(v, options.path);
  if (!start) {
    report("cannot find '" + printable(options.path) + "'" + causeText(start.failure()));
    return kExitFailed;
  }
  std::vector<volume::WalkedEntry> files;
  std::vector<volume::Failure> problems;
  if (start->kind == volume::Kind::Directory) {
    volume::WalkOptions walk;
    walk.under = options.path;
    auto walked = volume::walkEntries(v, walk);
    if (!walked) {
      report("cannot list '" + printable(options.path) + "'" + causeText(walked.failure()));
      return kExitFailed;
    }
    files = std::move(walked->entries);
    problems = std::move(walked->problems);
  } else {
    // Walked paths start at the root, so a single file's path gets its leading slash here:
    // "etc/passwd" becomes "/etc/passwd".
    std::string path =
        options.path.empty() || options.path.front() != '/' ? "/" + options.path : options.path;
    files.push_back({path, *start});
  }
  std::string invoked = "tarnwick-cli hash";
  for (const std::string &d : options.digests)
    invoked += " -c " + d;
  if (!options.json)
    put(volume::hashdeepHeader(kinds, invoked + " " + options.source + " " + options.path));
  nlohmann::json list = nlohmann::json::array();
  for (const volume::WalkedEntry &w : files) {
    if (w.entry.kind != volume::Kind::File)
      continue;
    auto digests = volume::digestsOf(v, w.entry, w.path, kinds);
    if (!digests) {
      // One unreadable file does not stop the run; it gets no output line and turns the exit code
      // into a failure at the end.
      problems.push_back(digests.failure());
      continue;
    }
    if (!options.json) {
      put(volume::hashdeepLine(w.entry.size, *digests, w.path) + "\n");
      continue;
    }
    nlohmann::json file{{"path", jsonText(w.path)}, {"size", w.entry.size}, {"id", w.entry.id}};
    // Digest i belongs to kinds[i], because digestsOf was given this same vector.
    for (std::size_t i = 0; i < kinds.size(); ++i)
      file[platform::digestName(kinds[i])] = (*digests)[i];
    list.push_back(std::move(file));
  }
  if (options.json) {
    nlohmann::json names = nlohmann::json::array();
    for (platform::DigestKind k : kinds)
      names.push_back(platform::digestName(k));
    putJson({{"digests", std::move(names)}, {"files", std::move(list)}});
  }
  reportProblems("read", problems);
  return problems.empty() ? kExitOk : kExitFailed;
}

} // namespace

Command addHashCommand(CLI::App &parent) {
  // CLI11 writes into these fields while parsing, after this function has returned; the shared
  // pointer held by the returned lambda keeps them alive until then.
  auto options = std::make_shared<HashOptions>();
  CLI::App *app = parent.add_subcommand(
      "hash", "Print the digests of every regular file (below PATH) in hashdeep's format");
  app->add_option("SOURCE", options->source, "Image, IMAGE@SECTOR or N:S")->required();
  app->add_option("PATH", options->path, "A file, or a directory to hash all below (\"/\")");
  // Without allow_extra_args(false), a vector option would also swallow the words after it: in "-c
  // md5 disk.img", disk.img has to remain the SOURCE.
  app->add_option("-c", options->digests, "Digests: md5, sha1, sha256 (default md5,sha256)")
      ->delimiter(',')
      ->allow_extra_args(false);
  app->add_flag("--json", options->json, "One JSON document (docs/json.md)");
  return {app, [options] { return runHash(*options); }};
}

} // namespace cli
