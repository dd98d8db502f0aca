/*
 * Turns stored entry names into text to show, to copy under and to print raw; hostName repeats the
 * "~N" of nameSuffix, which assignDisplayNames sets for a whole directory at once.
 */
#include "volume/names.h"

#include "qnx4/names.h"

#include <cstdio>

namespace volume {

bool isDotName(std::string_view name) { return name == "." || name == ".."; }

const char *unshowableReason(const Entry &entry) {
  if (!isDotName(entry.storedName) && entry.storedName.find('/') == std::string::npos)
    return nullptr;
  return qnx4::unusableHostName(entry.storedName);
}

void assignDisplayNames(std::vector<Entry> &entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const Entry &entry : entries)
    texts.push_back(qnx4::displayText(entry.storedName));
  const std::vector<std::uint32_t> suffixes = qnx4::uniqueSuffixes(texts);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].nameSuffix = suffixes[i];
    entries[i].displayName = std::move(texts[i]);
    // Suffixes below 2 add nothing; a name given suffix 2 becomes "name~2".
    if (suffixes[i] >= 2)
      entries[i].displayName += "~" + std::to_string(suffixes[i]);
  }
}

std::string hostName(const Entry &entry) {
  std::string name = qnx4::decodeName(entry.storedName);
  if (entry.nameSuffix >= 2)
    name += "~" + std::to_string(entry.nameSuffix);
  return name;
}

std::string rawName(std::string_view stored) {
  std::string out;
  for (char c : stored) {
    // Where char is signed, byte 0xE9 would otherwise reach snprintf as a negative int and print
    // as FFFFFFE9.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '\\' || c == '/') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string childPath(const std::string &dirPath, const std::string &name) {
  // The root already ends in "/": a child "a" of it is "/a", not "//a".
  return dirPath == "/" ? "/" + std::string(name) : dirPath + "/" + name;
}

} // namespace volume
