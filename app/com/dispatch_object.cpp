/*
 * Shows a CCmdTarget to COM clients as an IDispatch without members. Counting is handed to the
 * target, so the face and its target end on the same release. QueryInterface grants interfaces by
 * the target's dispatch id, and the remaining methods report that there is nothing to look up or
 * call.
 */
#include "app/com/dispatch_object.h"

#include "app/cmd_target.h"
#include "app/guid.h"

namespace com_automation {

GUID toGuid(const Guid &guid) {
  GUID out;
  out.Data1 = guid.data1;
  out.Data2 = guid.data2;
  out.Data3 = guid.data3;
  for (int i = 0; i < 8; ++i)
    out.Data4[i] = guid.data4[i];
  return out;
}

// The interface map: IUnknown always; IDispatch and the class's own
// dispatch interface once automation is enabled.
HRESULT DispatchObject::QueryInterface(REFIID riid, void **object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  // A null id leaves IUnknown as the only interface granted.
  const Guid *dispatchIid = m_target->GetDispatchIid();
  if (IsEqualIID(riid, IID_IUnknown) ||
      (dispatchIid != nullptr &&
       (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, toGuid(*dispatchIid))))) {
    *object = static_cast<IDispatch *>(this);
    // A successful query gives the caller a reference of its own to release.
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG DispatchObject::AddRef() { return m_target->ExternalAddRef(); }

ULONG DispatchObject::Release() {
  // At zero m_target may already be deleted, so only the returned count is used from here on.
  const unsigned long count = m_target->ExternalRelease();
  if (count == 0)
    delete this; // the object has run OnFinalRelease
  return count;
}

HRESULT DispatchObject::GetTypeInfoCount(UINT *count) {
  if (count == nullptr)
    return E_POINTER;
  *count = 0;
  // Zero declares that there is no type information, which is why GetTypeInfo refuses whatever
  // index it is given.
  return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo **info) {
  if (info != nullptr)
    *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID, LPOLESTR *, UINT count, LCID, DISPID *ids) {
  // Each requested name gets an id, so the caller's array holds no unset entries.
  if (ids != nullptr)
    for (UINT i = 0; i < count; ++i)
      ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                               UINT *) {
  return DISP_E_MEMBERNOTFOUND;
}

} // namespace com_automation
