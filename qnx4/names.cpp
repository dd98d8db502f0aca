/*
 * Turns the stored bytes of directory entries into text to show and names for the host.
 * assignDisplayNames takes a whole sibling list: displayText makes each name printable, and if two
 * then look alike, uniqueSuffixes numbers the later ones. hostName uses the suffix stored there,
 * so it has to run afterwards; it keeps the control characters that displayText replaces.
 */
#include "qnx4/names.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qnx4 {
namespace {

// Length of the UTF-8 sequence at bytes[at], or 0 when none starts there.
std::size_t sequenceLength(std::string_view bytes, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  if (b0 < 0x80)
    return 1;
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() - at < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[at + i]);
    if ((b & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the last code point. C0 AF, for example,
  // decodes to 0x2F, below the 0x80 where two-byte forms begin.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return length;
}

bool isControl(std::string_view text, std::size_t at, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (length == 1)
    return b0 < 0x20 || b0 == 0x7F;
  // U+0080..U+009F, the C1 controls.
  return length == 2 && b0 == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

bool isDotName(std::string_view name) { return name == "." || name == ".."; }

// Whether two of the chain's count nodes show the same displayName. A table
// of node pointers, so that the usual directory, where no two do, allocates
// nothing per name.
bool hasRepeatedText(const DirNode *head, std::size_t count) {
  // A power of two, so that the mask can wrap the probe, and at least twice count, so that a probe
  // always meets an empty slot. 20 names get 64 slots.
  std::size_t size = 16;
  while (size < 2 * count)
    size *= 2;
  std::vector<const DirNode *> table(size, nullptr);
  const std::hash<std::string_view> hash;
  for (const DirNode *n = head; n != nullptr; n = n->next) {
    const std::string_view text = n->displayName;
    std::size_t at = hash(text) & (size - 1);
    for (; table[at] != nullptr; at = (at + 1) & (size - 1))
      if (table[at]->displayName == text)
        return true;
    table[at] = n;
  }
  return false;
}

// Suffixes start at 2, since the first holder of a text keeps it plain; 0 leaves the text as it
// is.
std::string withSuffix(std::string text, std::uint32_t suffix) {
  if (suffix >= 2)
    text += "~" + std::to_string(suffix);
  return text;
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequenceLength(bytes, at);
    if (length == 0)
      return false;
    at += length;
  }
  return true;
}

std::string decodeName(std::string_view stored) {
  if (isValidUtf8(stored))
    return std::string(stored);
  // One bad byte makes the whole name Latin-1, including any parts that would pass as UTF-8. Each
  // high byte becomes two: E9 turns into C3 A9.
  std::string text;
  text.reserve(stored.size() * 2);
  for (char c : stored) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

std::string displayText(std::string_view stored) {
  // Most names are printable ASCII, which shows as it is stored.
  if (std::all_of(stored.begin(), stored.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7F;
      }))
    return std::string(stored);
  const std::string text = decodeName(stored);
  std::string shown;
  shown.reserve(text.size());
  // decodeName has made text valid UTF-8, so length is at least 1 here and the loop moves on.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text, at);
    if (isControl(text, at, length))
      shown += '?';
    else
      shown.append(text, at, length);
    at += length;
  }
  return shown;
}

std::vector<std::uint32_t> uniqueSuffixes(const std::vector<std::string> &texts) {
  std::vector<std::uint32_t> suffixes(texts.size(), 0);
  // Every name as it would show, so that a suffix never takes one of them.
  const std::unordered_set<std::string> taken(texts.begin(), texts.end());
  if (taken.size() == texts.size())
    return suffixes;
  std::unordered_set<std::string> given;
  std::unordered_map<std::string, std::uint32_t> nextSuffix;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string &text = texts[i];
    // Dot entries are never numbered, however often they occur. For other names the insert
    // succeeds at the first occurrence, which stays plain.
    if (isDotName(text) || given.insert(text).second)
      continue;
    // Kept per text, so a further repeat goes on from the last number instead of trying again from
    // 2.
    std::uint32_t &suffix = nextSuffix.try_emplace(text, 2).first->second;
    // For "a", "a", "a~2" the second "a" finds "a~2" taken and becomes "a~3"; the real "a~2" stays
    // as it is.
    while (taken.count(withSuffix(text, suffix)) != 0 || given.count(withSuffix(text, suffix)) != 0)
      ++suffix;
    suffixes[i] = suffix++;
    given.insert(withSuffix(text, suffixes[i]));
  }
  return suffixes;
}

void assignDisplayNames(DirNode *head) {
  std::size_t count = 0;
  for (DirNode *n = head; n != nullptr; n = n->next, ++count) {
    n->displayName = displayText(n->storedName);
    n->nameSuffix = 0;
  }
  // Names that differ as stored can meet here, as when different control characters both became
  // "?".
  if (!hasRepeatedText(head, count))
    return;
  std::vector<std::string> texts;
  for (const DirNode *n = head; n != nullptr; n = n->next)
    texts.push_back(n->displayName);
  const std::vector<std::uint32_t> suffixes = uniqueSuffixes(texts);
  std::size_t i = 0;
  for (DirNode *n = head; n != nullptr; n = n->next, ++i) {
    n->nameSuffix = suffixes[i];
    n->displayName = withSuffix(std::move(texts[i]), suffixes[i]);
  }
}

std::string hostName(const DirNode &node) {
  return withSuffix(decodeName(node.storedName), node.nameSuffix);
}

// Returns the reason for refusing the name, or null when none of these tests objects. Both
// separators are refused, as either could make one name into a path.
const char *unusableHostName(std::string_view name) {
  if (name.empty())
    return "the name is empty";
  if (isDotName(name))
    return "the name is a dot entry";
  if (name.find('/') != std::string_view::npos)
    return "the name holds a \"/\"";
  if (name.find('\\') != std::string_view::npos)
    return "the name holds a \"\\\"";
  return nullptr;
}

} // namespace qnx4
