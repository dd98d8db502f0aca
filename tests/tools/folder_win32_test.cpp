// Folders read into plans on Windows: modes made from the attributes, times
// and hard links through the Windows API, names through the wide one.
#ifdef _WIN32
#include "platform/host_files.h"
#include "platform/win32.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using buildertest::Image;

TEST(FolderOnWindows, ModesTimesAndHardLinksComeFromTheWindowsApi) {
  testsupport::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "usr" / "bin");
  std::ofstream(src / "notes.txt", std::ios::binary) << "notes";
  std::ofstream(src / "usr" / "bin" / "tool.exe", std::ios::binary) << "MZ";
  std::ofstream(src / "frozen", std::ios::binary) << "ro";
  fs::create_hard_link(src / "notes.txt", src / "usr" / "notes.link");
  // A name outside the ANSI code page, made through the wide API.
  std::ofstream(src / fs::path(u8"caf\u00e9.txt"), std::ios::binary) << "e";
  ASSERT_FALSE(platform::setHostTimes((src / "notes.txt").string(), 1000000000, 1000000000));
  SetFileAttributesW((src / "frozen").c_str(), FILE_ATTRIBUTE_READONLY);

  qnx4img::ImagePlan plan;
  std::string error;
  ASSERT_TRUE(qnx4img::planFromDirectory(src.string(), plan, &error)) << error;
  std::vector<std::uint8_t> bytes = testsupport::buildImage(plan);
  Image img(bytes);
  EXPECT_EQ(img.find("usr").inode.mode, qnx4::kModeDirectory | 0755);
  EXPECT_EQ(img.find("notes.txt").inode.mode, qnx4::kModeRegular | 0644);
  EXPECT_EQ(img.find("notes.txt").inode.modifyTime, 1000000000u);
  EXPECT_EQ(img.find("usr/bin/tool.exe").inode.mode, qnx4::kModeRegular | 0755);
  EXPECT_EQ(img.find("frozen").inode.mode, qnx4::kModeRegular | 0444);
  EXPECT_EQ(img.find("usr/notes.link").inode.linkCount, 2);
  EXPECT_EQ(img.data(img.find("usr/notes.link").inode), "notes");
  EXPECT_EQ(img.data(img.find("caf\xc3\xa9.txt").inode), "e");
  SetFileAttributesW((src / "frozen").c_str(), FILE_ATTRIBUTE_NORMAL);
}

} // namespace
#endif
