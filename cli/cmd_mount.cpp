// mount: a source as a read-only folder, through FUSE (Linux only).
#define FUSE_USE_VERSION 35
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "cli/source.h"
#include "volume/mounted_tree.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace cli {

using volume::MountedTree;

namespace {

struct MountOptions {
  std::string source;
  std::string mountpoint;
  bool foreground = false;
};

// Nothing on a source changes while it is mounted: the kernel may keep
// what it learnt for as long as it likes.
constexpr double kForever = 365.0 * 24 * 3600;
// What cp and friends take as the size to read at once.
constexpr blksize_t kPreferredBlockSize = 128 * 1024;

// What the FUSE calls share: the tree, and whether the kernel opens files
// without asking (FUSE_CAP_NO_OPEN_SUPPORT).
struct Mounted {
  MountedTree &tree;
  bool zeroMessageOpens = false;
};

Mounted &mountedOf(fuse_req_t req) { return *static_cast<Mounted *>(fuse_req_userdata(req)); }
MountedTree &treeOf(fuse_req_t req) { return mountedOf(req).tree; }

struct stat statOf(std::uint64_t id, const qnx4::InodeEntry &entry) {
  struct stat st {};
  st.st_ino = MountedTree::inodeNumber(id);
  st.st_mode = entry.mode;
  st.st_nlink = entry.linkCount;
  st.st_uid = entry.uid;
  st.st_gid = entry.gid;
  st.st_size = entry.size;
  st.st_blocks = (std::uint64_t{entry.size} + qnx4::kBlockSize - 1) / qnx4::kBlockSize;
  st.st_blksize = kPreferredBlockSize;
  st.st_atim.tv_sec = entry.accessTime;
  st.st_mtim.tv_sec = entry.modifyTime;
  st.st_ctim.tv_sec = entry.statusTime;
  return st;
}

fuse_entry_param entryParam(std::uint64_t id, const qnx4::InodeEntry &entry) {
  fuse_entry_param e{};
  e.ino = id;
  e.attr = statOf(id, entry);
  e.attr_timeout = kForever;
  e.entry_timeout = kForever;
  return e;
}

void onInit(void *userdata, fuse_conn_info *conn) {
  static_cast<Mounted *>(userdata)->zeroMessageOpens =
      (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  std::uint64_t id = 0;
  qnx4::InodeEntry entry{};
  if (int error = treeOf(req).lookup(parent, name, id, entry); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  const fuse_entry_param e = entryParam(id, entry);
  if (fuse_reply_entry(req, &e) != 0)
    treeOf(req).forget(id, 1);
}

void onForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  treeOf(req).forget(ino, count);
  fuse_reply_none(req);
}

void onForgetMulti(fuse_req_t req, size_t count, fuse_forget_data *forgets) {
  for (size_t i = 0; i < count; ++i)
    treeOf(req).forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  const qnx4::InodeEntry *entry = treeOf(req).entry(ino);
  if (entry == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = statOf(ino, *entry);
  fuse_reply_attr(req, &st, kForever);
}

void onReadlink(fuse_req_t req, fuse_ino_t ino) {
  std::string target;
  if (int error = treeOf(req).readLink(ino, target); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_readlink(req, target.c_str());
}

void onOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  const std::vector<MountedTree::Listed> *entries = nullptr;
  if (int error = treeOf(req).list(ino, entries); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fi->keep_cache = 1;
  fi->cache_readdir = 1;
  fuse_reply_open(req, fi);
}

// plus: each entry comes with its attributes and counts as a lookup (but
// "." and ".."), so that cp -r and ls -l ask for no entry by name.
void readDirectory(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  MountedTree &tree = treeOf(req);
  const std::vector<MountedTree::Listed> *entries = nullptr;
  if (int error = tree.list(ino, entries); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  // Offsets: 1 and 2 are "." and "..", 3 + i the i-th entry.
  const std::size_t total = entries->size() + 2;
  for (auto next = static_cast<std::size_t>(offset < 0 ? 0 : offset); next < total; ++next) {
    fuse_entry_param e{};
    struct stat &st = e.attr;
    const char *name = nullptr;
    const MountedTree::Listed *listed = nullptr;
    if (next < 2) {
      name = next == 0 ? "." : "..";
      st.st_ino = MountedTree::inodeNumber(next == 0 ? ino : tree.parentOf(ino));
      st.st_mode = S_IFDIR;
    } else {
      listed = &(*entries)[next - 2];
      name = listed->name.c_str();
      st.st_ino = MountedTree::inodeNumber(listed->id);
      st.st_mode = listed->entry.mode & 0xF000;
    }
    const auto at = static_cast<off_t>(next + 1);
    if (!plus) {
      const std::size_t need =
          fuse_add_direntry(req, buffer.data() + used, size - used, name, &st, at);
      if (need > size - used)
        break;
      used += need;
      continue;
    }
    // Counted only once it is sure to fit.
    if (fuse_add_direntry_plus(req, nullptr, 0, name, nullptr, 0) > size - used)
      break;
    std::uint64_t id = 0;
    qnx4::InodeEntry entry{};
    // An entry that cannot be looked up is named without attributes; its
    // lookup then fails on its own.
    if (listed != nullptr && tree.lookup(ino, listed->name, id, entry) == 0)
      e = entryParam(id, entry);
    used += fuse_add_direntry_plus(req, buffer.data() + used, size - used, name, &e, at);
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
  readDirectory(req, ino, size, offset, false);
}

void onReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
  readDirectory(req, ino, size, offset, true);
}

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  // A damaged file fails here, before any byte of it is read (and, once
  // the kernel opens files itself, at its first read).
  if (int error = treeOf(req).prepare(ino); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  // Success, and no open nor release of any file is sent again: two of
  // the four requests a small file costs.
  if (mountedOf(req).zeroMessageOpens) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
  const char *data = nullptr;
  std::size_t got = 0;
  if (int error = treeOf(req).read(ino, static_cast<std::uint64_t>(offset < 0 ? 0 : offset), size,
                                   data, got);
      error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_buf(req, data, got);
}

void onStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = qnx4::kBlockSize;
  st.f_frsize = qnx4::kBlockSize;
  st.f_blocks = treeOf(req).filesystemBlocks();
  st.f_namemax = 505;
  fuse_reply_statfs(req, &st);
}

// "," and "\" would end or escape the option they stand in.
std::string optionValue(const std::string &text) {
  std::string value;
  for (char c : text) {
    if (c == ',' || c == '\\')
      value += '\\';
    value += c;
  }
  return value;
}

int runMount(const MountOptions &options) {
  Source source;
  if (!openSource(options.source, source))
    return kExitFailed;
  MountedTree tree(source.reader, source.root.entry);
  // The root must list, or there is nothing to mount.
  const std::vector<MountedTree::Listed> *entries = nullptr;
  if (tree.list(MountedTree::kRootId, entries) != 0) {
    report("cannot read the root directory of '" + options.source + "'" + systemText());
    return kExitFailed;
  }

  fuse_lowlevel_ops ops{};
  ops.init = onInit;
  ops.lookup = onLookup;
  ops.forget = onForget;
  ops.forget_multi = onForgetMulti;
  ops.getattr = onGetattr;
  ops.readlink = onReadlink;
  ops.opendir = onOpendir;
  ops.readdir = onReaddir;
  ops.readdirplus = onReaddirplus;
  ops.open = onOpen;
  ops.read = onRead;
  ops.statfs = onStatfs;

  // Set-user-id files and device nodes on an image are the image's, not
  // this system's: they keep their modes but give no rights here.
  const std::string mountOptions =
      "ro,nosuid,nodev,noexec,subtype=tarnwick,fsname=" + optionValue(options.source);
  std::vector<std::string> argvText{"tarnwick-cli", "-o", mountOptions};
  std::vector<char *> argv;
  for (std::string &text : argvText)
    argv.push_back(text.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

  Mounted mounted{tree};
  fuse_session *session = fuse_session_new(&args, &ops, sizeof ops, &mounted);
  if (session == nullptr) {
    report("cannot start the FUSE session");
    return kExitFailed;
  }
  // Our own handlers (for temporary outputs) would end the process with the
  // folder still mounted; FUSE's own only end the loop, and only replace
  // the default ones.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  int status = kExitFailed;
  if (fuse_set_signal_handlers(session) != 0) {
    report("cannot install the signal handlers");
  } else {
    if (fuse_session_mount(session, options.mountpoint.c_str()) != 0) {
      report("cannot mount '" + options.source + "' on '" + options.mountpoint + "'");
    } else {
      // A signal ends the loop with its number: the way out asked for, not
      // a failure.
      if (fuse_daemonize(options.foreground ? 1 : 0) == 0) {
        const int loop = fuse_session_loop(session);
        if (loop >= 0 || loop == -EINTR)
          status = kExitOk;
        else
          report("the FUSE session failed: " + std::string(std::strerror(-loop)));
      }
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}

} // namespace

Command addMountCommand(CLI::App &parent) {
  auto options = std::make_shared<MountOptions>();
  CLI::App *cmd = parent.add_subcommand(
      "mount", "Show SOURCE as a read-only folder at MOUNTPOINT until it is unmounted "
               "(fusermount3 -u MOUNTPOINT, or SIGINT/SIGTERM)");
  cmd->add_option("SOURCE", options->source, "Partition image, IMAGE@SECTOR or N:S")->required();
  cmd->add_option("MOUNTPOINT", options->mountpoint, "An existing folder")->required();
  cmd->add_flag("-f,--foreground", options->foreground, "Stay in the foreground");
  return {cmd, [options] { return runMount(*options); }};
}

} // namespace cli
