// The "\\?\" form of the paths handed to Windows for writing: made absolute
// against the current folder, separators and dots resolved, UNC paths in
// their own namespace, and what cannot be converted left alone.
#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsLongPath, ConversionTable) {
  struct Case {
    const char *path;
    const char *current;
    const char *expected;
  };
  const Case cases[] = {
      // Drive paths.
      {R"(C:\a\b.txt)", R"(D:\elsewhere)", R"(\\?\C:\a\b.txt)"},
      {"C:/a/./b/../c.txt", "", R"(\\?\C:\a\c.txt)"},
      {R"(C:\a\\b\)", "", R"(\\?\C:\a\b)"},
      {R"(C:\)", "", R"(\\?\C:\)"},
      {R"(C:\..\..\x)", "", R"(\\?\C:\x)"},
      {R"(c:\Mixed\Case)", "", R"(\\?\c:\Mixed\Case)"},
      // UNC paths; ".." stops at the share.
      {R"(\\srv\share\dir\f)", R"(C:\work)", R"(\\?\UNC\srv\share\dir\f)"},
      {"//srv/share/../f", "", R"(\\?\UNC\srv\share\f)"},
      {R"(\\srv\share)", "", R"(\\?\UNC\srv\share)"},
      {R"(\\srv)", "", R"(\\srv)"},
      {R"(\\srv\)", "", R"(\\srv\)"},
      // Relative to the current folder.
      {R"(out\f.txt)", R"(C:\work)", R"(\\?\C:\work\out\f.txt)"},
      {"out/f.txt", "C:/work/", R"(\\?\C:\work\out\f.txt)"},
      {R"(..\f)", R"(C:\work\sub)", R"(\\?\C:\work\f)"},
      {R"(..\..\..\f)", R"(C:\work)", R"(\\?\C:\f)"},
      {R"(.\.\f)", R"(C:\work)", R"(\\?\C:\work\f)"},
      {"..", R"(C:\work\sub)", R"(\\?\C:\work)"},
      {R"(f)", R"(\\srv\share\x)", R"(\\?\UNC\srv\share\x\f)"},
      // Rooted: the current folder's drive or share.
      {R"(\top\f)", R"(D:\x\y)", R"(\\?\D:\top\f)"},
      {R"(\top)", R"(\\srv\share\x)", R"(\\?\UNC\srv\share\top)"},
      // Drive-relative: the current folder when it is on that drive, else
      // that drive's root.
      {"c:f", R"(C:\work)", R"(\\?\C:\work\f)"},
      {"D:f", R"(C:\work)", R"(\\?\D:\f)"},
      {"D:", R"(C:\work)", R"(\\?\D:\)"},
      // Left as they are.
      {R"(\\?\C:\x\..\y)", R"(C:\work)", R"(\\?\C:\x\..\y)"},
      {R"(\\.\PHYSICALDRIVE0)", R"(C:\work)", R"(\\.\PHYSICALDRIVE0)"},
      {"//?/C:/x", "", "//?/C:/x"},
      {"", R"(C:\work)", ""},
      {"f", "", "f"},
      {"f", "relative", "f"},
      {R"(\top)", "", R"(\top)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(platform::windowsLongPath(c.path, c.current), c.expected)
        << c.path << " in " << c.current;
}

// Past MAX_PATH is what the form is for: nothing is cut.
TEST(WindowsLongPath, LongPathsKeepEveryComponent) {
  std::string relative;
  std::string expected = R"(\\?\C:\work)";
  for (int i = 0; i < 30; ++i) {
    const std::string part = "folder" + std::to_string(i) + std::string(20, 'x');
    relative += part + "\\";
    expected += "\\" + part;
  }
  relative += "file.bin";
  expected += "\\file.bin";
  ASSERT_GT(expected.size(), 700u);
  EXPECT_EQ(platform::windowsLongPath(relative, R"(C:\work)"), expected);
}

} // namespace
