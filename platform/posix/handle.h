// POSIX implementation only: the object behind a file HANDLE.
#pragma once

#include "platform/gathered_write.h"
#include "platform/served_files.h"
#include "platform/win32.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::posix {

// An open file, drive or partition window. Every access goes through pread
// and pwrite at base + position, so a window never reaches outside itself.
struct FileObject {
  int fd = -1;
  std::uint64_t base = 0;
  bool whole = true; // false: a window of `length` bytes at `base`
  std::uint64_t length = 0;
  bool readable = false;
  bool writable = false;
  // Written with write() at the descriptor's own offset (a pipe, a terminal,
  // a shell's redirection that others share): it has no position of ours.
  bool stream = false;
  std::uint64_t position = 0; // relative to base
  // Set: the bytes come from the server (a container), not from fd.
  std::shared_ptr<ServedBytes> served;
  std::mutex lock; // I/O on one handle is serialised, as on a synchronous handle

  FileObject() = default;
  FileObject(const FileObject &) = delete;
  FileObject &operator=(const FileObject &) = delete;
  ~FileObject();
};

// Wraps an open descriptor; refuses directories (EISDIR), which no caller
// can read or write as a file. Null with errno set (the descriptor closed).
std::unique_ptr<FileObject> wrapDescriptor(int fd, int accessFlags);

// The server's bytes for a path opened for reading: true when it took the
// path, with file set or null with errno set; false for an ordinary file.
bool openServed(const std::string &path, std::unique_ptr<FileObject> &file);

// Registers the object and returns its handle.
HANDLE adoptFile(std::unique_ptr<FileObject> file);
// The object of a live handle, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<FileObject> findFile(HANDLE handle);
// Unregisters the handle; false (ERROR_INVALID_HANDLE set) when it is not live.
bool releaseFile(HANDLE handle);
// Handles registered and not yet released.
long openFileCount();
// Loads of the module not yet freed.
long loadedModuleCount();

// Size of the file, or of the window; false with errno set.
bool sizeOf(const FileObject &file, std::uint64_t &size);
// Reads up to `count` bytes at `offset` (relative to base) until done, end of
// file or end of window; -1 with errno set on an error.
std::int64_t readAt(const FileObject &file, void *buffer, std::uint64_t count,
                    std::uint64_t offset);

// Writes the spans in order, at base + position (which follows) or, for a
// stream, with write(); `written` gets the bytes that went out. False with
// errno set when not all did.
bool writeSpans(FileObject &file, const WriteSpan *spans, std::size_t count, std::size_t &written);

} // namespace platform::posix
