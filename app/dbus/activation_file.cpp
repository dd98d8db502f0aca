// Only the D-Bus back end's code belongs here.
#include "app/dbus/activation_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace dbus_automation {

namespace {

// The bus daemon splits Exec like a shell: a path with anything else than
// these characters goes in single quotes. Its file format has no escape
// for a quote or a backslash inside them, nor room for a line break.
std::string quoted(const std::string &text) {
  if (text.empty())
    return {};
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                             "/._+-,:=@%") == std::string::npos)
    return text;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\')
      return {};
  return "'" + text + "'";
}

} // namespace

std::string activationDirectory() {
  const char *data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd *pw = getpwuid(getuid());
      home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
      return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/dbus-1/services";
}

std::string activationFileName(const std::string &progId) { return progId + ".service"; }

std::string activationFileText(const std::string &progId, const std::string &programPath) {
  const std::string command = quoted(programPath);
  if (command.empty())
    return {};
  return "[D-BUS Service]\nName=" + progId + "\nExec=" + command + " -Automation\n";
}

std::string programPath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

bool updateActivationFile(const std::string &progId, bool bRegister) {
  const std::string directory = activationDirectory();
  if (directory.empty())
    return false;
  const std::filesystem::path file = std::filesystem::path(directory) / activationFileName(progId);
  std::error_code error;
  if (!bRegister) {
    std::filesystem::remove(file, error);
    return !error;
  }
  const std::string text = activationFileText(progId, programPath());
  if (text.empty())
    return false;
  std::filesystem::create_directories(directory, error);
  if (error)
    return false;
  // A daemon that reads the folder meanwhile sees the old file or the new.
  const std::filesystem::path temp = file.string() + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::filesystem::remove(temp, error);
      return false;
    }
  }
  std::filesystem::rename(temp, file, error);
  if (error) {
    std::filesystem::remove(temp, error);
    return false;
  }
  return true;
}

} // namespace dbus_automation
