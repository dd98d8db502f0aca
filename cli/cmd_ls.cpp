// ls: one line per entry, the full path from the root.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "cli/removed_entries.h"
#include "cli/source.h"
#include "volume/walk.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

struct LsOptions {
  bool longFormat = false;
  bool recursive = false;
  bool raw = false;
  bool removed = false;
  bool json = false;
  std::string source;
  std::string path = "/";
};

class Lister {
public:
  Lister(const LsOptions &options, Source &source) : m_options(options), m_source(source) {}

  // path in display names, rawPath in escaped stored bytes.
  void printEntry(qnx4::DirNode *node, const std::string &path, const std::string &rawPath) {
    const qnx4::InodeEntry &e = node->entry;
    const bool dir = isDirectory(node);
    const std::string shown = (m_options.raw ? rawPath : path) + (dir && path != "/" ? "/" : "");
    if (!m_options.longFormat) {
      std::printf("%s\n", shown.c_str());
      return;
    }
    std::string arrow;
    if (qnx4::kindOf(e) == qnx4::FileKind::Symlink) {
      std::string target;
      std::string why;
      if (readLinkTarget(m_source, node, target, why))
        arrow = " -> " + printable(target);
      else
        fail("'" + printable(path) + "': " + why);
    }
    std::printf("%s %3u %5u %5u %10u %s %s%s\n", modeString(e.mode).c_str(),
                static_cast<unsigned>(e.linkCount), static_cast<unsigned>(e.uid),
                static_cast<unsigned>(e.gid), static_cast<unsigned>(e.size),
                isoTime(e.modifyTime).c_str(), shown.c_str(), arrow.c_str());
  }

  // Lists dir's entries (and with -R their subtrees); dir is already entered.
  void listDirectory(qnx4::DirNode *dir, const std::string &path, const std::string &rawPath) {
    const Loaded loaded = loadDirectory(m_source.reader, dir);
    if (loaded != Loaded::Complete)
      fail(loadProblem(loaded, path));
    if (!isLoaded(loaded))
      return;
    for (qnx4::DirNode *child : sortedChildren(dir)) {
      const std::string childAt = childPath(path, child->displayName);
      const std::string rawAt = childPath(rawPath, rawName(child->storedName));
      // A "/" would make another path, a dot entry another entry.
      if (isDotEntry(child->storedName) || child->storedName.find('/') != std::string::npos) {
        fail("'" + path + "' holds an entry whose name cannot be shown (" +
             unusableNameReason(child->storedName) + ": \"" + rawName(child->storedName) +
             "\"); skipped");
        continue;
      }
      noteSuffix(child, path);
      printEntry(child, childAt, rawAt);
      if (!m_options.recursive || !isDirectory(child))
        continue;
      std::string why;
      if (!m_guard.enter(child, why)) {
        fail("'" + printable(childAt) + "/': " + why);
        continue;
      }
      listDirectory(child, childAt, rawAt);
      m_guard.leave();
    }
    unloadChildren(dir);
  }

  int run() {
    m_guard.start(m_source.reader);
    Found found = lookup(m_source, m_options.path, false);
    if (found.node == nullptr) {
      fail(found.error);
      return kExitFailed;
    }
    if (!isDirectory(found.node)) {
      printEntry(found.node, found.path, found.rawPath);
    } else {
      std::string why;
      m_guard.enter(found.node, why);
      listDirectory(found.node, found.path, found.rawPath);
    }
    return m_bFailed ? kExitFailed : kExitOk;
  }

private:
  void fail(const std::string &message) {
    report(message);
    m_bFailed = true;
  }

  const LsOptions &m_options;
  Source &m_source;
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
            if (options->removed || options->json)
              return listWithRemoved({options->source, options->path, options->longFormat,
                                      options->recursive, options->removed, options->json});
            Source source;
            if (!openSource(options->source, source))
              return kExitFailed;
            return Lister(*options, source).run();
          }};
}

} // namespace cli
