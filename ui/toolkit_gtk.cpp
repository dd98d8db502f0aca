#include "ui/toolkit.h"

#include <wx/clntdata.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <dlfcn.h>

#include <algorithm>

#include "ui/file_list_ctrl.h"
#include "ui/icons.h"

namespace toolkit {

const char kPathSeparator = '/';

std::string fileSystemBytes(const wxString &path) {
  wxCharBuffer bytes = path.fn_str();
  return bytes.data() ? std::string(bytes.data()) : std::string();
}

namespace {

wxString shownForm(wxString text) {
  text.Replace("\r\n", "\n");
  return text;
}

} // namespace

wxString editText(const wxTextCtrl *edit) {
  const auto *set = dynamic_cast<const wxStringClientData *>(edit->GetClientObject());
  if (set != nullptr && shownForm(set->GetData()) == edit->GetValue())
    return set->GetData();
  return edit->GetValue();
}

void setEditText(wxTextCtrl *edit, const wxString &text) {
  edit->SetClientObject(new wxStringClientData(text));
  edit->ChangeValue(shownForm(text));
}

bool appendSystemMenuItem(wxTopLevelWindow *, const wxString &, int) { return false; }

// The generic list's header reports no double click of its own; it is the
// list's shorter child window, above the rows.
void watchHeaderDoubleClick(CFileListCtrl *list, std::function<void(int)> onColumn) {
  wxWindow *header = nullptr;
  for (wxWindow *child : list->GetChildren())
    if (header == nullptr || child->GetSize().y < header->GetSize().y)
      header = child;
  if (header == nullptr || list->GetChildren().size() < 2)
    return;
  header->Bind(wxEVT_LEFT_DCLICK, [list, onColumn](wxMouseEvent &event) {
    event.Skip();
    const int x = list->CalcUnscrolledPosition(wxPoint(event.GetX(), 0)).x;
    int right = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column) {
      right += list->GetColumnWidth(column);
      if (x < right) {
        onColumn(column);
        return;
      }
    }
  });
}

wxIconBundle programIcons() {
  wxIconBundle icons;
  icons.AddIcon(programIcon(32));
  icons.AddIcon(programIcon(16));
  return icons;
}

// GTK's own check, which the toolkit makes later too; the toolkit's library
// has loaded GTK, whose headers the build does not need for this one call.
bool openDisplay() {
  using InitCheck = int (*)(int *, char ***);
  auto initCheck = reinterpret_cast<InitCheck>(dlsym(RTLD_DEFAULT, "gtk_init_check"));
  return initCheck == nullptr || initCheck(nullptr, nullptr) != 0;
}

// GTK's own chain, in the container that holds the children's widgets. The
// calls come from the libraries the toolkit has loaded, as openDisplay's.
void setTabStops(wxWindow *parent, const std::vector<wxWindow *> &stops) {
  for (wxWindow *child : parent->GetChildren())
    if (std::find(stops.begin(), stops.end(), child) == stops.end())
      child->DisableFocusFromKeyboard();
  using GetParent = void *(*)(void *);
  using Append = void *(*)(void *, void *);
  using SetChain = void (*)(void *, void *);
  using Free = void (*)(void *);
  auto getParent = reinterpret_cast<GetParent>(dlsym(RTLD_DEFAULT, "gtk_widget_get_parent"));
  auto append = reinterpret_cast<Append>(dlsym(RTLD_DEFAULT, "g_list_append"));
  auto setChain = reinterpret_cast<SetChain>(dlsym(RTLD_DEFAULT, "gtk_container_set_focus_chain"));
  auto listFree = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_list_free"));
  if (stops.empty() || getParent == nullptr || append == nullptr || setChain == nullptr ||
      listFree == nullptr)
    return;
  void *container = getParent(stops.front()->GetHandle());
  void *chain = nullptr;
  for (wxWindow *stop : stops)
    if (getParent(stop->GetHandle()) == container)
      chain = append(chain, stop->GetHandle());
  if (container != nullptr && chain != nullptr)
    setChain(container, chain);
  listFree(chain);
}

void enterApartment() {}

void leaveApartment() {}

} // namespace toolkit
