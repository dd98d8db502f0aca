// get: copies files and (with -r) directories out, as cp does.
#include "cli/commands.h"
#include "cli/copy_failure.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "cli/host_fs.h"
#include "cli/source.h"
#include "cli/target_writer.h"
#include "platform/host_files.h"
#include "qnx4/names.h"
#include "volume/volume.h"
#include "volume/walk.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace cli {

namespace fs = std::filesystem;

namespace {

// A path of ours (UTF-8) as std::filesystem wants it.
fs::path host(const std::string &path) { return platform::hostPath(path); }

struct GetOptions {
  bool recursive = false;
  bool force = false;
  std::vector<std::string> args; // SOURCE PATH... DEST
};

// The root's own files: the filesystem's bitmap, inode file, long names and loaders.
bool isFilesystemFile(const std::string &name) {
  return name == ".bitmap" || name == ".inodes" || name == ".longfilenames" || name == ".boot" ||
         name == ".altboot";
}

// A bar on stderr for a terminal; redrawn only when the percentage moves,
// and at most ten times a second over the whole run, so a fast copy does
// not wait for it: a new file does not force a draw. Cleared before a
// message and at the end.
class ProgressBar final : public ProgressSink {
public:
  void start(const std::string &label) {
    m_strLabel = label.size() > 40 ? "..." + label.substr(label.size() - 37) : label;
    m_nShown = -1;
  }
  bool setProgress(int percent) override {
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

class Copier {
public:
  Copier(const GetOptions &options, Source &source)
      : m_options(options), m_source(source),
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
    } else {
      std::string trimmed = dest;
      while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
      const fs::path whole = host(trimmed);
      const std::string parent = platform::utf8Path(whole.parent_path());
      name = platform::utf8Path(whole.filename());
      if (!m_writer.openFolder(parent.empty() ? "." : parent, folder))
        return kExitFailed;
      // Messages name DEST as it was given.
      folder.path =
          trimmed.size() >= name.size() ? trimmed.substr(0, trimmed.size() - name.size()) : parent;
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

  static Stamp stampOf(const qnx4::DirNode *node) {
    return {node->entry.mode, node->entry.accessTime, node->entry.modifyTime};
  }

  // newName: DEST's own name when DEST is no folder; empty: under PATH's name
  // in the folder.
  void getOne(const std::string &path, TargetFolder &folder, const std::string &newName) {
    // Each PATH is a walk of its own: two PATHs may name the same directory.
    m_guard.start(m_source.reader);
    const Found found = lookup(m_source, path, false);
    if (found.node == nullptr) {
      fail(found.error);
      return;
    }
    qnx4::DirNode *node = found.node;
    if (isDirectory(node) && !m_options.recursive) {
      fail("'" + printable(found.path) + "' is a directory; not copied without -r");
      return;
    }
    std::string why;
    if (node == &m_source.root && newName.empty()) {
      // The root has no name of its own: its entries go into DEST.
      m_guard.enter(node, why);
      fillFolder(node, "/", folder, true);
      m_guard.leave();
      return;
    }
    // The name may come from a link's target inside the image.
    const std::string name = newName.empty() ? qnx4::hostName(*node) : newName;
    if (const char *reason = newName.empty() ? unusableNameReason(name) : nullptr) {
      fail("'" + printable(found.path) + "' cannot be copied under its name (" + reason + ")");
      return;
    }
    if (isDirectory(node) && !m_guard.enter(node, why)) {
      fail("'" + printable(found.path) + "/': " + why);
      return;
    }
    copyEntry(node, found.path, folder, name, node == &m_source.root);
    if (isDirectory(node))
      m_guard.leave();
  }

  void copyEntry(qnx4::DirNode *node, const std::string &from, TargetFolder &folder,
                 const std::string &name, bool isRoot = false) {
    if (node->danglingLink) {
      fail("'" + printable(from) + "' is " +
           volume::danglingLinkText(node->inodeBlock, node->inodeIndex) + "; skipped");
      return;
    }
    switch (qnx4::kindOf(node->entry)) {
    case qnx4::FileKind::Directory:
      copyDirectory(node, from, folder, name, isRoot);
      break;
    case qnx4::FileKind::File:
      copyRegular(node, from, folder, name);
      break;
    case qnx4::FileKind::Symlink:
      copySymlink(node, from, folder, name);
      break;
    default:
      fail("'" + printable(from) + "' is a special file (" + modeString(node->entry.mode) +
           "); skipped");
      break;
    }
  }

  void copyRegular(qnx4::DirNode *node, const std::string &from, TargetFolder &folder,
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
    HandleTarget target(out);
    const int rc = m_source.reader.extractFile(node, target, m_pBar.get());
    std::string why;
    if (target.failed())
      why = platform::isFileTooLarge(GetLastError())
                ? std::string("file too large for the target")
                : "writing '" + folder.childPath(temp) + "' failed" + systemText();
    else if (rc < 0)
      why = copyFailureText(rc);
    m_writer.endFile(folder, name, from, out, temp, why, stampOf(node));
  }

  void copySymlink(qnx4::DirNode *node, const std::string &from, TargetFolder &folder,
                   const std::string &name) {
    std::string target;
    std::string why;
    if (!readLinkTarget(m_source, node, target, why)) {
      fail("'" + printable(from) + "': " + why + "; skipped");
      return;
    }
    if (target.find('\0') != std::string::npos) {
      fail("'" + printable(from) + "': the link's target holds a NUL byte; skipped");
      return;
    }
    if (!m_writer.mayReplace(folder, name, from))
      return;
    m_writer.putLink(folder, name, from, target, stampOf(node));
  }

  void copyDirectory(qnx4::DirNode *dir, const std::string &from, TargetFolder &parent,
                     const std::string &name, bool isRoot) {
    // Into a directory that is there already the entries are merged, as cp
    // does; its own mode and time stay. Below DEST a link is never followed.
    const TargetWriter::FolderState state = m_writer.folderState(parent, name, from);
    if (state == TargetWriter::FolderState::Refused)
      return;
    const bool made = state == TargetWriter::FolderState::Absent;
    // Read before it is made: a directory that cannot be read leaves nothing.
    const Loaded loaded = loadDirectory(m_source.reader, dir);
    if (loaded != Loaded::Complete)
      fail(loadProblem(loaded, from));
    if (!isLoaded(loaded))
      return;
    TargetFolder folder;
    if (!m_writer.enterFolder(parent, name, made, folder)) {
      unloadChildren(dir);
      return;
    }
    fillFolder(dir, from, folder, isRoot);
    m_writer.leaveFolder(folder, made, stampOf(dir));
  }

  // Copies dir's entries (loaded here unless they are) into folder.
  void fillFolder(qnx4::DirNode *dir, const std::string &from, TargetFolder &folder, bool isRoot) {
    if (dir->firstChild == nullptr) {
      const Loaded loaded = loadDirectory(m_source.reader, dir);
      if (loaded != Loaded::Complete)
        fail(loadProblem(loaded, from));
      if (!isLoaded(loaded))
        return;
    }
    const DotEntries own = ownDotEntries(dir);
    for (qnx4::DirNode *child = dir->firstChild; child != nullptr && !folder.lost;
         child = child->next) {
      if (own.isOwn(child) || (isRoot && isFilesystemFile(child->storedName)))
        continue;
      const std::string childFrom = childPath(from, child->displayName);
      // Siblings that come to one name have been given names of their own,
      // so no copy is ever written over another.
      const std::string name = qnx4::hostName(*child);
      if (const char *reason = unusableNameReason(name)) {
        fail("'" + printable(from) + "' holds an entry that cannot be copied (" + reason + ": \"" +
             child->displayName + "\"); skipped");
        continue;
      }
      noteSuffix(child, from);
      if (isDirectory(child)) {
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
    unloadChildren(dir);
  }

  const GetOptions &m_options;
  Source &m_source;
  TargetWriter m_writer;
  volume::WalkGuard m_guard;
  std::unique_ptr<ProgressBar> m_pBar;
  bool m_bFailed = false;
};

} // namespace

Command addGetCommand(CLI::App &parent) {
  auto options = std::make_shared<GetOptions>();
  CLI::App *app = parent.add_subcommand(
      "get", "Copy files out, as cp does: into the folder DEST under their own names, or one "
             "PATH to the new name DEST");
  app->add_flag("-r,-R", options->recursive,
                "Copy directories with everything in them; PATH \"/\" copies the root's entries "
                "(but not the filesystem's own /.bitmap, /.inodes, /.longfilenames, /.boot, "
                "/.altboot) into DEST");
  app->add_flag("-f", options->force, "Replace files that exist already");
  app->add_option("SOURCE PATH... DEST", options->args,
                  "Partition image file or N:S; paths inside it; the target on this side")
      ->required()
      ->expected(3, 1 << 30)
      ->type_name("");
  return {app, [options] {
            Source source;
            if (!openSource(options->args.front(), source))
              return kExitFailed;
            return Copier(*options, source).run();
          }};
}

} // namespace cli
