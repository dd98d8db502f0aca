/*
 * Rewrites a path by text work alone, asking the system nothing. The path is first made absolute
 * against the given folder, then split into a root (drive or share) and the rest. Only the rest
 * has its dots resolved, so ".." cannot climb out of the root. Input that gets no root goes back
 * with its own slashes.
 */
#include "platform/long_path.h"

#include <cctype>
#include <vector>

namespace platform {

namespace {

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool isDriveAbsolute(const std::string &p) {
  return p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && p[2] == '\\';
}

bool isUnc(const std::string &p) { return p.size() >= 2 && p[0] == '\\' && p[1] == '\\'; }

// The components of rest ("\"-separated), with "." and ".." resolved; ".."
// at the root stays there, as Windows has it.
std::string resolved(const std::string &rest) {
  // Works as a stack: "\a\b\..\c" leaves a and c, giving "\a\c". Doubled or trailing separators
  // yield empty parts, which are dropped.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string::npos)
      end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // Past the last component this is rest.size() + 1, which ends the loop.
    start = end + 1;
  }
  std::string out;
  for (const std::string &part : parts)
    out += "\\" + part;
  return out;
}

// The root of an absolute path: "C:" or "\\server\share"; empty when it has none.
std::string rootOf(const std::string &p) {
  if (isDriveAbsolute(p))
    return p.substr(0, 2);
  if (!isUnc(p))
    return {};
  const std::size_t serverEnd = p.find('\\', 2);
  if (serverEnd == std::string::npos || serverEnd == 2)
    return {};
  std::size_t shareEnd = p.find('\\', serverEnd + 1);
  if (shareEnd == std::string::npos)
    shareEnd = p.size();
  if (shareEnd == serverEnd + 1)
    return {};
  return p.substr(0, shareEnd);
}

std::string withBackslashes(std::string p) {
  for (char &c : p)
    if (c == '/')
      c = '\\';
  return p;
}

} // namespace

std::string windowsLongPath(const std::string &path, const std::string &currentFolder) {
  const std::string p = withBackslashes(path);
  // Tested on the converted copy, so "//?/C:/x" counts as a device path too.
  if (p.empty() || p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0)
    return path;
  const std::string current = withBackslashes(currentFolder);
  const std::string currentRoot = rootOf(current);
  std::string absolute;
  if (isDriveAbsolute(p) || isUnc(p)) {
    absolute = p;
  } else if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
    const bool sameDrive =
        isDriveAbsolute(current) && std::toupper(static_cast<unsigned char>(current[0])) ==
                                        std::toupper(static_cast<unsigned char>(p[0]));
    // With "D:\work" current, "d:x" becomes "D:\work\x"; with "C:\work" it becomes "d:\x".
    absolute = sameDrive ? current + "\\" + p.substr(2) : p.substr(0, 2) + "\\" + p.substr(2);
  } else if (currentRoot.empty()) {
    return path;
  } else if (p[0] == '\\') {
    absolute = currentRoot + p;
  } else {
    absolute = current + "\\" + p;
  }
  const std::string root = rootOf(absolute);
  // Only a UNC path lacking its server or share name, such as "\\server", ends here.
  if (root.empty())
    return path;
  const std::string rest = resolved(absolute.substr(root.size()));
  if (isUnc(root))
    return "\\\\?\\UNC\\" + root.substr(2) + rest;
  // "C:\.." leaves rest empty; the backslash is still needed, since "\\?\C:" names the volume, not
  // its root folder.
  return "\\\\?\\" + root + (rest.empty() ? "\\" : rest);
}

} // namespace platform
