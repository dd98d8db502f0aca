/*
 * Turns the argument list into a CommandLine and stops with a message at the first argument it
 * cannot accept. A server flag is recognised in first place only; help requests and drive mappings
 * may stand anywhere. The text of a mapping is split by platform::parseDriveOption, and its drive
 * number is checked here.
 */
#include "app/command_line.h"

#include <cctype>
#include <cstring>

#include "platform/devices.h"

#ifdef _WIN32
const char *const kUsage = "usage: tarnwick [-Automation | -Embedding] [--drive N=PATH]...\n"
                           "  -Automation     how COM starts it as the local server of a client\n"
                           "                  (-Embedding, /Automation and /Embedding alike)\n"
                           "  --drive N=PATH  physical drive N (0-3) is the device or whole-disk\n"
                           "                  image PATH; drives not named are absent\n";
#else
const char *const kUsage = "usage: tarnwick [-Automation | -Embedding] [--drive N=PATH]...\n"
                           "  -Automation     how the session bus starts it for a client (the\n"
                           "                  activation file); -Embedding is taken alike\n"
                           "  --drive N=PATH  physical drive N (0-3) is the device or whole-disk\n"
                           "                  image PATH; drives not named are absent\n";
#endif

bool isServerFlag(const std::string &text, const char *word) {
  const size_t length = std::strlen(word);
  // The leading sign makes a match at least one character longer than word, which also keeps
  // text[i + 1] in range below.
  if (text.size() <= length || (text[0] != '/' && text[0] != '-'))
    return false;
  // The casts matter because tolower is undefined for negative char values.
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i + 1])) !=
        std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

bool parseCommandLine(const std::vector<std::string> &args, CommandLine &line, std::string &error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    std::string value;
    // Only the first argument, as the framework looks only there.
    if (i == 0 && (isServerFlag(arg, "Embedding") || isServerFlag(arg, "Automation"))) {
      line.serverFlag = arg;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after a help request, so a bad argument later still makes the call fail.
      line.help = true;
      continue;
    }
    if (arg == "--drive") {
      if (i + 1 == args.size()) {
        error = "--drive needs a value N=PATH";
        return false;
      }
      // Moves i on to the value, so that the loop does not read it again as an argument.
      value = args[++i];
    } else if (arg.rfind("--drive=", 0) == 0) {
      // The prefix "--drive=" has 8 characters: "--drive=1=disk.img" leaves "1=disk.img".
      value = arg.substr(8);
    } else {
      error = "unknown argument: " + arg;
      return false;
    }
    int drive = -1;
    std::string path;
    if (!platform::parseDriveOption(value, drive, path) || drive < 0 || drive > 3) {
      error = "not a drive mapping N=PATH with N 0-3: " + value;
      return false;
    }
    // Mappings keep the order given, and a drive named twice appears twice.
    line.drives.emplace_back(drive, path);
  }
  return true;
}
