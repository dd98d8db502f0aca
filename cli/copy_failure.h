// A failed copy of a file's data, said in words.
#pragma once

#include <string>

namespace cli {

// What the reader's copy code means ("its extents do not match its size"),
// with the system's text where a call failed rather than a check; reads the
// thread's last error, so call it right after the copy.
std::string copyFailureText(int code);

} // namespace cli
