// The class factory: what a client asks for by ProgID and class id, and the
// runtime class whose objects it creates. The automation back end makes it
// reachable; see app/automation.h.
#pragma once

#include <vector>

#include "app/cmd_target.h"
#include "app/guid.h"

class COleObjectFactory {
public:
  // bMultiInstance: each creation request is served by a new instance of
  // the program, so a running instance serves one and no more.
  COleObjectFactory(const Guid &clsid, const CRuntimeClass *pRuntimeClass, bool bMultiInstance,
                    const char *lpszProgID);
  virtual ~COleObjectFactory();
  COleObjectFactory(const COleObjectFactory &) = delete;
  COleObjectFactory &operator=(const COleObjectFactory &) = delete;

  // Every factory of the program, registered as running so that clients'
  // creation requests reach it. True when all were.
  static bool RegisterAll();
  // Rewrites (bRegister) or removes every factory's registration, through
  // which a client's request starts this program. True when all were.
  static bool UpdateRegistryAll(bool bRegister = true);
  // Takes every factory off the bus again.
  static void RevokeAll();
  // Every factory constructed and not yet destroyed, in construction order.
  static const std::vector<COleObjectFactory *> &factories();

  // A new object of the runtime class for a client; null when it cannot
  // be created.
  virtual CCmdTarget *OnCreateObject();

  const Guid m_clsid;
  const CRuntimeClass *const m_pRuntimeClass;
  const bool m_bMultiInstance;
  const char *const m_lpszProgID;
  // Registered as running and still taking creation requests.
  bool m_bRegistered = false;
};
