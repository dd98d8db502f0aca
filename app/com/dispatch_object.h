// The COM face of an automation object: IDispatch with no members. Its
// reference count is the object's own (CCmdTarget's), so the release that
// reaches zero runs the object's OnFinalRelease and then ends this face too.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include "app/guid.h"

class CCmdTarget;

namespace com_automation {

GUID toGuid(const Guid &guid);

class DispatchObject final : public IDispatch {
public:
  // Takes over the creator's reference of target.
  explicit DispatchObject(CCmdTarget *target) : m_target(target) {}
  DispatchObject(const DispatchObject &) = delete;
  DispatchObject &operator=(const DispatchObject &) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo **info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID locale,
                                          DISPID *ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags,
                                   DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                                   UINT *argumentError) override;

private:
  ~DispatchObject() = default;

  CCmdTarget *const m_target;
};

} // namespace com_automation
