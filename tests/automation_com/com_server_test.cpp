// The COM back end in this process, as a start with "-Automation" sets it
// up, and a client of its own process (kelvo_com_client) creating an object
// from the ProgID: the object attaches to the dialog while it lives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

// The toolkit's headers first: they bring <windows.h> in the order it needs.
#include "app/afx_ole.h"
#include "app/auto_proxy.h"
#include "app/guid.h"
#include "app/kelvo_app.h"
#include "app/ole_object_factory.h"
#include "ui/kelvo_dlg.h"

#include "tests/automation_com/win_process.h"

namespace {

using namespace std::chrono_literals;

std::wstring wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring thisProgram() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  return std::wstring(path, n);
}

// Points LocalServer32 at a program that does not exist: should a request not
// reach the class object registered here, COM fails it instead of starting
// this test program.
void neverStartThisProgram(const std::wstring &clsid) {
  const std::wstring key = L"Software\\Classes\\CLSID\\" + clsid + L"\\LocalServer32";
  const std::wstring none = L"\"C:\\no such folder\\none.exe\"";
  RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, none.c_str(),
                  static_cast<DWORD>((none.size() + 1) * sizeof(wchar_t)));
  RegSetKeyValueW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\LocalServer32").c_str(), nullptr,
                  REG_SZ, none.c_str(), static_cast<DWORD>((none.size() + 1) * sizeof(wchar_t)));
}

TEST(ComServer, ClientsObjectAttachesToTheDialogUntilItsRelease) {
  ASSERT_TRUE(AfxOleInit());
  const std::wstring clsid = wide(guidText(CLSID_KelvoApplication));

  // A user's start writes the entries through which a client finds the class.
  ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(true));
  EXPECT_EQ(wintest::userValue(L"Software\\Classes\\Kelvo.Application\\CLSID"), clsid);
  EXPECT_EQ(wintest::userValue(L"Software\\Classes\\CLSID\\" + clsid + L"\\ProgID"),
            L"Kelvo.Application");
  EXPECT_EQ(wintest::userValue(L"Software\\Classes\\CLSID\\" + clsid + L"\\LocalServer32"),
            L"\"" + thisProgram() + L"\"");
  neverStartThisProgram(clsid);

  // A start by COM registers the class object; the dialog is the main window.
  ASSERT_TRUE(COleObjectFactory::RegisterAll());
  EXPECT_TRUE(CKelvoDlgAutoProxy::factory.m_bRegistered);
  auto *app = static_cast<CKelvoApp *>(wxTheApp);
  auto *dlg = new CKelvoDlg;
  app->m_pMainWnd = dlg;
  dlg->Show();

  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"TarnwickComServerTestRelease");
  ASSERT_NE(release, nullptr);
  wintest::Process client(L"\"" +
                          wintest::buildPath(L"tests\\automation_com\\kelvo_com_client.exe") +
                          L"\" Kelvo.Application TarnwickComServerTestRelease");
  ASSERT_TRUE(client.started());

  // The creation arrives through this thread's messages.
  EXPECT_TRUE(wintest::waitUntil([&] { return dlg->m_pAutoProxy != nullptr; }, 60s));
  if (dlg->m_pAutoProxy != nullptr) {
    EXPECT_EQ(dlg->m_pAutoProxy->m_pDialog, dlg);
  }
  EXPECT_EQ(AfxOleGetObjectCount(), 1);
  // Single use: the next request is for a new instance.
  EXPECT_FALSE(CKelvoDlgAutoProxy::factory.m_bRegistered);

  SetEvent(release);
  EXPECT_TRUE(wintest::waitUntil([&] { return dlg->m_pAutoProxy == nullptr; }, 60s));
  EXPECT_EQ(AfxOleGetObjectCount(), 0);
  EXPECT_EQ(client.waitForExit(30s), 0u);
  CloseHandle(release);

  COleObjectFactory::RevokeAll();
  app->m_pMainWnd = nullptr;
  dlg->Destroy();
  // Taking the registration back removes the entries.
  EXPECT_TRUE(COleObjectFactory::UpdateRegistryAll(false));
  EXPECT_EQ(wintest::userValue(L"Software\\Classes\\Kelvo.Application\\CLSID"), L"");
}

} // namespace
