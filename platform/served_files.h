// Files whose bytes a library of the programs serves in place of the
// file's own: a disk image container (an EWF set, a virtual disk) read
// through the handle calls as the raw disk it holds. The platform layer
// knows no container; the programs install the server at start.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class ServedBytes {
public:
  virtual ~ServedBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Up to length bytes at offset, fewer only at the end: the count read,
  // or -1 with error set to a last-error code.
  virtual std::int64_t read(std::uint64_t offset, void *buffer, std::size_t length,
                            DWORD &error) = 0;
};

// What the server makes of a path: its bytes, or the error that stops the
// open; neither when the path is an ordinary file, read as it is.
struct Served {
  std::unique_ptr<ServedBytes> bytes;
  DWORD error = ERROR_SUCCESS;
};
using FileServer = std::function<Served(const std::string &path)>;

// Asked on every open of a file (a --drive file too) for reading only.
// An empty function takes the server away.
void installFileServer(FileServer server);
// The installed server's answer for path; neither part set when none is
// installed.
Served serveFile(const std::string &path);

// A last-error code whose text (FormatMessageA) is text, such as "segment
// 'case.E02' is cut short". Codes are reused after a few hundred others.
DWORD errorWithText(const std::string &text);
// The text of such a code; false for any other code.
bool servedErrorText(DWORD code, std::string &text);

} // namespace platform
