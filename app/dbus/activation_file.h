// The session bus's activation file for a factory: how a client's request
// for the factory's name starts this program when no instance owns it.
#pragma once

#include <string>

namespace dbus_automation {

// $XDG_DATA_HOME/dbus-1/services, or ~/.local/share/dbus-1/services when
// that is unset or not absolute; empty when there is no home either.
std::string activationDirectory();
// Kelvo.Application.service for the ProgID Kelvo.Application.
std::string activationFileName(const std::string &progId);
// The file's text: the bus name and the command that starts the program;
// empty for a path the file cannot hold (a quote, a backslash, a control
// character), whose program then cannot be started by the bus.
std::string activationFileText(const std::string &progId, const std::string &programPath);
// This program's absolute path; empty when it cannot be told.
std::string programPath();

// Rewrites the file (whole, through a temporary name), or removes it when
// bRegister is false. False on failure.
bool updateActivationFile(const std::string &progId, bool bRegister);

} // namespace dbus_automation
