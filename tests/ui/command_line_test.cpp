/*
 * Runs argument lists through parseCommandLine and checks its verdict, the drive mappings it fills
 * in and that a refusal leaves an error text, then searches kUsage for the words of the platform
 * the test is compiled on and for the absence of the other platform's.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

TEST(CommandLine, DriveMappingsAndErrors) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::pair<int, std::string>> drives;
  };
  // The first equals sign of the value ends the drive number and later ones belong to the path, so
  // "1=a=b" maps drive 1 to "a=b". Number 3 is accepted, 7 is refused.
  const Case cases[] = {
      {{}, true, {}},
      {{"--drive", "0=disk.img"}, true, {{0, "disk.img"}}},
      {{"--drive=3=/dev/sdb", "--drive", "1=a=b"}, true, {{3, "/dev/sdb"}, {1, "a=b"}}},
      {{"--drive"}, false, {}},
      {{"--drive", "disk.img"}, false, {}},
      {{"--drive", "7=x"}, false, {}},
      {{"disk.img"}, false, {}},
  };
  for (const Case &c : cases) {
    CommandLine line;
    std::string error;
    EXPECT_EQ(parseCommandLine(c.args, line, error), c.ok) << error;
    if (c.ok)
      EXPECT_EQ(line.drives, c.drives);
    else
      EXPECT_FALSE(error.empty());
  }
  CommandLine line;
  std::string error;
  EXPECT_TRUE(parseCommandLine({"--help"}, line, error));
  EXPECT_TRUE(line.help);
}

// The usage text speaks of the automation of the system it runs on.
TEST(CommandLine, UsageNamesThisSystemsAutomation) {
  const std::string usage = kUsage;
#ifdef _WIN32
  EXPECT_NE(usage.find("COM"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("session bus"), std::string::npos) << usage;
#else
  EXPECT_NE(usage.find("session bus"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("COM"), std::string::npos) << usage;
#endif
  EXPECT_NE(usage.find("-Automation"), std::string::npos);
  EXPECT_NE(usage.find("-Embedding"), std::string::npos);
}
