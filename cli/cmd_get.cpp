// get: copies files and (with -r) directories out, as cp does.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/handle_sink.h"
#include "cli/host_fs.h"
#include "cli/manifest.h"
#include "cli/removed_entries.h"
#include "cli/target_writer.h"
#include "cli/unallocated_out.h"
#include "cli/volume_source.h"
#include "platform/host_files.h"
#include "volume/lookup.h"
#include "volume/names.h"
#include "volume/walk.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace cli {

namespace fs = std::filesystem;

namespace {

using volume::Entry;
using volume::Kind;

// A path of ours (UTF-8) as std::filesystem wants it.
fs::path host(const std::string &path) { return platform::hostPath(path); }

struct GetOptions {
  bool recursive = false;
  bool force = false;
  bool removed = false;
  bool forceRealloc = false;
  bool unallocated = false;
  std::string manifest;
  bool json = false;
  std::vector<std::string> args; // SOURCE PATH... DEST
};

// A bar on stderr for a terminal; redrawn only when the percentage moves,
// and at most ten times a second over the whole run, so a fast copy does
// not wait for it: a new file does not force a draw. Cleared before a
// message and at the end.
class ProgressBar final {
public:
  void start(const std::string &label) {
    m_strLabel = label.size() > 40 ? "..." + label.substr(label.size() - 37) : label;
    m_nShown = -1;
  }
  bool setProgress(int percent) {
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (percent == m_nShown)
      return true;
    const auto now = std::chrono::steady_clock::now();
    if (m_bDrawn && now - m_lastDrawn < std::chrono::milliseconds(100))
      return true;
    m_lastDrawn = now;
    m_bDrawn = true;
    m_bOnScreen = true;
    m_nShown = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%-40s [%.*s%*s] %3d%%", m_strLabel.c_str(), filled,
                 "##############################", 30 - filled, "", percent);
    std::fflush(stderr);
    return true;
  }
  void finish() {
    if (m_bOnScreen)
      std::fprintf(stderr, "\r\033[K");
    m_bOnScreen = false;
    m_nShown = -1;
  }

private:
  std::string m_strLabel;
  int m_nShown = -1;
  bool m_bDrawn = false;    // ever: the pace holds from the first draw on
  bool m_bOnScreen = false; // a line is there to clear
  std::chrono::steady_clock::time_point m_lastDrawn;
};

// A file's data into the output, the bar told how far it is.
class CopySink final : public HandleSink {
public:
  CopySink(HANDLE out, ProgressBar *bar) : HandleSink(out), m_pBar(bar) {}
  bool take(const volume::Piece *pieces, std::size_t count) override {
    if (HandleSink::take(pieces, count))
      return true;
    // The write's own error, before the read's way out sets another.
    m_writeError = GetLastError();
    return false;
  }
  void progress(int percent) override {
    if (m_pBar != nullptr)
      m_pBar->setProgress(percent);
  }
  DWORD writeError() const { return m_writeError; }

private:
  ProgressBar *m_pBar;
  DWORD m_writeError = ERROR_SUCCESS;
};

class Copier {
public:
  Copier(const GetOptions &options, VolumeSource &source)
      : m_options(options), m_source(source), m_volume(*source.volume), m_listings(*source.volume),
        m_writer(options.force, [this](const std::string &message) { fail(message); }) {
    if (stderrIsTerminal())
      m_pBar = std::make_unique<ProgressBar>();
    m_writer.protect(options.args.front());
  }
  int run() {
    const std::vector<std::string> &args = m_options.args;
    const std::string &dest = args.back();
    const std::size_t paths = args.size() - 2;
    std::error_code ec;
    const bool destIsDir = fs::is_directory(host(dest), ec);
    if (paths > 1 && !destIsDir) {
      report("target '" + dest + "' is not a directory");
      return kExitFailed;
    }
    // The one folder found by its path; everything else through it.
    TargetFolder folder;
    std::string name;
    if (destIsDir) {
      if (!m_writer.openFolder(dest, folder))
        return kExitFailed;
    } else if (!m_writer.openParentOf(dest, folder, name)) {
      return kExitFailed;
    }
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
      getOne(args[i], folder, destIsDir ? std::string() : name);
    if (m_pBar)
      m_pBar->finish();
    return m_bFailed ? kExitFailed : kExitOk;
  }

private:
  void fail(const std::string &message) {
    if (m_pBar)
      m_pBar->finish();
    report(message);
    m_bFailed = true;
  }

  static Stamp stampOf(const Entry &entry) {
    return {static_cast<std::uint16_t>(entry.mode), entry.times.accessed, entry.times.modified};
  }

  // newName: DEST's own name when DEST is no folder; empty: under PATH's name
  // in the folder.
  void getOne(const std::string &path, TargetFolder &folder, const std::string &newName) {
    // Each PATH is a walk of its own: two PATHs may name the same directory.
    m_guard.start(m_volume);
    const volume::Found found = volume::lookup(m_listings, path, false);
    if (!found.entry) {
      fail(lookupText(found));
      return;
    }
    const Entry &node = *found.entry;
    const bool isDir = node.kind == Kind::Directory;
    if (isDir && !m_options.recursive) {
      fail("'" + printable(found.path) + "' is a directory; not copied without -r");
      return;
    }
    std::string why;
    if (found.isRoot && newName.empty()) {
      // The root has no name of its own: its entries go into DEST.
      m_guard.enter(node, why);
      fillFolder(node, "/", folder, true);
      m_guard.leave();
      return;
    }
    // The name may come from a link's target inside the image.
    const std::string name = newName.empty() ? volume::hostName(node) : newName;
    if (const char *reason = newName.empty() ? unusableNameReason(name) : nullptr) {
      fail("'" + printable(found.path) + "' cannot be copied under its name (" + reason + ")");
      return;
    }
    if (isDir && !m_guard.enter(node, why)) {
      fail("'" + printable(found.path) + "/': " + why);
      return;
    }
    copyEntry(node, found.path, folder, name, found.isRoot);
    if (isDir)
      m_guard.leave();
  }

  void copyEntry(const Entry &node, const std::string &from, TargetFolder &folder,
                 const std::string &name, bool isRoot = false) {
    if (!node.damage.empty()) {
      fail("'" + printable(from) + "' is " + node.damage + "; skipped");
      return;
    }
    switch (node.kind) {
    case Kind::Directory:
      copyDirectory(node, from, folder, name, isRoot);
      break;
    case Kind::File:
      copyRegular(node, from, folder, name);
      break;
    case Kind::Symlink:
      copySymlink(node, from, folder, name);
      break;
    case Kind::Fifo:
      copyFifo(node, from, folder, name);
      break;
    default:
      fail("'" + printable(from) + "' is a special file (" + modeString(node.kind, node.mode) +
           "); skipped");
      break;
    }
  }

  void copyRegular(const Entry &node, const std::string &from, TargetFolder &folder,
                   const std::string &name) {
    if (!m_writer.mayReplace(folder, name, from))
      return;
    // Written under a name of ours and renamed once complete: an
    // interrupted or failed copy leaves neither a truncated file nor, with
    // -f, an old file without its content.
    std::string temp;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!m_writer.beginFile(folder, name, out, temp))
      return;
    if (m_pBar)
      m_pBar->start(from);
    SetLastError(ERROR_SUCCESS);
    CopySink sink(out, m_pBar.get());
    const volume::Status read =
        m_volume.readData(*m_source.bytes, m_source.offset, node, from, sink);
    std::string why;
    if (sink.failed()) {
      SetLastError(sink.writeError());
      why = platform::isFileTooLarge(sink.writeError())
                ? std::string("file too large for the target")
                : "writing '" + folder.childPath(temp) + "' failed" + systemText();
    } else if (!read) {
      why = read.failure().detail;
    }
    const Stamp stamp = stampOf(node);
    m_writer.endFile(folder, name, from, out, temp, why, &stamp);
  }

  void copySymlink(const Entry &node, const std::string &from, TargetFolder &folder,
                   const std::string &name) {
    auto read = m_volume.linkTarget(node, from);
    if (!read) {
      fail("'" + printable(from) + "'" + causeText(read.failure()) + "; skipped");
      return;
    }
    const std::string &target = *read;
    if (target.find('\0') != std::string::npos) {
      fail("'" + printable(from) + "': the link's target holds a NUL byte; skipped");
      return;
    }
    if (!m_writer.mayReplace(folder, name, from))
      return;
    m_writer.putLink(folder, name, from, target, stampOf(node));
  }

  // A FIFO is made as one, with its mode and times, under a name of ours
  // and renamed into place like a link.
  void copyFifo(const Entry &node, const std::string &from, TargetFolder &folder,
                const std::string &name) {
    if (!m_writer.mayReplace(folder, name, from))
      return;
    m_writer.putFifo(folder, name, from, stampOf(node));
  }

  void copyDirectory(const Entry &dir, const std::string &from, TargetFolder &parent,
                     const std::string &name, bool isRoot) {
    // Into a directory that is there already the entries are merged, as cp
    // does; its own mode and time stay. Below DEST a link is never followed.
    const TargetWriter::FolderState state = m_writer.folderState(parent, name, from);
    if (state == TargetWriter::FolderState::Refused)
      return;
    const bool made = state == TargetWriter::FolderState::Absent;
    // Read before it is made: a directory that cannot be read leaves nothing.
    auto listed = m_listings.of(dir, from);
    if (!listed) {
      fail(listFailureText(listed.failure()));
      return;
    }
    if (listed->lost)
      fail(lostText(*listed->lost));
    TargetFolder folder;
    if (!m_writer.enterFolder(parent, name, made, folder)) {
      m_listings.forget(dir);
      return;
    }
    fillEntries(dir, listed->entries, from, folder, isRoot);
    m_writer.leaveFolder(folder, made, stampOf(dir));
  }

  // Copies dir's entries into folder.
  void fillFolder(const Entry &dir, const std::string &from, TargetFolder &folder, bool isRoot) {
    auto listed = m_listings.of(dir, from);
    if (!listed) {
      fail(listFailureText(listed.failure()));
      return;
    }
    if (listed->lost)
      fail(lostText(*listed->lost));
    fillEntries(dir, listed->entries, from, folder, isRoot);
  }

  void fillEntries(const Entry &dir, const std::vector<Entry> &entries, const std::string &from,
                   TargetFolder &folder, bool isRoot) {
    for (const Entry &child : entries) {
      if (folder.lost)
        break;
      if (isRoot && m_volume.isOwnFile(child))
        continue;
      const std::string childFrom = volume::childPath(from, child.displayName);
      // Siblings that come to one name have been given names of their own,
      // so no copy is ever written over another.
      const std::string name = volume::hostName(child);
      if (const char *reason = unusableNameReason(name)) {
        fail("'" + printable(from) + "' holds an entry that cannot be copied (" + reason + ": \"" +
             child.displayName + "\"); skipped");
        continue;
      }
      noteSuffix(child, from);
      if (child.kind == Kind::Directory) {
        std::string why;
        if (!m_guard.enter(child, why)) {
          fail("'" + printable(childFrom) + "/': " + why);
          continue;
        }
        copyEntry(child, childFrom, folder, name);
        m_guard.leave();
      } else {
        copyEntry(child, childFrom, folder, name);
      }
    }
    m_listings.forget(dir);
  }

  const GetOptions &m_options;
  VolumeSource &m_source;
  volume::Volume &m_volume;
  volume::Listings m_listings;
  TargetWriter m_writer;
  volume::WalkGuard m_guard;
  std::unique_ptr<ProgressBar> m_pBar;
  bool m_bFailed = false;
};

// The copy itself, as the options choose it.
int runGet(const GetOptions &options) {
  const std::vector<std::string> &a = options.args;
  if (options.unallocated && a.size() == 2)
    return writeUnallocated(a[0], a[1], options.force);
  if (options.unallocated || a.size() < 3) {
    report(options.unallocated ? "get --unallocated wants SOURCE OUT"
                               : "get wants SOURCE PATH... DEST");
    return kExitUsage;
  }
  if (options.removed)
    return copyRemoved({a.front(),
                        {a.begin() + 1, a.end() - 1},
                        a.back(),
                        options.recursive,
                        options.forceRealloc,
                        options.force});
  VolumeSource source;
  if (!openVolumeSource(options.args.front(), source))
    return kExitFailed;
  return Copier(options, source).run();
}

} // namespace

Command addGetCommand(CLI::App &parent) {
  auto options = std::make_shared<GetOptions>();
  CLI::App *app = parent.add_subcommand(
      "get", "Copy files out, as cp does: into the folder DEST under their own names, or one "
             "PATH to the new name DEST");
  app->add_flag("-r,-R", options->recursive,
                "Copy directories with everything in them; PATH \"/\" copies the root's entries "
                "(but not the filesystem's own: QNX4's /.bitmap, /.inodes, /.longfilenames, "
                "/.boot, /.altboot; QNX6's /.boot) into DEST");
  app->add_flag("-f", options->force, "Replace files that exist already");
  app->add_option("SOURCE PATH... DEST", options->args,
                  "Partition image file or N:S; paths inside it; the target on this side")
      ->required()
      ->expected(2, 1 << 30)
      ->type_name("");
  app->add_flag("--deleted", options->removed,
                "Copy removed files (PATH a removed file, @BLOCK:SLOT, or with -r a folder) "
                "from their recorded runs");
  app->add_flag("--force-realloc", options->forceRealloc,
                "With --deleted: copy (deleted-realloc) files too, with a .realloc suffix");
  app->add_flag("--unallocated", options->unallocated,
                "SOURCE OUT: every free block into OUT, and OUT.map (output offset, block, count)");
  app->add_option("--manifest", options->manifest,
                  "Write FILE in hashdeep's format for everything in DEST after the copy "
                  "(hashdeep -a -k FILE -r DEST audits it), and FILE.exceptions");
  app->add_flag("--json", options->json,
                "A summary as one JSON document: what DEST holds after the copy, and what failed");
  return {app, [options] {
            const std::vector<std::string> &a = options->args;
            std::vector<std::string> failures;
            if (!options->manifest.empty() || options->json)
              listenToReports([&failures](const std::string &m) { failures.push_back(m); });
            const int status = runGet(*options);
            listenToReports(nullptr);
            if (options->json && a.size() >= 2)
              putCopySummary(a.back(), failures, status);
            if (options->manifest.empty() || a.size() < 2)
              return status;
            std::string invoked = "tarnwick-cli get";
            for (const std::string &arg : a)
              invoked += " " + arg;
            const int listed = writeManifest(options->manifest, a.back(), failures,
                                             {a.front(), invoked, options->force});
            return status != kExitOk ? status : listed;
          }};
}

} // namespace cli
