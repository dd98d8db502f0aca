// Windows implementation only: the session's end reaches the window's
// thread, the one that copies, so the output is kept by plain members;
// removeEndingOutput closes it and removes it from the folder held open.
#include "platform/ending_output.h"

namespace platform {

namespace {

const HostDir *g_folder = nullptr;
HANDLE *g_file = nullptr;
std::string g_name;

} // namespace

void holdEnding() {}

void setEndingOutput(const HostDir &folder, const std::string &name, HANDLE *file) {
  g_folder = &folder;
  g_file = file;
  g_name = name;
}

void clearEndingOutput() {
  g_folder = nullptr;
  g_file = nullptr;
  g_name.clear();
}

bool removeEndingOutput() {
  if (g_folder == nullptr)
    return false;
  if (*g_file != INVALID_HANDLE_VALUE) {
    // Opened without delete sharing: it goes only once closed.
    CloseHandle(*g_file);
    *g_file = INVALID_HANDLE_VALUE;
  }
  (void)g_folder->remove(g_name);
  clearEndingOutput();
  return true;
}

} // namespace platform
