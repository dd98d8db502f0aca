#include "ui/icons.h"

#include "res/bitmaps/file_exec.xpm"
#include "res/bitmaps/file_other.xpm"
#include "res/bitmaps/folder_closed.xpm"
#include "res/bitmaps/folder_open.xpm"
#include "res/icons/kelvo16.xpm"
#include "res/icons/kelvo32.xpm"

wxIcon programIcon(int size) { return wxIcon(size <= 16 ? kelvo16_xpm : kelvo32_xpm); }

std::unique_ptr<wxImageList> makeImageList() {
  auto list = std::make_unique<wxImageList>(15, 13, true, 4);
  // White makes the closed folder's background transparent; 0x10 (red 16)
  // matches no pixel, so the others keep their white background.
  const wxColour noPixel(16, 0, 0);
  struct Picture {
    const char *const *xpm;
    wxColour mask;
  };
  const Picture pictures[] = {
      {folder_closed_xpm, *wxWHITE},
      {folder_open_xpm, noPixel},
      {file_exec_xpm, noPixel},
      {file_other_xpm, noPixel},
  };
  for (const Picture &picture : pictures) {
    wxBitmap bitmap(picture.xpm);
    list->Add(bitmap.GetSubBitmap(wxRect(0, 0, 15, 13)), picture.mask);
  }
  return list;
}
