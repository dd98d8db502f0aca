// The program's icon and the pictures of the tree and the list.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/imaglist.h>

#include <memory>

// The program icon at 32 or 16 pixels, from the pictures built in.
wxIcon programIcon(int size);

// 0 closed folder, 1 open folder, 2 executable file, 3 other file; 15 x 13,
// cut from the top-left of 16 x 14 pictures.
std::unique_ptr<wxImageList> makeImageList();
