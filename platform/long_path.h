// The form of a Windows path that reaches the file system past MAX_PATH (260
// characters): "\\?\" before an absolute path. Windows does nothing more to
// such a path, so it is made absolute here, with "\" for "/" and "." and ".."
// resolved. Plain text on every platform; the current folder is given.
#pragma once

#include <string>

namespace platform {

// "C:\a\..\b" -> "\\?\C:\b"; "\\server\share\x" -> "\\?\UNC\server\share\x";
// a relative path or "\x" against currentFolder (itself a drive or UNC path);
// "D:x" on another drive than currentFolder's, whose own current folder is
// not known, from that drive's root. A path already in a device namespace
// ("\\?\", "\\.\"), an empty one, one that names no share, and a relative
// one without an absolute currentFolder come back as they are.
std::string windowsLongPath(const std::string &path, const std::string &currentFolder);

} // namespace platform
