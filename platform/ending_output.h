// The one output file a copy is writing, removed if the program is ended
// meanwhile, so that no torn file stays under its final name. On POSIX the
// ending is SIGINT, SIGTERM or SIGHUP: the file is removed from the handler
// and the program then ends by the same signal. On Windows it is the session
// ending, which the window that hears of it hands over (removeEndingOutput).
// Removal always goes by the folder the file was made in, held open.
#pragma once

#include "platform/host_dir.h"
#include "platform/win32.h"

#include <string>

namespace platform {

// From here until setEndingOutput or clearEndingOutput an ending waits:
// between making a file and naming it here, it would leave the file.
void holdEnding();
// The file `name` in folder, open as *file, is removed if the program is
// ended; folder and file must outlive the call of clearEndingOutput.
void setEndingOutput(const HostDir &folder, const std::string &name, HANDLE *file);
// Nothing is removed any more; an ending that waited takes effect now.
void clearEndingOutput();
// The session is ending: the output (if any) is closed and removed, and
// *file becomes INVALID_HANDLE_VALUE. True when there was one.
bool removeEndingOutput();

} // namespace platform
