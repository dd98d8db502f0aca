// The link between the main dialog and an automation object attached to it.
// The automation layer derives its object from this.
#pragma once

class CKelvoDlg;

class CKelvoDlgAutoProxy {
public:
  virtual ~CKelvoDlgAutoProxy() = default;

  // The dialog this object is attached to; null when detached.
  CKelvoDlg *m_pDialog = nullptr;
};
