// The class's entries in the user's part of the registry
// (HKEY_CURRENT_USER\Software\Classes), the framework's form of them:
//   <ProgID>                       = <ProgID>
//   <ProgID>\CLSID                 = {class id}
//   CLSID\{class id}               = <ProgID>
//   CLSID\{class id}\ProgID        = <ProgID>
//   CLSID\{class id}\LocalServer32 = "<this program's path>"
// COM starts the server as that path followed by "-Embedding".
#pragma once

#include <string>

namespace com_automation {

// Writes the entries anew; false when one cannot be written.
bool writeClassEntries(const std::string &progId, const std::string &clsid);
// Removes both keys with everything under them (from the merged view too,
// where writeClassEntries had to put them); false when one is there and stays.
bool removeClassEntries(const std::string &progId, const std::string &clsid);
// The LocalServer32 value for this program: its full path, quoted.
std::wstring localServerCommand();

} // namespace com_automation
