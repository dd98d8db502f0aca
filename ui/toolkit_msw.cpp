/*
 * Supplies the Windows side of the toolkit: system menu items, tab stops, icons from the program's
 * resources and COM set-up for a thread. watchHeaderDoubleClick stores a callback in the list, and
 * the list's MSWOnNotify calls it when the header reports a double click. Calls of enterApartment
 * and leaveApartment belong in pairs on one thread.
 */
#include "ui/toolkit.h"

#include <algorithm>

#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/textfile.h>
#include <wx/toplevel.h>

#include <wx/msw/wrapcctl.h>
#include <wx/msw/wrapwin.h>

#include <objbase.h>

#include "ui/file_list_ctrl.h"

namespace toolkit {

const char kPathSeparator = '\\';

std::string fileSystemBytes(const wxString &path) { return path.utf8_string(); }

wxString editText(const wxTextCtrl *edit) {
  // Line ends come out as CR LF, whatever mix the control held.
  return wxTextFile::Translate(edit->GetValue(), wxTextFileType_Dos);
}

// ChangeValue, unlike SetValue, sends no text event, so handlers do not take this for the user's
// typing.
void setEditText(wxTextCtrl *edit, const wxString &text) { edit->ChangeValue(text); }

bool appendSystemMenuItem(wxTopLevelWindow *window, const wxString &text, int id) {
  wxMenu *menu = window->MSWGetSystemMenu();
  if (menu == nullptr)
    return false;
  menu->AppendSeparator();
  menu->Append(id, text);
  return true;
}

void watchHeaderDoubleClick(CFileListCtrl *list, std::function<void(int)> onColumn) {
  list->m_onHeaderDoubleClick = std::move(onColumn);
}

wxIconBundle programIcons() {
  wxIconBundle icons;
  icons.AddIcon(wxIcon("#128", wxBITMAP_TYPE_ICO_RESOURCE, 32, 32));
  icons.AddIcon(wxIcon("#128", wxBITMAP_TYPE_ICO_RESOURCE, 16, 16));
  return icons;
}

bool openDisplay() { return true; }

void setTabStops(wxWindow *parent, const std::vector<wxWindow *> &stops) {
  for (wxWindow *child : parent->GetChildren()) {
    if (std::find(stops.begin(), stops.end(), child) != stops.end())
      continue;
    // Tab works in two ways and both are switched off: wxWidgets' own navigation here, the native
    // one by clearing WS_TABSTOP below. Deeper descendants are not visited.
    child->DisableFocusFromKeyboard();
    const HWND handle = static_cast<HWND>(child->GetHandle());
    ::SetWindowLongW(handle, GWL_STYLE, ::GetWindowLongW(handle, GWL_STYLE) & ~WS_TABSTOP);
  }
}

void enterApartment() {
  // The result is not looked at: the start-up has initialised COM already.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void leaveApartment() { CoUninitialize(); }

} // namespace toolkit

// The header sends its double click to the list, its parent, as a
// notification; the toolkit makes no event of it.
bool CFileListCtrl::MSWOnNotify(int idCtrl, WXLPARAM lParam, WXLPARAM *result) {
  const auto *header = reinterpret_cast<const NMHEADER *>(lParam);
  // A header may send the wide or the ANSI code, so both are taken.
  if (header->hdr.hwndFrom == ListView_GetHeader(static_cast<HWND>(GetHWND())) &&
      (header->hdr.code == HDN_ITEMDBLCLICKW || header->hdr.code == HDN_ITEMDBLCLICKA)) {
    if (m_onHeaderDoubleClick)
      m_onHeaderDoubleClick(header->iItem);
    *result = 0;
    return true;
  }
  return wxListCtrl::MSWOnNotify(idCtrl, lParam, result);
}
