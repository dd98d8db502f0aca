// ls: one line per entry, the full path from the root.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/removed_entries.h"
#include "cli/volume_source.h"
#include "volume/lookup.h"
#include "volume/names.h"
#include "volume/walk.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace cli {

namespace {

using volume::Entry;
using volume::Kind;

// Lists a directory or a single entry, one line each, descending into subdirectories when asked.
// The path is resolved through the same listings that the recursion uses, and a guard is entered
// and left around each subdirectory. Two spellings of each path, display and raw, are built side
// by side on the way down. Problems are reported as they turn up and the listing goes on, with one
// flag for the exit code. Requests for removed entries or JSON are passed to another function
// before any volume is opened.
struct LsOptions {
  bool longFormat = false;
  bool recursive = false;
  bool raw = false;
  bool removed = false;
  bool json = false;
  std::string source;
  std::string path = "/";
};

// Keeps references to the options and to the volume inside the source, so both must outlive it.
class Lister {
public:
  Lister(const LsOptions &options, VolumeSource &source)
      : m_options(options), m_volume(*source.volume), m_listings(*source.volume) {}

  // path in display names, rawPath in escaped stored bytes.
  void printEntry(const Entry &e, const std::string &path, const std::string &rawPath) {
    const bool dir = e.kind == Kind::Directory;
    // Shown, so that it is not lost from sight, and named as damage.
    if (!e.damage.empty())
      fail("'" + printable(path) + "' is " + e.damage);
    // The root is already "/" and gets no second slash; a directory "/bin" is shown as "/bin/".
    const std::string shown = (m_options.raw ? rawPath : path) + (dir && path != "/" ? "/" : "");
    // The short form ends before link targets are read, so a link whose target cannot be read is
    // noticed only with -l.
    if (!m_options.longFormat) {
      std::printf("%s\n", shown.c_str());
      return;
    }
    std::string arrow;
    // If the target cannot be read the line is still printed, just without the arrow, and the exit
    // code becomes a failure.
    if (e.kind == Kind::Symlink) {
      auto target = m_volume.linkTarget(e, path);
      if (target)
        arrow = " -> " + printable(*target);
      else
        fail("'" + printable(path) + "'" + causeText(target.failure()));
    }
    std::printf("%s %3u %5u %5u %10llu %s %s%s\n", modeString(e.kind, e.mode).c_str(),
                static_cast<unsigned>(e.links), static_cast<unsigned>(e.uid),
                static_cast<unsigned>(e.gid), static_cast<unsigned long long>(e.size),
                isoTime(e.times.modified).c_str(), shown.c_str(), arrow.c_str());
  }

  // Lists dir's entries (and with -R their subtrees); dir is already entered.
  void listDirectory(const Entry &dir, const std::string &path, const std::string &rawPath) {
    auto listed = m_listings.of(dir, path);
    if (!listed) {
      fail(listFailureText(listed.failure()));
      return;
    }
    // The entries that could be read are still listed below; only the exit code tells of the gap
    // afterwards.
    if (listed->lost)
      fail(lostText(*listed->lost));
    std::vector<Entry> &children = listed->entries;
    // Names compare byte by byte, so "Z" comes before "a". The sort is stable: entries with the
    // same display name keep the order they have in the listing, and the output does not vary
    // between runs.
    std::stable_sort(children.begin(), children.end(),
                     [](const Entry &a, const Entry &b) { return a.displayName < b.displayName; });
    for (const Entry &child : children) {
      const std::string childAt = volume::childPath(path, child.displayName);
      const std::string rawAt = volume::childPath(rawPath, volume::rawName(child.storedName));
      // Such an entry is skipped whole, its subtree included, and the message gives the stored
      // name in escaped form instead.
      if (const char *reason = volume::unshowableReason(child)) {
        fail("'" + path + "' holds an entry whose name cannot be shown (" + reason + ": \"" +
             volume::rawName(child.storedName) + "\"); skipped");
        continue;
      }
      noteSuffix(child, path);
      printEntry(child, childAt, rawAt);
      if (!m_options.recursive || child.kind != Kind::Directory)
        continue;
      std::string why;
      // The directory's own line is already out, so a refusal hides only what lies below it. Leave
      // is called only after a successful enter.
      if (!m_guard.enter(child, why)) {
        fail("'" + printable(childAt) + "/': " + why);
        continue;
      }
      listDirectory(child, childAt, rawAt);
      m_guard.leave();
    }
    // Has to be last: children refers to the listing's entries and is used until the loop ends.
    m_listings.forget(dir);
  }

  // The guard starts before the lookup, since the lookup may already read directories. A path to
  // anything but a directory prints that entry's own line; a directory prints its contents and no
  // line for itself.
  int run() {
    m_guard.start(m_volume);
    const volume::Found found = volume::lookup(m_listings, m_options.path, false);
    if (!found.entry) {
      fail(lookupText(found));
      return kExitFailed;
    }
    if (found.entry->kind != Kind::Directory) {
      printEntry(*found.entry, found.path, found.rawPath);
    } else {
      std::string why;
      m_guard.enter(*found.entry, why);
      listDirectory(*found.entry, found.path, found.rawPath);
    }
    return m_bFailed ? kExitFailed : kExitOk;
  }

private:
  // The flag is never cleared, so one problem anywhere makes the exit code a failure, however much
  // was listed.
  void fail(const std::string &message) {
    report(message);
    m_bFailed = true;
  }

  const LsOptions &m_options;
  volume::Volume &m_volume;
  volume::Listings m_listings;
  volume::WalkGuard m_guard;
  bool m_bFailed = false;
};

} // namespace

Command addLsCommand(CLI::App &parent) {
  auto options = std::make_shared<LsOptions>();
  CLI::App *app = parent.add_subcommand(
      "ls", "List the entries of a directory, one full path a line (directories end in \"/\")");
  app->add_flag("-l", options->longFormat,
                "Long form: mode, links, user id, group id, size, modification time (UTC)");
  app->add_flag("-R", options->recursive, "List subdirectories too, all the way down");
  app->add_flag("--raw", options->raw,
                "Show names as stored: bytes outside printable ASCII, \"\\\" and \"/\" as \\xNN");
  app->add_flag("-d,--deleted", options->removed,
                "Removed entries too, marked (deleted) or (deleted-realloc) with their address");
  app->add_flag("--json", options->json, "One JSON document (docs/json.md)");
  app->add_option("SOURCE", options->source, "Partition image file, or N:S")->required();
  app->add_option("PATH", options->path, "Directory or file to list (default: the root)");
  return {app, [options] {
            // Both options need the other lister, which opens the source itself from the argument
            // passed on.
            if (options->removed || options->json)
              return listWithRemoved({options->source, options->path, options->longFormat,
                                      options->recursive, options->removed, options->json});
            VolumeSource source;
            if (!openVolumeSource(options->source, source))
              return kExitFailed;
            // The Lister is a temporary that lives until run returns; the source, a local declared
            // before it, outlasts it.
            return Lister(*options, source).run();
          }};
}

} // namespace cli
