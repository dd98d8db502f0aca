// get: copies files and (with -r) directories out, as cp does.
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/handle_sink.h"
#include "cli/host_fs.h"
#include "cli/manifest.h"
#include "cli/removed_entries.h"
#include "cli/temp_output.h"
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
// and at most ten times a second, so a fast copy does not wait for it.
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
    if (m_nShown >= 0 && now - m_lastDrawn < std::chrono::milliseconds(100))
      return true;
    m_lastDrawn = now;
    m_nShown = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%-40s [%.*s%*s] %3d%%", m_strLabel.c_str(), filled,
                 "##############################", 30 - filled, "", percent);
    std::fflush(stderr);
    return true;
  }
  void finish() {
    if (m_nShown >= 0)
      std::fprintf(stderr, "\r\033[K");
    m_nShown = -1;
  }

private:
  std::string m_strLabel;
  int m_nShown = -1;
  std::chrono::steady_clock::time_point m_lastDrawn;
};

// A file's data into the output, the bar told how far it is.
class CopySink final : public HandleSink {
public:
  CopySink(HANDLE out, ProgressBar *bar) : HandleSink(out), m_pBar(bar) {}
  void progress(int percent) override {
    if (m_pBar != nullptr)
      m_pBar->setProgress(percent);
  }

private:
  ProgressBar *m_pBar;
};

class Copier {
public:
  Copier(const GetOptions &options, VolumeSource &source)
      : m_options(options), m_source(source), m_volume(*source.volume), m_listings(*source.volume) {
    if (stderrIsTerminal())
      m_pBar = std::make_unique<ProgressBar>();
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
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
      getOne(args[i], dest, destIsDir);
    return m_bFailed ? kExitFailed : kExitOk;
  }

private:
  void fail(const std::string &message) {
    if (m_pBar)
      m_pBar->finish();
    report(message);
    m_bFailed = true;
  }

  void getOne(const std::string &path, const std::string &dest, bool destIsDir) {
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
    if (found.isRoot) {
      // The root has no name of its own: its entries go into DEST.
      m_guard.enter(node, why);
      copyDirectory(node, "/", dest, true);
      m_guard.leave();
      return;
    }
    // The name may come from a link's target inside the image.
    const std::string name = volume::hostName(node);
    if (const char *reason = destIsDir ? unusableNameReason(name) : nullptr) {
      fail("'" + printable(found.path) + "' cannot be copied under its name (" + reason + ")");
      return;
    }
    const std::string target = destIsDir ? platform::utf8Path(host(dest) / host(name)) : dest;
    if (isDir && !m_guard.enter(node, why)) {
      fail("'" + printable(found.path) + "/': " + why);
      return;
    }
    copyEntry(node, found.path, target);
    if (isDir)
      m_guard.leave();
  }

  void copyEntry(const Entry &node, const std::string &from, const std::string &to) {
    switch (node.kind) {
    case Kind::Directory:
      copyDirectory(node, from, to, false);
      break;
    case Kind::File:
      copyRegular(node, from, to);
      break;
    case Kind::Symlink:
      copySymlink(node, from, to);
      break;
    case Kind::Fifo:
      copyFifo(node, from, to);
      break;
    default:
      fail("'" + printable(from) + "' is a special file (" + modeString(node.kind, node.mode) +
           "); skipped");
      break;
    }
  }

  // Whether `to` may get a new file or link: when nothing is there, or with
  // -f a regular file or a symbolic link. Anything else (a directory, a
  // device, a fifo) is reported and left alone.
  bool mayReplace(const std::string &from, const std::string &to) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(host(to), ec);
    if (!fs::exists(status))
      return true;
    if (fs::is_directory(status)) {
      fail("'" + to + "' is a directory; '" + printable(from) + "' not copied");
      return false;
    }
    if (!m_options.force) {
      fail("'" + to + "' exists; not overwritten without -f");
      return false;
    }
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
      fail("'" + to + "' is not a regular file or a symbolic link; not replaced by '" +
           printable(from) + "'");
      return false;
    }
    return true;
  }

  // Puts the complete temporary file or link in place of `to`; removes it
  // and reports when it cannot.
  bool moveIntoPlace(const std::string &temp, const std::string &from, const std::string &to) {
    std::error_code ec;
    // Without -f nothing that appeared meanwhile is replaced either.
    if (!m_options.force && fs::exists(fs::symlink_status(host(to), ec))) {
      fs::remove(host(temp), ec);
      fail("'" + to + "' exists; not overwritten without -f");
      return false;
    }
    ec = platform::replaceHostFile(temp, to);
    if (ec) {
      std::error_code ignored;
      fs::remove(host(temp), ignored);
      fail("cannot put '" + printable(from) + "' in place as '" + to + "': " + ec.message());
      return false;
    }
    return true;
  }

  void copyRegular(const Entry &node, const std::string &from, const std::string &to) {
    if (!mayReplace(from, to))
      return;
    // Written under a name of ours and renamed once complete: an
    // interrupted or failed copy leaves neither a truncated file nor, with
    // -f, an old file without its content.
    std::string temp;
    HANDLE out = createTemporaryBeside(to, temp);
    if (out == INVALID_HANDLE_VALUE) {
      fail("cannot create '" + temp + "' for '" + to + "'" + systemText());
      return;
    }
    if (m_pBar)
      m_pBar->start(from);
    SetLastError(ERROR_SUCCESS);
    CopySink sink(out, m_pBar.get());
    const volume::Status read =
        m_volume.readData(*m_source.bytes, m_source.offset, node, from, sink);
    std::string why;
    if (sink.failed())
      why = "writing '" + temp + "' failed" + systemText();
    else if (!read)
      why = read.failure().detail;
    if (CloseHandle(out) == 0 && why.empty())
      why = "closing '" + temp + "' failed" + systemText();
    if (m_pBar)
      m_pBar->finish();
    std::error_code ec;
    if (!why.empty()) {
      fs::remove(host(temp), ec);
      clearPendingOutput();
      fail(
          "cannot copy '" + printable(from) + "': " + why + "; the partial copy was removed" +
          (fs::exists(fs::symlink_status(host(to), ec)) ? " and '" + to + "' left as it was" : ""));
      return;
    }
    // The owner's rwx bits; setuid, setgid and sticky are dropped, as cp
    // does when it cannot give the file its owner.
    ec = platform::setHostPermissions(temp, static_cast<std::uint16_t>(node.mode));
    if (!ec)
      ec = setFileTimes(temp, node.times.accessed, node.times.modified);
    const bool placed = moveIntoPlace(temp, from, to);
    clearPendingOutput();
    if (placed && ec)
      fail("cannot set the mode or time of '" + to + "': " + ec.message());
  }

  void copySymlink(const Entry &node, const std::string &from, const std::string &to) {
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
    if (!mayReplace(from, to))
      return;
    // Made under a name of ours beside it, then renamed over `to`.
    std::string temp;
    HANDLE reserved = createTemporaryBeside(to, temp);
    if (reserved == INVALID_HANDLE_VALUE) {
      fail("cannot create '" + temp + "' for '" + to + "'" + systemText());
      return;
    }
    CloseHandle(reserved);
    std::error_code ec;
    fs::remove(host(temp), ec);
    ec = platform::makeSymlink(target, temp);
    if (ec) {
      clearPendingOutput();
      fail("cannot make the link '" + to + "': " + ec.message());
      return;
    }
    ec = setFileTimes(temp, node.times.accessed, node.times.modified);
    const bool placed = moveIntoPlace(temp, from, to);
    clearPendingOutput();
    if (placed && ec)
      fail("cannot set the time of '" + to + "': " + ec.message());
  }

  // A FIFO is made as one, with its mode and times, under a name of ours
  // and renamed into place like a link.
  void copyFifo(const Entry &node, const std::string &from, const std::string &to) {
    if (!mayReplace(from, to))
      return;
    std::string temp;
    HANDLE reserved = createTemporaryBeside(to, temp);
    if (reserved == INVALID_HANDLE_VALUE) {
      fail("cannot create '" + temp + "' for '" + to + "'" + systemText());
      return;
    }
    CloseHandle(reserved);
    std::error_code ec;
    fs::remove(host(temp), ec);
    ec = platform::makeFifo(temp, static_cast<std::uint16_t>(node.mode & 0777));
    if (ec) {
      clearPendingOutput();
      fail("'" + printable(from) + "' is a FIFO, and cannot be made as '" + to +
           "': " + ec.message() + "; skipped");
      return;
    }
    ec = platform::setHostPermissions(temp, static_cast<std::uint16_t>(node.mode));
    if (!ec)
      ec = setFileTimes(temp, node.times.accessed, node.times.modified);
    const bool placed = moveIntoPlace(temp, from, to);
    clearPendingOutput();
    if (placed && ec)
      fail("cannot set the mode or time of '" + to + "': " + ec.message());
  }

  void copyDirectory(const Entry &dir, const std::string &from, const std::string &to,
                     bool isRoot) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(host(to), ec);
    // Into a directory that is there already the entries are merged, as cp
    // does; its own mode and time stay. DEST itself may be a link the user
    // chose; below it, a link is never followed.
    const bool made = !fs::exists(status);
    if (!made && !(isRoot ? fs::is_directory(host(to), ec) : fs::is_directory(status))) {
      fail("'" + to + "' exists and is not a directory; '" + printable(from) + "' not copied");
      return;
    }
    // Read before it is made: a directory that cannot be read leaves nothing.
    auto listed = m_listings.of(dir, from);
    if (!listed) {
      fail(listFailureText(listed.failure()));
      return;
    }
    if (listed->lost)
      fail(lostText(*listed->lost));
    // A directory that appeared there meanwhile is merged into, as one
    // that was there already.
    if (made && !fs::create_directory(host(to), ec) && (ec || !fs::is_directory(host(to), ec))) {
      fail("cannot make the directory '" + to +
           "': " + (ec ? ec.message() : "something else is there now"));
      m_listings.forget(dir);
      return;
    }
    for (const Entry &child : listed->entries) {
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
      const std::string childTo = platform::utf8Path(host(to) / host(name));
      if (child.kind == Kind::Directory) {
        std::string why;
        if (!m_guard.enter(child, why)) {
          fail("'" + printable(childFrom) + "/': " + why);
          continue;
        }
        copyEntry(child, childFrom, childTo);
        m_guard.leave();
      } else {
        copyEntry(child, childFrom, childTo);
      }
    }
    m_listings.forget(dir);
    if (!made)
      return;
    // Last, so that a directory without write permission could be filled.
    ec = platform::setHostPermissions(to, static_cast<std::uint16_t>(dir.mode));
    if (!ec)
      ec = setFileTimes(to, dir.times.accessed, dir.times.modified);
    if (ec)
      fail("cannot set the mode or time of '" + to + "': " + ec.message());
  }

  const GetOptions &m_options;
  VolumeSource &m_source;
  volume::Volume &m_volume;
  volume::Listings m_listings;
  volume::WalkGuard m_guard;
  std::unique_ptr<ProgressBar> m_pBar;
  bool m_bFailed = false;
};

// The copy itself, as the options choose it.
int runGet(const GetOptions &options) {
  const std::vector<std::string> &a = options.args;
  if (options.unallocated && a.size() == 2)
    return writeUnallocated(a[0], a[1]);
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
                        options.forceRealloc});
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
            const int listed = writeManifest(options->manifest, a.back(), failures, invoked);
            return status != kExitOk ? status : listed;
          }};
}

} // namespace cli
