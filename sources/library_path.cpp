/*
 * Converts paths to the form the container libraries open and back: absolute and wide on Windows,
 * unchanged elsewhere.
 */
#include "sources/library_path.h"

#include "platform/host_files.h"

#include <filesystem>
#include <system_error>

namespace sources {

#ifdef _WIN32
LibraryName libraryName(const std::string &path) {
  std::error_code error;
  std::filesystem::path name = std::filesystem::absolute(platform::hostPath(path), error);
  if (error)
    name = platform::hostPath(path);
  return name.make_preferred().wstring();
}
std::string utf8Name(const LibraryName &name) {
  return platform::utf8Path(std::filesystem::path(name));
}
#else
LibraryName libraryName(const std::string &path) { return path; }
std::string utf8Name(const LibraryName &name) { return name; }
#endif

LibraryNames::LibraryNames(const std::vector<std::string> &paths) {
  for (const std::string &path : paths)
    m_names.push_back(libraryName(path));
  // A second loop, once m_names has stopped growing: growth moves the strings, and a short
  // string's characters move with it, which would leave earlier pointers dangling.
  for (LibraryName &name : m_names)
    m_pointers.push_back(name.data());
}

} // namespace sources
