// mount: a source as a read-only folder, through FUSE (Linux only).
#define FUSE_USE_VERSION 35
#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "cli/volume_source.h"
#include "volume/mounted_tree.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

using volume::Entry;
using volume::MountedTree;

namespace {

struct MountOptions {
  std::string source;
  std::string mountpoint;
  bool foreground = false;
  bool deleted = false;
};

// Nothing on a source changes while it is mounted: the kernel may keep
// what it learnt for as long as it likes.
constexpr double kForever = 365.0 * 24 * 3600;
// The largest read the kernel is asked to send, and the most it reads
// ahead. A spliced reply goes through a pipe, which the system lets grow to
// 1 MiB (pipe-max-size); FUSE wants a page a piece and two more beside the
// data, or it copies the reply through a buffer it maps for the call, which
// costs more than the read. So the reply and that room fit in 1 MiB.
constexpr unsigned kMaxRead = (1u << 20) - (64u << 10);
// A read of more pieces than this is gathered into one buffer: one pipe
// write per piece would cost more than the copy it saves, and more would
// not fit the pipe's room.
constexpr std::size_t kMostSplicedPieces = 8;
// What cp and friends take as the size to read at once: the largest read.
constexpr blksize_t kPreferredBlockSize = kMaxRead;
// A directory's: glibc sizes its getdents buffer by it (32 KiB at the
// least) and the kernel allocates a buffer that size for each FUSE
// readdir; one past what a listing needs is only cost.
constexpr blksize_t kDirectoryBlockSize = 4096;

// What the FUSE calls share: the tree, where the source's bytes lie (fd -1
// when they are read through the source), and whether the kernel opens
// files without asking (FUSE_CAP_NO_OPEN_SUPPORT).
struct Mounted {
  MountedTree &tree;
  volume::RawSource::Descriptor bytes;
  bool zeroMessageOpens = false;
  bool zeroMessageOpendirs = false;
};

Mounted &mountedOf(fuse_req_t req) { return *static_cast<Mounted *>(fuse_req_userdata(req)); }
MountedTree &treeOf(fuse_req_t req) { return mountedOf(req).tree; }

struct stat statOf(const MountedTree &tree, std::uint64_t id, const Entry &entry) {
  struct stat st {};
  st.st_ino = tree.inodeNumber(id);
  st.st_mode = entry.mode;
  st.st_nlink = entry.links;
  st.st_uid = entry.uid;
  st.st_gid = entry.gid;
  st.st_size = static_cast<off_t>(entry.size);
  st.st_blocks = static_cast<blkcnt_t>((entry.size + 511) / 512);
  st.st_blksize = S_ISDIR(entry.mode) ? kDirectoryBlockSize : kPreferredBlockSize;
  st.st_atim.tv_sec = entry.times.accessed;
  st.st_mtim.tv_sec = entry.times.modified;
  st.st_ctim.tv_sec = entry.times.changed;
  return st;
}

fuse_entry_param entryParam(const MountedTree &tree, std::uint64_t id, const Entry &entry) {
  fuse_entry_param e{};
  e.ino = id;
  e.attr = statOf(tree, id, entry);
  e.attr_timeout = kForever;
  e.entry_timeout = kForever;
  return e;
}

void onInit(void *userdata, fuse_conn_info *conn) {
  static_cast<Mounted *>(userdata)->zeroMessageOpens =
      (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  static_cast<Mounted *>(userdata)->zeroMessageOpendirs =
      (conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
  // Replies move the source's pages into the kernel's pipe, not through
  // a buffer of ours.
  conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
  conn->max_readahead = std::min(conn->max_readahead, kMaxRead);
  // Listings without attributes: a walk (find) then costs the kernel no
  // inode for every file it passes, only for the folders it enters; ls -l
  // asks for each entry by name, answered from the listing kept.
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  // As the mount option says; FUSE refuses to start on two sizes.
  conn->max_read = kMaxRead;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  MountedTree &tree = treeOf(req);
  std::uint64_t id = 0;
  Entry entry;
  if (int error = tree.lookup(parent, name, id, entry); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  const fuse_entry_param e = entryParam(tree, id, entry);
  if (fuse_reply_entry(req, &e) != 0) {
    tree.forget(id, 1);
    return;
  }
  // The kernel has its answer; a walk that looked a directory up lists it
  // next, and its siblings after it.
  if (entry.kind == volume::Kind::Directory)
    tree.readAhead(parent, name);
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
  MountedTree &tree = treeOf(req);
  Entry entry;
  if (!tree.entry(ino, entry)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = statOf(tree, ino, entry);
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

using HeldDirectory = std::shared_ptr<const MountedTree::Directory>;

// The listing stays with the open directory: its readdir calls read it
// without asking the cache again, however many directories come between.
void onOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  HeldDirectory dir;
  if (int error = treeOf(req).list(ino, dir); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  // Success, and no opendir nor releasedir is sent again: two of the five
  // requests a directory costs a walk. Its listing is then found by number.
  if (mountedOf(req).zeroMessageOpendirs) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  auto *held = new (std::nothrow) HeldDirectory(std::move(dir));
  if (held == nullptr) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(held);
  fi->keep_cache = 1;
  fi->cache_readdir = 1;
  if (fuse_reply_open(req, fi) != 0)
    delete held;
}

void onReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
  delete reinterpret_cast<HeldDirectory *>(fi->fh);
  fuse_reply_err(req, 0);
}

// plus: each entry comes with its attributes and counts as a lookup (but
// "." and ".."), so that cp -r and ls -l ask for no entry by name.
void readDirectory(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi,
                   bool plus) {
  MountedTree &tree = treeOf(req);
  HeldDirectory found;
  if (fi->fh == 0) {
    if (int error = tree.list(ino, found); error != 0) {
      fuse_reply_err(req, error);
      return;
    }
  }
  const MountedTree::Directory &dir =
      fi->fh != 0 ? **reinterpret_cast<HeldDirectory *>(fi->fh) : *found;
  const std::vector<MountedTree::Listed> &entries = dir.entries;
  thread_local std::vector<char> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc &) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  std::size_t used = 0;
  // Offsets: 1 and 2 are "." and "..", 3 + i the i-th entry.
  const std::size_t total = entries.size() + 2;
  for (auto next = static_cast<std::size_t>(offset < 0 ? 0 : offset); next < total; ++next) {
    fuse_entry_param e{};
    struct stat &st = e.attr;
    const char *name = nullptr;
    const MountedTree::Listed *listed = nullptr;
    if (next < 2) {
      name = next == 0 ? "." : "..";
      st.st_ino = tree.inodeNumber(next == 0 ? ino : tree.parentOf(ino));
      st.st_mode = S_IFDIR;
    } else {
      listed = &entries[next - 2];
      name = listed->entry.displayName.c_str();
      st.st_ino = tree.inodeNumber(listed->id);
      st.st_mode = listed->entry.mode & S_IFMT;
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
    // An entry that cannot be looked up is named without attributes; its
    // lookup then fails on its own.
    if (listed != nullptr && tree.lookup(ino, *listed) == 0)
      e = entryParam(tree, listed->id, listed->entry);
    used += fuse_add_direntry_plus(req, buffer.data() + used, size - used, name, &e, at);
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi) {
  readDirectory(req, ino, size, offset, fi, false);
}

void onReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi) {
  readDirectory(req, ino, size, offset, fi, true);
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

// The pieces' bytes straight from the source's descriptor: few pieces are
// spliced from it, many are gathered with pread into one buffer.
void replyFromDescriptor(fuse_req_t req, const volume::RawSource::Descriptor &bytes,
                         const std::vector<MountedTree::Piece> &pieces, std::size_t got) {
  for (const MountedTree::Piece &piece : pieces)
    if (bytes.length != volume::ByteSource::kUnknownSize &&
        (piece.at > bytes.length || piece.length > bytes.length - piece.at)) {
      fuse_reply_err(req, EIO);
      return;
    }
  if (pieces.size() <= kMostSplicedPieces) {
    // fuse_bufvec ends in a one-element array that the pieces run past.
    struct {
      fuse_bufvec vec;
      fuse_buf more[kMostSplicedPieces - 1];
    } spliced{};
    fuse_buf *buf = spliced.vec.buf;
    spliced.vec.count = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      buf[i].size = pieces[i].length;
      buf[i].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
      buf[i].fd = bytes.fd;
      buf[i].pos = static_cast<off_t>(bytes.first + pieces[i].at);
    }
    fuse_reply_data(req, &spliced.vec, FUSE_BUF_SPLICE_MOVE);
    return;
  }
  thread_local std::vector<char> buffer;
  try {
    buffer.resize(got);
  } catch (const std::bad_alloc &) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  char *to = buffer.data();
  for (const MountedTree::Piece &piece : pieces) {
    std::size_t done = 0;
    while (done < piece.length) {
      const ssize_t read = pread(bytes.fd, to + done, piece.length - done,
                                 static_cast<off_t>(bytes.first + piece.at + done));
      if (read < 0 && errno == EINTR)
        continue;
      if (read <= 0) {
        fuse_reply_err(req, read < 0 ? errno : EIO);
        return;
      }
      done += static_cast<std::size_t>(read);
    }
    to += piece.length;
  }
  fuse_reply_buf(req, buffer.data(), got);
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
  Mounted &mounted = mountedOf(req);
  thread_local std::vector<MountedTree::Piece> pieces;
  std::size_t got = 0;
  if (int error = mounted.tree.locate(ino, static_cast<std::uint64_t>(offset < 0 ? 0 : offset),
                                      size, pieces, got);
      error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  if (got == 0) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  if (mounted.bytes.fd >= 0) {
    replyFromDescriptor(req, mounted.bytes, pieces, got);
    return;
  }
  thread_local std::vector<char> buffer;
  try {
    buffer.resize(got);
  } catch (const std::bad_alloc &) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  if (int error = mounted.tree.readPieces(pieces, buffer.data()); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_buf(req, buffer.data(), got);
}

void onStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = 512;
  st.f_frsize = 512;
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

// Ends the session's loop on SIGINT, SIGTERM and SIGHUP: the folder is then
// unmounted on the way out, whichever signal came.
class SignalHandlers {
public:
  explicit SignalHandlers(fuse_session *session) : m_session(session) {
    // Our own handlers (for temporary outputs) would end the process with
    // the folder still mounted; FUSE's own only end the loop, and only
    // replace the default ones.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      std::signal(signal, SIG_DFL);
    m_ok = fuse_set_signal_handlers(session) == 0;
  }
  ~SignalHandlers() {
    if (m_ok)
      fuse_remove_signal_handlers(m_session);
  }
  SignalHandlers(const SignalHandlers &) = delete;
  SignalHandlers &operator=(const SignalHandlers &) = delete;
  bool ok() const { return m_ok; }

private:
  fuse_session *m_session;
  bool m_ok = false;
};

int runMount(const MountOptions &options) {
  // Unmounting goes by this path after the program has left its folder
  // (a daemon changes to /): a relative one would then name another place.
  char resolved[PATH_MAX];
  if (realpath(options.mountpoint.c_str(), resolved) == nullptr) {
    report("cannot mount on '" + options.mountpoint + "': " + std::strerror(errno));
    return kExitFailed;
  }
  const std::string mountpoint = resolved;
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  MountedTree tree(*opened.volume, *opened.bytes, opened.offset);
  if (options.deleted) {
    if (int error = tree.showRemoved(); error != 0) {
      report("cannot find the removed files of '" + options.source + "': " + std::strerror(error));
      return kExitFailed;
    }
  }
  // The root must list, or there is nothing to mount.
  std::shared_ptr<const MountedTree::Directory> root;
  if (tree.list(MountedTree::kRootId, root) != 0) {
    report("cannot read the root directory of '" + options.source + "'");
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
  ops.releasedir = onReleasedir;
  ops.readdir = onReaddir;
  ops.readdirplus = onReaddirplus;
  ops.open = onOpen;
  ops.read = onRead;
  ops.statfs = onStatfs;

  // Set-user-id files and device nodes on an image are the image's, not
  // this system's: they keep their modes but give no rights here.
  const std::string mountOptions = "ro,nosuid,nodev,noexec,max_read=" + std::to_string(kMaxRead) +
                                   ",subtype=tarnwick,fsname=" + optionValue(options.source);
  std::vector<std::string> argvText{"tarnwick-cli", "-o", mountOptions};
  std::vector<char *> argv;
  for (std::string &text : argvText)
    argv.push_back(text.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

  Mounted mounted{tree, {}};
  if (!opened.bytes->descriptor(mounted.bytes))
    mounted.bytes.fd = -1;
  fuse_session *session = fuse_session_new(&args, &ops, sizeof ops, &mounted);
  if (session == nullptr) {
    report("cannot start the FUSE session");
    return kExitFailed;
  }
  int status = kExitFailed;
  {
    SignalHandlers signals(session);
    if (!signals.ok()) {
      report("cannot install the signal handlers");
    } else if (fuse_session_mount(session, mountpoint.c_str()) != 0) {
      report("cannot mount '" + options.source + "' on '" + options.mountpoint + "'");
    } else {
      if (fuse_daemonize(options.foreground ? 1 : 0) == 0) {
        fuse_loop_config config{};
        // A device descriptor per thread: requests are not handed out
        // through one queue.
        config.clone_fd = 1;
        config.max_idle_threads = 16;
        const int loop = fuse_session_loop_mt(session, &config);
        // A signal ends the loop with its number: the way out asked for,
        // not a failure.
        if (loop >= 0 || loop == -EINTR)
          status = kExitOk;
        else
          report("the FUSE session failed: " + std::string(std::strerror(-loop)));
      }
      fuse_session_unmount(session);
    }
  }
  fuse_session_destroy(session);
  return status;
}

} // namespace

Command addMountCommand(CLI::App &parent) {
  auto options = std::make_shared<MountOptions>();
  CLI::App *cmd = parent.add_subcommand(
      "mount", "Show SOURCE as a read-only folder at MOUNTPOINT until it is unmounted "
               "(fusermount3 -u MOUNTPOINT, or SIGINT/SIGTERM/SIGHUP)");
  cmd->add_option("SOURCE", options->source, "Partition image, IMAGE@SECTOR or N:S")->required();
  cmd->add_option("MOUNTPOINT", options->mountpoint, "An existing folder")->required();
  cmd->add_flag("-f,--foreground", options->foreground, "Stay in the foreground");
  cmd->add_flag("--deleted", options->deleted,
                "Show removed files whose blocks are all free under /.deleted");
  return {cmd, [options] { return runMount(*options); }};
}

} // namespace cli
