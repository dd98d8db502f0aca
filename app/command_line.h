// tarnwick [--drive N=PATH]...
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CommandLine {
  std::vector<std::pair<int, std::string>> drives;
  bool help = false;
};

extern const char *const kUsage;

// False with a message in error when the arguments are not of that form.
bool parseCommandLine(const std::vector<std::string> &args, CommandLine &line, std::string &error);
