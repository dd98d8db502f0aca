// The one seam between the dialogs and what tests cannot answer through the
// toolkit's modal-dialog hooks: ending the process.
#pragma once

#include <functional>

#include <wx/string.h>

class wxWindow;

namespace prompts {

// Ends the process with the given status (std::exit); tests put a recorder
// here, since the exit sequence would otherwise end the test run.
extern std::function<void(int)> endProcess;

// A modal message box with the program's caption; style is a combination of
// wxOK, wxCANCEL, wxYES_NO and icon flags. Returns wxOK, wxCANCEL, wxYES or
// wxNO.
int messageBox(const wxString &text, long style = wxOK, wxWindow *parent = nullptr);

} // namespace prompts
