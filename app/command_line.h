// tarnwick [-Automation | -Embedding] [--drive N=PATH]...
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CommandLine {
  std::vector<std::pair<int, std::string>> drives;
  bool help = false;
  // The first argument when it is the automation server's flag.
  std::string serverFlag;
};

extern const char *const kUsage;

// True when text starts with "/" or "-" and then word, in any case: the
// framework's reading of "/Automation", "-Embedding" and the like.
bool isServerFlag(const std::string &text, const char *word);

// False with a message in error when the arguments are not of that form.
bool parseCommandLine(const std::vector<std::string> &args, CommandLine &line, std::string &error);
