/*
 * Writes and removes the registry entries through which COM finds this program and starts it as a
 * local server. Writing goes to the user's classes first, then reads the entries back through the
 * merged view and writes them there only if they do not show. Removal visits both places.
 */
#include "app/com/registry.h"

#include <vector>

#include <windows.h>

namespace com_automation {

namespace {

// Where entries go: the user's classes, and the merged view (HKEY_CLASSES_ROOT).
struct Classes {
  HKEY root;
  const wchar_t *prefix;
};
const Classes kUserClasses{HKEY_CURRENT_USER, L"Software\\Classes\\"};
const Classes kMergedClasses{HKEY_CLASSES_ROOT, L""};

// ProgIDs and class ids are ASCII.
std::wstring wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Creates the key when it is absent, so callers need not make parent keys first.
bool setDefault(const Classes &where, const std::wstring &subKey, const std::wstring &value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(where.root, (where.prefix + subKey).c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The size is in bytes and includes the terminating null: a value of 4 characters takes (4 + 1)
  // * 2 = 10 bytes.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  const LONG rc =
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// A missing value and one too long for the buffer both come back empty, which seenByCom then finds
// unequal to what was written.
std::wstring getDefault(const Classes &where, const std::wstring &subKey) {
  wchar_t value[512];
  DWORD bytes = sizeof value;
  if (RegGetValueW(where.root, (where.prefix + subKey).c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                   value, &bytes) != ERROR_SUCCESS)
    return std::wstring();
  return value;
}

bool removeTree(const Classes &where, const std::wstring &subKey) {
  const LONG rc = RegDeleteTreeW(where.root, (where.prefix + subKey).c_str());
  // A key that is already absent counts as removed, so removing twice succeeds.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool writeAll(const Classes &where, const std::wstring &id, const std::wstring &clsid,
              const std::wstring &command) {
  const std::wstring classKey = L"CLSID\\" + clsid;
  bool ok = setDefault(where, id, id);
  // The call stands before "&& ok" so that it runs even after an earlier failure; the other order
  // would skip the remaining entries.
  ok = setDefault(where, id + L"\\CLSID", clsid) && ok;
  ok = setDefault(where, classKey, id) && ok;
  ok = setDefault(where, classKey + L"\\ProgID", id) && ok;
  ok = setDefault(where, classKey + L"\\LocalServer32", command) && ok;
  return ok;
}

// Windows shows the user's classes in HKEY_CLASSES_ROOT, where COM looks;
// Wine does not merge them (its bug 14771), so there they go to the merged
// view as well.
bool seenByCom(const std::wstring &id, const std::wstring &clsid, const std::wstring &command) {
  return getDefault(kMergedClasses, id + L"\\CLSID") == clsid &&
         getDefault(kMergedClasses, L"CLSID\\" + clsid + L"\\LocalServer32") == command;
}

} // namespace

std::wstring localServerCommand() {
  // Paths may be longer than MAX_PATH; grow until the name fits.
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      return std::wstring();
    // A truncated name returns the buffer's size, so only a smaller n proves the name complete. A
    // path of 300 characters returns 260 at first, the buffer grows to 520, and the next call
    // returns 300. The quotes keep a path with spaces in one piece.
    if (n < path.size())
      return L"\"" + std::wstring(path.data(), n) + L"\"";
    path.resize(path.size() * 2);
  }
}

bool writeClassEntries(const std::string &progId, const std::string &clsid) {
  const std::wstring command = localServerCommand();
  // Without a path there is no command to register, so nothing is written.
  if (command.empty())
    return false;
  const std::wstring id = wide(progId);
  const std::wstring classId = wide(clsid);
  if (!writeAll(kUserClasses, id, classId, command))
    return false;
  return seenByCom(id, classId, command) || writeAll(kMergedClasses, id, classId, command);
}

bool removeClassEntries(const std::string &progId, const std::string &clsid) {
  bool ok = true;
  // Where the merged view mirrors the user's classes, the first pass usually leaves the second
  // nothing to delete, which removeTree accepts.
  for (const Classes *where : {&kUserClasses, &kMergedClasses}) {
    ok = removeTree(*where, wide(progId)) && ok;
    ok = removeTree(*where, L"CLSID\\" + wide(clsid)) && ok;
  }
  return ok;
}

} // namespace com_automation
