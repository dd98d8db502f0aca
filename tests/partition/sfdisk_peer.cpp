/*
 * Drives the sfdisk program through a shell, both to lay partition tables into image files and to
 * read them back. Writing sizes the image, saves the script beside it and feeds that to sfdisk's
 * standard input; listing asks for JSON and picks the label and partitions out with regular
 * expressions. Both go through one helper that merges stderr into the captured output, so sfdisk's
 * own words end up in the caller's error string. On Windows the same functions simply refuse.
 */
#include "sfdisk_peer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace sfdisk {

#ifdef _WIN32

bool available() { return false; }
bool writeTable(const std::string &, std::uint64_t, const std::string &, std::string &error) {
  error = "sfdisk does not run here";
  return false;
}
bool list(const std::string &, Listing &, std::string &error) {
  error = "sfdisk does not run here";
  return false;
}

#else

namespace {

std::string quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line; its output and stderr in output, true on
// exit status 0.
bool run(const std::string &command, std::string &output) {
  output.clear();
  FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return false;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  // pclose gives the shell's wait status, so a nonzero exit and a death by signal both count as
  // failure.
  return ::pclose(pipe) == 0;
}

} // namespace

bool available() { return true; }

bool writeTable(const std::string &image, std::uint64_t sectors, const std::string &script,
                std::string &error) {
  // resize_file needs an existing file, and truncating first makes the grown bytes read as zeros,
  // so no older table survives.
  std::ofstream(image, std::ios::binary | std::ios::trunc).close();
  std::error_code code;
  std::filesystem::resize_file(image, sectors * 512, code);
  if (code) {
    error = "cannot size " + image + ": " + code.message();
    return false;
  }
  const std::string scriptPath = image + ".sfdisk";
  std::ofstream(scriptPath) << script;
  std::string output;
  // Telling the kernel of a new table, pointless for a file, costs a
  // quarter second a run.
  const bool ok = run(quoted(SFDISK_PROGRAM) + " -q --no-reread --no-tell-kernel " + quoted(image) +
                          " < " + quoted(scriptPath),
                      output);
  std::filesystem::remove(scriptPath, code);
  if (!ok)
    error = "sfdisk failed: " + output;
  return ok;
}

bool list(const std::string &image, Listing &listing, std::string &error) {
  std::string output;
  if (!run(quoted(SFDISK_PROGRAM) + " --json " + quoted(image), output)) {
    error = "sfdisk --json failed: " + output;
    return false;
  }
  listing = {};
  std::smatch match;
  if (std::regex_search(output, match, std::regex(R"re("label":\s*"([a-z]+)")re")))
    listing.label = match[1];
  // Each partition's object starts with these four members in this order.
  const std::regex entry(
      R"re("node":\s*"[^"]*?(\d+)",\s*"start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"([^"]+)")re");
  // The lazy prefix leaves the whole trailing number to the first group: a node ending in img10
  // gives 10, not 0.
  for (std::sregex_iterator it(output.begin(), output.end(), entry), end; it != end; ++it)
    listing.partitions.push_back(
        {std::stoi((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), (*it)[4]});
  if (listing.label.empty()) {
    error = "no label in: " + output;
    return false;
  }
  return true;
}

#endif

} // namespace sfdisk
