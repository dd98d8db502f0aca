/*
 * Wraps wxMessageBox under one caption, and std::exit, which skips destructors of the callers'
 * locals.
 */
#include "ui/prompts.h"

#include <cstdlib>

#include <wx/msgdlg.h>

namespace prompts {

std::function<void(int)> endProcess = [](int status) { std::exit(status); };

int messageBox(const wxString &text, long style, wxWindow *parent) {
  return wxMessageBox(text, "Tarnwick", style, parent);
}

} // namespace prompts
