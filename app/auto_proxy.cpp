/*
 * Links an automation object to the application's active-object count and to the main dialog, for
 * as long as the object lives.
 */
#include "app/auto_proxy.h"

#include "app/afx_ole.h"
#include "app/kelvo_app.h"
#include "ui/kelvo_dlg.h"

const Guid CLSID_KelvoApplication = {
    0x9F315196, 0x58AF, 0x42E2, {0x8B, 0xD9, 0x81, 0xBD, 0x39, 0xB5, 0x41, 0xC9}};
const Guid IID_IKelvo = {
    0xFCC01FDF, 0xC143, 0x4B37, {0xAB, 0xDC, 0x96, 0xA0, 0xA0, 0x31, 0xF4, 0x8C}};

const CRuntimeClass CKelvoDlgAutoProxy::classCKelvoDlgAutoProxy = {
    "CKelvoDlgAutoProxy", 0xFFFF, &CKelvoDlgAutoProxy::CreateObject, &CCmdTarget::classCCmdTarget};

CCmdTarget *CKelvoDlgAutoProxy::CreateObject() { return new CKelvoDlgAutoProxy; }

CKelvoDlgAutoProxy::CKelvoDlgAutoProxy() {
  EnableAutomation();
  // Counted before the early return below, so that the destructor's unlock has a matching lock
  // even for a detached object.
  AfxOleLockApp();
  // Without a main dialog the object is still created and m_pDialog stays null.
  auto *app = dynamic_cast<CKelvoApp *>(wxTheApp);
  if (app == nullptr || app->m_pMainWnd == nullptr)
    return;
  if (auto *dialog = dynamic_cast<CKelvoDlg *>(app->m_pMainWnd)) {
    m_pDialog = dialog;
    m_pDialog->m_pAutoProxy = this;
  }
}

const CRuntimeClass *CKelvoDlgAutoProxy::GetRuntimeClass() const {
  return &classCKelvoDlgAutoProxy;
}

CKelvoDlgAutoProxy::~CKelvoDlgAutoProxy() {
  // The dialog's back pointer would dangle if it outlived this object.
  if (m_pDialog != nullptr)
    m_pDialog->m_pAutoProxy = nullptr;
  AfxOleUnlockApp();
}

void CKelvoDlgAutoProxy::OnFinalRelease() { CCmdTarget::OnFinalRelease(); }

const Guid *CKelvoDlgAutoProxy::GetDispatchIid() const {
  return IsAutomationEnabled() ? &IID_IKelvo : nullptr;
}
