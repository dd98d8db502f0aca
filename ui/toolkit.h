// What the toolkit (or the OS under it) forces to differ between the builds,
// each a small function with one definition per toolkit: toolkit_gtk.cpp for
// wxGTK, toolkit_msw.cpp for wxMSW. Everything else in ui/ is shared.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/iconbndl.h>
#include <wx/string.h>

class CFileListCtrl;
class wxTextCtrl;
class wxTopLevelWindow;
class wxWindow;

namespace toolkit {

// The separator of the host's paths: "/" on POSIX, "\" on Windows.
extern const char kPathSeparator;

// A path as the bytes the file API takes: the file-name encoding on POSIX,
// UTF-8 on Windows (the platform layer opens it with CreateFileW).
std::string fileSystemBytes(const wxString &path);

// The text of a multi-line edit control with its line breaks as written:
// wxMSW hands back "\n" for the native control's "\r\n".
wxString editText(const wxTextCtrl *edit);
// Shows text in a multi-line edit control, whose line breaks are "\r\n":
// GTK draws the "\r" as a line break of its own, so it is shown without
// them there, and editText still gives the text back as it was set.
void setEditText(wxTextCtrl *edit, const wxString &text);

// Appends a separator and the item (text, id) to the window's system menu;
// its choice arrives as a menu command with that id. False when the window
// has no system menu of its own (GTK: that menu is the window manager's).
bool appendSystemMenuItem(wxTopLevelWindow *window, const wxString &text, int id);

// Calls onColumn with the column index of every double click on the list's
// column header (the native header's notification on Windows, the generic
// list's header window on GTK).
void watchHeaderDoubleClick(CFileListCtrl *list, std::function<void(int)> onColumn);

// The program icon at 32 and 16 pixels: on Windows the icon resource
// IDR_MAINFRAME (128) of the program itself.
wxIconBundle programIcons();

// Makes stops, children of parent, its only tab stops, in that order; the
// other children take the focus by a click alone. GTK moves the focus by its
// own chain of the native widgets as well, and Windows' dialog navigation
// by the native tab-stop style: both are set too.
void setTabStops(wxWindow *parent, const std::vector<wxWindow *> &stops);

// Connects to the display before the toolkit starts; false when there is
// none (DISPLAY unset, say). Always true on Windows.
bool openDisplay();

// The dialog thread's COM apartment (single-threaded), entered at the
// dialog's start and left by its exit sequence; nothing where there is no COM.
void enterApartment();
void leaveApartment();

} // namespace toolkit
