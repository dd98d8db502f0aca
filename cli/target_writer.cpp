/*
 * Puts files, links and FIFOs into host folders so that a name changes only when its new content
 * is complete. A file passes through beginFile, the caller's writes and endFile; links and FIFOs
 * take the same course in one call: a temporary is made through the folder's handle, stamped, and
 * renamed once the folder is found where it was. Folders are entered from the top down, each child
 * keeping a pointer to its parent for that check. Failures reach the callback given at
 * construction, so a caller can go on with the rest. Where a reason is passed as text, empty means
 * success.
 */
#include "cli/target_writer.h"
#include "cli/copy_failure.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "cli/source.h"
#include "cli/temp_output.h"
#include "platform/gathered_write.h"
#include "platform/host_files.h"
#include "platform/test_seam.h"

#include <filesystem>

namespace cli {

namespace {

// Compares with the portable condition, so the system's own code for a missing name matches; a
// lookup that succeeded is not absent.
bool absent(const std::error_code &error) { return error == std::errc::no_such_file_or_directory; }

} // namespace

// Joins without doubling a separator: "out/" and "a" give "out/a". An empty path gives "a" alone,
// which openParentOf relies on for names in the current folder. The cast narrows the wide
// separator that Windows has.
std::string TargetFolder::childPath(const std::string &child) const {
  // As the system writes its paths: "\\" between the names on Windows.
  constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (path.empty() || path.back() == '/' || path.back() == separator)
    return path + child;
  return path + separator + child;
}

void TargetWriter::protect(const std::string &sourcePath) {
  std::string image = sourcePath;
  std::uint64_t sector = 0;
  int drive = 0;
  int slot = 0;
  // A partition of a drive is no host file that a copy could land on, so none is remembered and
  // isSource stays false.
  if (parsePartitionName(sourcePath, drive, slot))
    return;
  parseSectorSource(sourcePath, image, sector);
  platform::HostEntry entry;
  if (platform::statFollowing(image, entry))
    return;
  m_bHaveSource = true;
  m_sourceDevice = entry.device;
  m_sourceInode = entry.inode;
}

// Both numbers have to match, as an inode is unique only within its device. The flag keeps the
// initial zeros from matching an entry that reports zeros.
bool TargetWriter::isSource(const platform::HostEntry &entry) const {
  return m_bHaveSource && entry.device == m_sourceDevice && entry.inode == m_sourceInode;
}

std::string TargetWriter::byWhat(const std::string &from) {
  return from.empty() ? std::string() : " by '" + printable(from) + "'";
}

bool TargetWriter::openFolder(const std::string &path, TargetFolder &folder) {
  folder.path = path;
  if (const std::error_code error = platform::HostDir::open(path, folder.dir)) {
    fail("cannot open the folder '" + path + "': " + error.message());
    return false;
  }
  // What the path names now, to tell later whether it still names this.
  platform::HostEntry own;
  // Asked of the open handle, not the path, so it describes the folder really opened even if the
  // path has changed since. If it fails, the folder is still used, but placed stays false and
  // stillThere takes it as unmoved.
  if (!folder.dir.stat(own)) {
    folder.placed = true;
    folder.openedAs = path;
    folder.device = own.device;
    folder.inode = own.inode;
  }
  return true;
}

// "out/new/" is trimmed to "out/new", opens "out", gives the name "new" and leaves folder.path as
// "out/". A bare "a.img" opens "." and leaves the path empty, so messages say 'a.img' and not
// './a.img'. Changing the path here does not disturb stillThere, which uses openedAs.
bool TargetWriter::openParentOf(const std::string &path, TargetFolder &folder, std::string &name) {
  std::string trimmed = path;
  // Stops at one character, so that "/" itself is not trimmed to nothing.
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
    trimmed.pop_back();
  const std::filesystem::path whole = platform::hostPath(trimmed);
  const std::string parent = platform::utf8Path(whole.parent_path());
  name = platform::utf8Path(whole.filename());
  if (!openFolder(parent.empty() ? "." : parent, folder))
    return false;
  // Messages name the path as it was given.
  folder.path =
      trimmed.size() >= name.size() ? trimmed.substr(0, trimmed.size() - name.size()) : parent;
  return true;
}

bool TargetWriter::stillThere(TargetFolder &folder) {
  if (folder.lost)
    return false;
  if (!folder.placed)
    return true;
  platform::HostEntry now;
  // The user's folder is found by its path again, links followed as they
  // were when it was opened.
  const std::error_code looked = folder.parent != nullptr
                                     ? folder.parent->dir.statChild(folder.name, now)
                                     : platform::statFollowing(folder.openedAs, now);
  // A failed lookup, something other than a directory, and another directory under the same name
  // all count as lost; the last is told only by device and inode.
  if (!looked && now.kind == platform::HostKind::Directory && now.device == folder.device &&
      now.inode == folder.inode)
    return true;
  // Set before the report and not cleared again, so later calls for this folder answer false
  // without repeating the message.
  folder.lost = true;
  std::string shown = folder.path;
  while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\'))
    shown.pop_back();
  fail("'" + (shown.empty() ? std::string(".") : shown) +
       "' was moved or replaced while it was copied into; nothing more is copied into it");
  return false;
}

// To be asked before the copy is begun: with -f the rename replaces what it finds, and the steps
// after this one do not compare the name with the source again.
bool TargetWriter::mayReplace(TargetFolder &folder, const std::string &name,
                              const std::string &from) {
  // Without -f nothing there is replaced, whatever it is: the rename says
  // so, and only then is it looked at, for the message.
  if (!m_bForce)
    return true;
  return mayReplaceNow(folder, name, from);
}

bool TargetWriter::mayReplaceNow(TargetFolder &folder, const std::string &name,
                                 const std::string &from) {
  const std::string to = folder.childPath(name);
  platform::HostEntry entry;
  const std::error_code error = folder.dir.statChild(name, entry);
  if (absent(error))
    return true;
  // What is there cannot be told, so it is not risked, even with -f.
  if (error) {
    fail("cannot look at '" + to + "': " + error.message() +
         (from.empty() ? "; not written" : "; '" + printable(from) + "' not copied"));
    return false;
  }
  // Comes before the test for -f, so that a user without it is told that the name is the source,
  // and not advised to use -f on it.
  if (isSource(entry)) {
    fail("'" + to + "' is the source being read; not replaced" + byWhat(from));
    return false;
  }
  if (entry.kind == platform::HostKind::Directory) {
    fail("'" + to + "' is a directory; " +
         (from.empty() ? std::string("not written") : "'" + printable(from) + "' not copied"));
    return false;
  }
  // Reached only from refuseExisting, as mayReplace returns earlier without -f.
  if (!m_bForce) {
    fail("'" + to + "' exists; not overwritten without -f");
    return false;
  }
  // Even -f does not replace a special file, such as a FIFO.
  if (entry.kind != platform::HostKind::Regular && entry.kind != platform::HostKind::Symlink) {
    fail("'" + to + "' is not a regular file or a symbolic link; not replaced" + byWhat(from));
    return false;
  }
  return true;
}

// Gives one message in either case: when mayReplaceNow answers false it has reported already, and
// when it answers true it has said nothing.
void TargetWriter::refuseExisting(TargetFolder &folder, const std::string &name,
                                  const std::string &from) {
  // What is there says why; something gone again meanwhile still was there.
  if (mayReplaceNow(folder, name, from))
    fail("'" + folder.childPath(name) + "' exists; not overwritten without -f");
}

// After true the caller has to hand out and temp to endFile, whether its writes succeeded or not.
// Only one output can be pending for the interrupt cleanup, so a file must be ended before the
// next file, link or FIFO is begun.
bool TargetWriter::beginFile(TargetFolder &folder, const std::string &name, HANDLE &out,
                             std::string &temp) {
  platform::seam::enterOutput(name.c_str());
  if (!stillThere(folder))
    return false;
  if (const std::error_code error = createTemporaryIn(folder.dir, out, temp)) {
    fail("cannot create a file in '" + folder.path + "' for '" + folder.childPath(name) +
         "': " + error.message());
    return false;
  }
  return true;
}

// Closes out whatever happens, and keeps the first reason for a failure. The order is stamp,
// close, check the folder, rename: the final name then never shows a file that is still being
// written.
bool TargetWriter::endFile(TargetFolder &folder, const std::string &name, const std::string &from,
                           HANDLE out, const std::string &temp, std::string why,
                           const Stamp *stamp) {
  const std::string to = folder.childPath(name);
  std::error_code stamped;
  if (why.empty()) {
    // The owner's rwx bits; setuid, setgid and sticky are dropped, as cp
    // does when it cannot give the file its owner. Our own outputs are
    // made 0600 and opened to reading here.
    stamped = platform::setFilePermissions(out, stamp != nullptr ? stamp->mode : 0644);
    // Set after the last write, which would otherwise move the modification time again.
    if (!stamped && stamp != nullptr)
      stamped = platform::setFileTimes(out, stamp->accessTime, stamp->modifyTime);
  }
  // CloseHandle stands first in the condition so that the handle is closed even when why is
  // already set. A failed close may mean lost data, so it discards the file as a failed write
  // does.
  if (CloseHandle(out) == 0 && why.empty())
    why = "closing '" + folder.childPath(temp) + "' failed" + systemText();
  if (!why.empty()) {
    // Removed before it stops being pending: a signal between the two at most tries to remove it
    // again, while the other order could leave the file behind.
    folder.dir.remove(temp);
    clearPendingOutput();
    platform::HostEntry entry;
    // Only for the wording of the message: whether an older entry of that name is still there.
    const bool left = !folder.dir.statChild(name, entry);
    if (from.empty())
      fail("cannot write '" + to + "': " + why + "; the partial file was removed" +
           (left ? " and the one there left as it was" : ""));
    else
      fail("cannot copy '" + printable(from) + "': " + why + "; the partial copy was removed" +
           (left ? " and '" + to + "' left as it was" : ""));
    return false;
  }
  // Asked again because the folder may have been moved while the bytes were written; stillThere
  // has made the report.
  if (!stillThere(folder)) {
    folder.dir.remove(temp);
    clearPendingOutput();
    return false;
  }
  std::error_code placed = folder.dir.place(temp, name, m_bForce);
  if (placed) {
    folder.dir.remove(temp);
    clearPendingOutput();
    if (placed == std::errc::file_exists)
      refuseExisting(folder, name, from);
    else
      fail("cannot put " + (from.empty() ? std::string("it") : "'" + printable(from) + "'") +
           " in place as '" + to + "': " + placed.message());
    return false;
  }
  clearPendingOutput();
  // The content is in place by now, so this is reported but the result stays true; a caller that
  // counts it as a failure has to note the report.
  if (stamped)
    fail("cannot set the mode or time of '" + to + "': " + stamped.message());
  return true;
}

// Follows beginFile and endFile in one step, as a link has no bytes to write. Nothing is returned:
// the report is the only sign of a failure.
void TargetWriter::putLink(TargetFolder &folder, const std::string &name, const std::string &from,
                           const std::string &target, const Stamp &stamp) {
  const std::string to = folder.childPath(name);
  platform::seam::enterOutput(name.c_str());
  if (!stillThere(folder))
    return;
  std::string temp;
  if (const std::error_code error = makeTemporaryLinkIn(folder.dir, target, temp)) {
    fail("cannot make the link '" + to + "': " + error.message());
    return;
  }
  const std::error_code stamped =
      folder.dir.setChildTimes(temp, stamp.accessTime, stamp.modifyTime);
  // A lost folder leaves placed clear, so folder.lost has to be tested beside it below. The loss
  // is already reported, which is why the last branch speaks only when placed is set.
  const std::error_code placed =
      stillThere(folder) ? folder.dir.place(temp, name, m_bForce) : std::error_code();
  if (folder.lost || placed) {
    folder.dir.remove(temp);
    clearPendingOutput();
    if (placed == std::errc::file_exists)
      refuseExisting(folder, name, from);
    else if (placed)
      fail("cannot put '" + printable(from) + "' in place as '" + to + "': " + placed.message());
    return;
  }
  clearPendingOutput();
  if (stamped)
    fail("cannot set the time of '" + to + "': " + stamped.message());
}

// Runs as putLink does, with the mode set as well; a lost folder again leaves placed clear.
void TargetWriter::putFifo(TargetFolder &folder, const std::string &name, const std::string &from,
                           const Stamp &stamp) {
  const std::string to = folder.childPath(name);
  platform::seam::enterOutput(name.c_str());
  if (!stillThere(folder))
    return;
  std::string temp;
  if (const std::error_code error = makeTemporaryFifoIn(folder.dir, temp)) {
    fail("'" + printable(from) + "' is a FIFO, and cannot be made as '" + to +
         "': " + error.message() + "; skipped");
    return;
  }
  const std::error_code stamped =
      folder.dir.stampFifo(temp, stamp.mode, stamp.accessTime, stamp.modifyTime);
  const std::error_code placed =
      stillThere(folder) ? folder.dir.place(temp, name, m_bForce) : std::error_code();
  if (folder.lost || placed) {
    folder.dir.remove(temp);
    clearPendingOutput();
    if (placed == std::errc::file_exists)
      refuseExisting(folder, name, from);
    else if (placed)
      fail("cannot put '" + printable(from) + "' in place as '" + to + "': " + placed.message());
    return;
  }
  clearPendingOutput();
  if (stamped)
    fail("cannot set the mode or time of '" + to + "': " + stamped.message());
}

TargetWriter::FolderState TargetWriter::folderState(TargetFolder &parent, const std::string &name,
                                                    const std::string &from) {
  const std::string to = parent.childPath(name);
  // Adds no message of its own: stillThere reports a lost parent at the first call that finds it
  // so.
  if (!stillThere(parent))
    return FolderState::Refused;
  platform::HostEntry entry;
  const std::error_code error = parent.dir.statChild(name, entry);
  if (absent(error))
    return FolderState::Absent;
  if (!error && entry.kind == platform::HostKind::Directory)
    return FolderState::Existing;
  fail("'" + to + "' exists and is not a directory; '" + printable(from) + "' not copied");
  return FolderState::Refused;
}

bool TargetWriter::enterFolder(TargetFolder &parent, const std::string &name, bool made,
                               TargetFolder &child) {
  const std::string to = parent.childPath(name);
  platform::seam::enterOutput(name.c_str());
  std::error_code error = made ? parent.dir.makeChild(name) : std::error_code();
  // A folder that appeared there meanwhile is merged into, as one that was
  // there already; whatever else appeared is refused as it is opened.
  if (error == std::errc::file_exists)
    error.clear();
  if (!error)
    error = parent.dir.openChild(name, child.dir);
  if (error) {
    // Opening a symbolic link or a non-directory gives these errors, so the name was taken by
    // something else.
    const bool replaced =
        error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory;
    fail("cannot make the directory '" + to +
         "': " + (replaced ? "something else is there now" : error.message()));
    return false;
  }
  child.path = to;
  // stillThere looks the child up through this pointer, so parent must stay open and at the same
  // address for as long as child is used.
  child.parent = &parent;
  child.name = name;
  platform::HostEntry own;
  if (!child.dir.stat(own)) {
    child.placed = true;
    child.device = own.device;
    child.inode = own.inode;
  }
  return true;
}

// Call it after everything inside is done, since each entry added would move the folder's
// modification time again. A folder merged into keeps its own mode and times.
void TargetWriter::leaveFolder(TargetFolder &folder, bool made, const Stamp &stamp) {
  // Last, so that a directory without write permission could be filled.
  if (!made || !stillThere(folder))
    return;
  std::error_code error = folder.dir.setPermissions(stamp.mode);
  if (!error)
    error = folder.dir.setTimes(stamp.accessTime, stamp.modifyTime);
  if (error)
    fail("cannot set the mode or time of '" + folder.path + "': " + error.message());
}

// Held text can pass the limit by the last piece: 65530 bytes plus 20 go out as one write of
// 65550.
OutputText &OutputText::operator<<(const std::string &text) {
  m_held += text;
  if (m_held.size() >= 64 * 1024)
    flush();
  return *this;
}

// Has to be called at the end, as nothing else writes a last piece below 64 KiB. After a failure
// the text is still dropped, so memory does not grow and callers can test why() once, at the end.
void OutputText::flush() {
  if (m_why.empty() && !m_held.empty())
    m_why = writeBytes(m_out, m_held.data(), m_held.size());
  m_held.clear();
}

std::string writeBytes(HANDLE out, const void *bytes, std::size_t length) {
  const platform::WriteSpan span{bytes, length};
  std::size_t written = 0;
  // Cleared so that an error found after a failed write is not one left by an earlier call.
  SetLastError(ERROR_SUCCESS);
  if (platform::writeGathered(out, &span, 1, &written))
    return {};
  const DWORD error = GetLastError();
  return platform::isFileTooLarge(error) ? std::string("file too large for the target")
                                         : "the write failed" + systemText();
}

} // namespace cli
