// A COM client of our own, as any automation client would be:
//   kelvo_com_client PROGID [EVENT]
// creates an object of the class registered under PROGID on a local server
// (starting it when none runs), checks that it is a dispatch object without
// members, holds it until the named event EVENT is set (when given), then
// releases it. Prints each step; exit 0 when every step went as expected.
#include <cstdio>
#include <string>

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

namespace {

int fail(const char *step, HRESULT result) {
  std::printf("%s failed: 0x%08lX\n", step, static_cast<unsigned long>(result));
  std::fflush(stdout);
  return 1;
}

std::wstring wide(const char *text) {
  std::wstring out;
  for (; *text != '\0'; ++text)
    out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: kelvo_com_client PROGID [EVENT]\n", stderr);
    return 2;
  }
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(result))
    return fail("CoInitializeEx", result);
  CLSID clsid;
  result = CLSIDFromProgID(wide(argv[1]).c_str(), &clsid);
  if (FAILED(result))
    return fail("CLSIDFromProgID", result);
  IDispatch *object = nullptr;
  result = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                            reinterpret_cast<void **>(&object));
  if (FAILED(result))
    return fail("CoCreateInstance", result);
  std::puts("created");
  std::fflush(stdout);

  // No members: no type information, and no name is known.
  UINT typeInfos = 1;
  result = object->GetTypeInfoCount(&typeInfos);
  if (FAILED(result) || typeInfos != 0)
    return fail("GetTypeInfoCount", result);
  wchar_t name[] = L"Visible";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  result = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (result != DISP_E_UNKNOWNNAME)
    return fail("GetIDsOfNames (expected DISP_E_UNKNOWNNAME)", result);

  if (argc == 3) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, wide(argv[2]).c_str());
    if (event == nullptr)
      return fail("OpenEvent", HRESULT_FROM_WIN32(GetLastError()));
    const DWORD waited = WaitForSingleObject(event, 60000);
    CloseHandle(event);
    if (waited != WAIT_OBJECT_0)
      return fail("waiting for the release", HRESULT_FROM_WIN32(waited));
  }
  object->Release();
  std::puts("released");
  std::fflush(stdout);
  CoUninitialize();
  return 0;
}
