// Walks a whole image the way a user would: the root, every directory down
// the tree, and a copy of every regular file (the dialog's copyFile, then the
// command line's extractFile; the summary counts copyFile's results). Shared by the fuzz targets
// and the regression tests that replay what they found.
#pragma once

#include "platform/win32.h"

#include <cstddef>

namespace imagewalk {

// Bounds of one walk. A damaged image can name a directory from inside
// itself, so the walk stops at a depth and never loads a directory twice.
struct Limits {
  int maxDepth = 16;
  std::size_t maxDirectories = 512;
  std::size_t maxFiles = 256;
};

struct Summary {
  int openResult = 0;
  int rootResult = 0;
  bool rootLoaded = false;
  std::size_t directoriesLoaded = 0;
  std::size_t nodes = 0;
  std::size_t filesCopied = 0;
  std::size_t copyFailures = 0;
};

// An output that takes every copy and keeps nothing (opened once).
HANDLE discardOutput();

// Opens imagePath as a partition image and walks it; copies go to out.
Summary walkImage(const char *imagePath, HANDLE out, const Limits &limits = {});

} // namespace imagewalk
