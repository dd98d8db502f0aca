/*
 * Follows runtime-class records from a class to its bases, and ends an object's life through a
 * virtual call when its reference count falls to zero.
 */
#include "app/cmd_target.h"

const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", 0xFFFF, nullptr, nullptr};

CCmdTarget *CRuntimeClass::CreateObject() const {
  return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass *base) const {
  // The walk starts at this record, so a class counts as derived from itself.
  for (const CRuntimeClass *c = this; c != nullptr; c = c->m_pBaseClass)
    if (c == base)
      return true;
  return false;
}

const CRuntimeClass *CCmdTarget::GetRuntimeClass() const { return &classCCmdTarget; }

void CCmdTarget::OnFinalRelease() { delete this; }

unsigned long CCmdTarget::ExternalAddRef() { return ++m_dwRef; }

unsigned long CCmdTarget::ExternalRelease() {
  if (m_dwRef == 0)
    return 0;
  // Kept in a local because OnFinalRelease may delete the object, and m_dwRef with it.
  const unsigned long count = --m_dwRef;
  if (count == 0)
    OnFinalRelease();
  return count;
}
