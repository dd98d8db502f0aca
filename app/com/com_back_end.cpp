// The automation layer on COM. Only the COM back end's code belongs here.
//
// The factory is registered as a local server's class object; COM calls it
// (and the objects it makes) on the thread that registered it, a
// single-threaded apartment, through window messages that the dialog's
// modal loop dispatches.
#include <map>

#include <windows.h>

#include <objbase.h>

#include "app/afx_ole.h"
#include "app/automation.h"
#include "app/com/dispatch_object.h"
#include "app/com/registry.h"
#include "app/ole_object_factory.h"

namespace com_automation {

namespace {

class ClassFactory final : public IClassFactory {
public:
  explicit ClassFactory(COleObjectFactory &factory) : m_factory(factory) {}
  ClassFactory(const ClassFactory &) = delete;
  ClassFactory &operator=(const ClassFactory &) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
      return E_NOINTERFACE;
    *object = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = --m_nRef;
    if (count == 0)
      delete this;
    return count;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
      return CLASS_E_NOAGGREGATION;
    // A multi-instance class serves one creation per instance; COM hides a
    // single-use class object after it, this check holds for callers in
    // this process as well.
    if (!m_factory.m_bRegistered)
      return CO_E_SERVER_STOPPING;
    CCmdTarget *target = m_factory.OnCreateObject();
    if (target == nullptr)
      return E_OUTOFMEMORY;
    if (m_factory.m_bMultiInstance)
      m_factory.m_bRegistered = false;
    auto *face = new DispatchObject(target);
    const HRESULT result = face->QueryInterface(riid, object);
    face->Release(); // the creator's reference; the last one when the interface was refused
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      AfxOleLockApp();
    else
      AfxOleUnlockApp();
    return S_OK;
  }

private:
  ~ClassFactory() = default;

  COleObjectFactory &m_factory;
  ULONG m_nRef = 1;
};

class ComBackEnd : public AutomationBackEnd {
public:
  bool initialise() override {
    // S_FALSE: this thread is in a single-threaded apartment already.
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }

  bool registerRunning(COleObjectFactory &factory) override {
    auto *classObject = new ClassFactory(factory);
    DWORD cookie = 0;
    const HRESULT result = CoRegisterClassObject(
        toGuid(factory.m_clsid), classObject, CLSCTX_LOCAL_SERVER,
        factory.m_bMultiInstance ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE, &cookie);
    classObject->Release(); // COM holds it while registered
    if (FAILED(result))
      return false;
    m_cookies[&factory] = cookie;
    factory.m_bRegistered = true;
    return true;
  }

  bool updateRegistration(const COleObjectFactory &factory, bool bRegister) override {
    const std::string clsid = guidText(factory.m_clsid);
    return bRegister ? writeClassEntries(factory.m_lpszProgID, clsid)
                     : removeClassEntries(factory.m_lpszProgID, clsid);
  }

  void revoke(COleObjectFactory &factory) override {
    auto it = m_cookies.find(&factory);
    if (it == m_cookies.end())
      return;
    CoRevokeClassObject(it->second);
    m_cookies.erase(it);
    factory.m_bRegistered = false;
  }

private:
  std::map<COleObjectFactory *, DWORD> m_cookies;
};

} // namespace

} // namespace com_automation

AutomationBackEnd &automationBackEnd() {
  static com_automation::ComBackEnd backEnd;
  return backEnd;
}
