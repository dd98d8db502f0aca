// get's writes on this side. The folder the user names is opened once; every
// folder below it is made and opened through its parent's handle, every file
// and link made under a short name of ours in its folder and renamed into
// place there, modes and times set on handles. A folder swapped for a link,
// or moved away, while the copy runs gets nothing more: its subtree fails
// by name, the rest goes on.
#pragma once

#include "platform/host_dir.h"

#include <cstdint>
#include <functional>
#include <string>

namespace cli {

// A folder of the target: its handle and its path as messages show it.
struct TargetFolder {
  platform::HostDir dir;
  std::string path;
  // Where it was found: its parent's device and inode of it (for the
  // user's own folder, what its path names), to tell whether it is still
  // there.
  bool placed = false;
  const TargetFolder *parent = nullptr;
  std::string name;
  std::string openedAs; // the user's own folder: the path it was opened by
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Moved or replaced while the copy ran: nothing more goes into it.
  bool lost = false;

  std::string childPath(const std::string &child) const;
};

// Times and mode of what is copied, as the source has them.
struct Stamp {
  std::uint16_t mode = 0;
  std::uint32_t accessTime = 0;
  std::uint32_t modifyTime = 0;
};

class TargetWriter {
public:
  using Report = std::function<void(const std::string &)>;
  TargetWriter(bool force, Report fail) : m_bForce(force), m_fail(std::move(fail)) {}

  // The file being read: never replaced by a copy (device and inode, so
  // also when reached through a link or another name).
  void protect(const std::string &sourcePath);

  // The user's folder at path (links on the way followed).
  bool openFolder(const std::string &path, TargetFolder &folder);
  // The folder that is to hold the new name path (a file's path, not a
  // folder's): opened as the user's, name getting the last component.
  // Messages name the folder as path gives it.
  bool openParentOf(const std::string &path, TargetFolder &folder, std::string &name);

  // Whether `name` in folder may get a new file or link: nothing there,
  // or with -f a regular file or link that is not the source. Without -f
  // the answer comes as the copy is put in place, which replaces nothing.
  bool mayReplace(TargetFolder &folder, const std::string &name, const std::string &from);

  // A file's copy: made under a name of ours (pending for the interrupt
  // cleanup), then put in place with its mode and times, or removed.
  bool beginFile(TargetFolder &folder, const std::string &name, HANDLE &out, std::string &temp);
  // why: empty when the bytes are all written, else why the copy failed.
  // from: what is copied, or empty for an output of the program's own (a
  // map, a manifest), which stamp null leaves 0644 and of its own time.
  // False when it was not put in place.
  bool endFile(TargetFolder &folder, const std::string &name, const std::string &from, HANDLE out,
               const std::string &temp, std::string why, const Stamp *stamp);
  void putLink(TargetFolder &folder, const std::string &name, const std::string &from,
               const std::string &target, const Stamp &stamp);
  void putFifo(TargetFolder &folder, const std::string &name, const std::string &from,
               const Stamp &stamp);

  // Where a folder goes: Absent (to be made), Existing (merged into), or
  // Refused (reported).
  enum class FolderState { Absent, Existing, Refused };
  FolderState folderState(TargetFolder &parent, const std::string &name, const std::string &from);
  // Makes (when made) and opens the folder `name` of parent through its handle.
  bool enterFolder(TargetFolder &parent, const std::string &name, bool made, TargetFolder &child);
  // Its mode and times once filled, when it was made by the copy.
  void leaveFolder(TargetFolder &folder, bool made, const Stamp &stamp);

private:
  // mayReplace's look at what is there, made at once.
  bool mayReplaceNow(TargetFolder &folder, const std::string &name, const std::string &from);
  // Reports why the name, found taken as the copy was put in place, was not
  // replaced.
  void refuseExisting(TargetFolder &folder, const std::string &name, const std::string &from);
  // False, reported once, when folder is no longer where it was made.
  bool stillThere(TargetFolder &folder);
  bool isSource(const platform::HostEntry &entry) const;
  void fail(const std::string &message) { m_fail(message); }

  // " by 'from'" for the messages, nothing for an output of our own.
  static std::string byWhat(const std::string &from);

  bool m_bForce;
  Report m_fail;
  bool m_bHaveSource = false;
  std::uint64_t m_sourceDevice = 0;
  std::uint64_t m_sourceInode = 0;
};

// An output's text, written in pieces of some KiB as it is made, so that
// a long manifest is never held whole. The first failed write's error is
// kept (why() then says it); nothing is written after it.
class OutputText {
public:
  explicit OutputText(HANDLE out) : m_out(out) {}
  OutputText &operator<<(const std::string &text);
  OutputText &operator<<(std::uint64_t number) { return *this << std::to_string(number); }
  OutputText &operator<<(char c) { return *this << std::string(1, c); }
  // Writes what is held; then why() is empty when every byte was written.
  void flush();
  const std::string &why() const { return m_why; }

private:
  HANDLE m_out;
  std::string m_held;
  std::string m_why;
};

// Writes length bytes to out, a file begun by TargetWriter::beginFile;
// empty, or why not ("file too large for the target" past the size limit).
std::string writeBytes(HANDLE out, const void *bytes, std::size_t length);

} // namespace cli
