// Positions of a dialog template, in dialog units, turned into pixels by the
// dialog's own font.
#pragma once

#include <wx/window.h>

struct DluRect {
  int x, y, width, height;
};

inline wxPoint dluPos(wxWindow *dialog, const DluRect &r) {
  return dialog->ConvertDialogToPixels(wxPoint(r.x, r.y));
}

inline wxSize dluSize(wxWindow *dialog, const DluRect &r) {
  return dialog->ConvertDialogToPixels(wxSize(r.width, r.height));
}
