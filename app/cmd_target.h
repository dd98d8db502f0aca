// The framework's base of automation objects: a runtime-class record that
// can create an object, and COM's reference count with the final release.
#pragma once

#include "app/guid.h"

class CCmdTarget;

// What a class says about itself: its name, its base and, when it is
// dynamically creatable, how to make one.
struct CRuntimeClass {
  const char *m_lpszClassName;
  unsigned m_wSchema;                 // 0xFFFF: not serialisable
  CCmdTarget *(*m_pfnCreateObject)(); // null: not dynamically creatable
  const CRuntimeClass *m_pBaseClass;

  // A new object through the creation function; null when there is none.
  CCmdTarget *CreateObject() const;
  bool IsDerivedFrom(const CRuntimeClass *base) const;
};

class CCmdTarget {
public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget &) = delete;
  CCmdTarget &operator=(const CCmdTarget &) = delete;

  virtual const CRuntimeClass *GetRuntimeClass() const;
  virtual ~CCmdTarget() = default;
  // Runs when the last reference goes: deletes the object.
  virtual void OnFinalRelease();
  // The interface map's dispatch interface: its id, or null when the class
  // has none. Answered only once EnableAutomation has been called.
  virtual const Guid *GetDispatchIid() const { return nullptr; }

  void EnableAutomation() { m_bAutomation = true; }
  bool IsAutomationEnabled() const { return m_bAutomation; }

  // COM's AddRef and Release: the new count. The release that reaches zero
  // runs OnFinalRelease, after which the object must not be touched.
  unsigned long ExternalAddRef();
  unsigned long ExternalRelease();

  static const CRuntimeClass classCCmdTarget;

  // A new object holds one reference: its creator's.
  unsigned long m_dwRef = 1;

private:
  bool m_bAutomation = false;
};
