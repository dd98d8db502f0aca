// Folders of this side held open, and everything made beneath one made
// through it: a folder renamed or swapped for a link while a copy runs
// cannot send a write anywhere else. Only the folder the user names is
// found by its path; below it no link is ever followed. Names are single
// components (UTF-8 on Windows), never paths.
#pragma once

#include "platform/host_files.h"
#include "platform/win32.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace platform {

class HostDir {
public:
  HostDir() = default;
  ~HostDir();
  HostDir(HostDir &&other) noexcept;
  HostDir &operator=(HostDir &&other) noexcept;
  HostDir(const HostDir &) = delete;
  HostDir &operator=(const HostDir &) = delete;

  bool isOpen() const;

  // The folder at path, links on the way to it followed: the user chose it.
  static std::error_code open(const std::string &path, HostDir &dir);

  // Facts about this folder, and about the entry `name` in it (a link is not
  // followed; std::errc::no_such_file_or_directory when nothing is there).
  std::error_code stat(HostEntry &entry) const;
  std::error_code statChild(const std::string &name, HostEntry &entry) const;

  // The folder `name` in this one; a link or anything else there is refused
  // (std::errc::not_a_directory or too_many_symbolic_link_levels).
  std::error_code openChild(const std::string &name, HostDir &child) const;
  // Makes the folder `name`, open to its owner only until its own mode is set.
  std::error_code makeChild(const std::string &name) const;

  // The file `name` here, new or cut to nothing, open for writing. A link
  // there is refused (std::errc::too_many_symbolic_link_levels), never
  // followed; the caller refuses what opens as no disk file (GetFileType).
  std::error_code createFile(const std::string &name, HANDLE &file) const;
  // A new, empty file under a short name of ours (unique in this folder),
  // open for writing; name gets that name.
  std::error_code createTemporary(HANDLE &file, std::string &name) const;
  // A new symbolic link holding target, under a short name of ours.
  std::error_code makeTemporaryLink(const std::string &target, std::string &name) const;
  // A new FIFO, open to its owner only, under a short name of ours
  // (Windows: never made, it has none; the error says so).
  std::error_code makeTemporaryFifo(std::string &name) const;
  // Mode (0777 of perm) and times of the FIFO `name` made here, set on a
  // descriptor of it opened without following a link, so that nothing put
  // in its place meanwhile is changed.
  std::error_code stampFifo(const std::string &name, std::uint16_t perm, std::uint32_t accessTime,
                            std::uint32_t modifyTime) const;
  // Renames `from` to `to` in this folder. Without replace nothing there is
  // replaced (std::errc::file_exists), however it came there; with replace a
  // file or link there is, never a folder.
  std::error_code place(const std::string &from, const std::string &to, bool replace) const;
  // Removes the file or link `name`.
  std::error_code remove(const std::string &name) const;
  // Sets the times of the entry `name` itself (a link, not its target).
  std::error_code setChildTimes(const std::string &name, std::uint32_t accessTime,
                                std::uint32_t modifyTime) const;
  // The folder's own mode (0777 of perm; Windows keeps none on folders) and
  // times, on its handle.
  std::error_code setPermissions(std::uint16_t perm) const;
  std::error_code setTimes(std::uint32_t accessTime, std::uint32_t modifyTime) const;

  // Removes the file `name` (at most 63 bytes) with only calls a signal
  // handler may make.
  void removeFromSignal(const char *name) const noexcept;

private:
#ifdef _WIN32
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  std::wstring m_path; // held open without delete sharing: it cannot be renamed
#else
  int m_fd = -1;
#endif
};

// Mode (0777 of perm; Windows: the read-only attribute from the owner's
// write bit) and times of a file open for writing, on its handle.
std::error_code setFilePermissions(HANDLE file, std::uint16_t perm);
std::error_code setFileTimes(HANDLE file, std::uint32_t accessTime, std::uint32_t modifyTime);

// Facts about the file path names, links followed: what a source read by its
// path really is.
std::error_code statFollowing(const std::string &path, HostEntry &entry);

// Whether a last error says a file grew past what the target takes.
bool isFileTooLarge(DWORD error);

// A write past the process's file size limit fails with an error rather
// than ending the process (POSIX's SIGXFSZ; nothing on Windows).
void keepFileSizeLimitAnError();

} // namespace platform
