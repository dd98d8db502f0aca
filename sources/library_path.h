// File names as the container libraries take them. On Windows they open
// through their wchar_t calls (the *_wide ones): an absolute UTF-16 path,
// since libyal's file code makes a relative one absolute by its own rules,
// which take a rooted path without a drive ("/images/case.E01") for a
// relative one; non-ASCII names reach Windows whole.
#pragma once

#include <string>
#include <vector>

namespace sources {

#ifdef _WIN32
using LibraryName = std::wstring;
#else
using LibraryName = std::string;
#endif

LibraryName libraryName(const std::string &path);
// Back to UTF-8, for messages and facts.
std::string utf8Name(const LibraryName &name);

// A set's segment names as the libraries' open calls take them: the names
// and the array that points at them.
class LibraryNames {
public:
  explicit LibraryNames(const std::vector<std::string> &paths);
  LibraryNames(const LibraryNames &) = delete;
  LibraryNames &operator=(const LibraryNames &) = delete;
  LibraryName::value_type **data() { return m_pointers.data(); }
  int size() const { return static_cast<int>(m_pointers.size()); }

private:
  std::vector<LibraryName> m_names;
  std::vector<LibraryName::value_type *> m_pointers;
};

} // namespace sources
