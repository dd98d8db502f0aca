// Debian's sfdisk as the peer that writes partition tables into image
// files and says what it reads in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sfdisk {

struct Entry {
  int number = 0; // the partition's number in its node name: slot + 1
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::string type; // hex digits of a DOS type, or a GPT type GUID
};

struct Listing {
  std::string label; // "dos" or "gpt"
  std::vector<Entry> partitions;
};

// False where it cannot run: on Windows, where the tests run under Wine.
bool available();

// Makes image a file of that many sectors (a sparse one) and writes the
// table of the sfdisk script into it; false with sfdisk's words in error.
bool writeTable(const std::string &image, std::uint64_t sectors, const std::string &script,
                std::string &error);

// What sfdisk --json says of image.
bool list(const std::string &image, Listing &listing, std::string &error);

} // namespace sfdisk
