// The automation object of the program. While it lives it is attached to
// the main dialog and counts as an active object of the application; it
// has no methods and no properties.
#pragma once

#include "app/cmd_target.h"
#include "app/guid.h"
#include "app/ole_object_factory.h"

class CKelvoDlg;

// The class id of the factory and the id of the objects' dispatch interface.
extern const Guid CLSID_KelvoApplication;
extern const Guid IID_IKelvo;

class CKelvoDlgAutoProxy : public CCmdTarget {
public:
  // Attaches to the application's main window when that is the main dialog.
  CKelvoDlgAutoProxy();

  const CRuntimeClass *GetRuntimeClass() const override;
  ~CKelvoDlgAutoProxy() override;
  void OnFinalRelease() override;
  const Guid *GetDispatchIid() const override;

  static const CRuntimeClass classCKelvoDlgAutoProxy;
  static CCmdTarget *CreateObject();
  // "Kelvo.Application", multi-instance.
  static COleObjectFactory factory;

  // The dialog this object is attached to; null when detached.
  CKelvoDlg *m_pDialog = nullptr;
};
