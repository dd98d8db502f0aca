/*
 * Keeps one list that factories join on construction and leave on destruction; the static calls
 * pass its members to the automation back end, which comes back through OnCreateObject when a
 * client asks for an object.
 */
#include "app/ole_object_factory.h"

#include <algorithm>

#include "app/automation.h"

namespace {

// A function's static, so that factories that are globals of other files
// find it constructed.
std::vector<COleObjectFactory *> &allFactories() {
  static std::vector<COleObjectFactory *> list;
  return list;
}

} // namespace

COleObjectFactory::COleObjectFactory(const Guid &clsid, const CRuntimeClass *pRuntimeClass,
                                     bool bMultiInstance, const char *lpszProgID)
    : m_clsid(clsid), m_pRuntimeClass(pRuntimeClass), m_bMultiInstance(bMultiInstance),
      m_lpszProgID(lpszProgID) {
  // The list is complete before this constructor ends, so a global factory's destructor still
  // finds it alive.
  allFactories().push_back(this);
}

COleObjectFactory::~COleObjectFactory() {
  auto &list = allFactories();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<COleObjectFactory *> &COleObjectFactory::factories() { return allFactories(); }

bool COleObjectFactory::RegisterAll() {
  bool all = true;
  // The call stands left of &&, so one failure makes the result false but later factories are
  // still tried.
  for (COleObjectFactory *factory : allFactories())
    if (!factory->m_bRegistered)
      all = automationBackEnd().registerRunning(*factory) && all;
  return all;
}

bool COleObjectFactory::UpdateRegistryAll(bool bRegister) {
  bool all = true;
  for (COleObjectFactory *factory : allFactories())
    all = automationBackEnd().updateRegistration(*factory, bRegister) && all;
  return all;
}

void COleObjectFactory::RevokeAll() {
  for (COleObjectFactory *factory : allFactories())
    automationBackEnd().revoke(*factory);
}

CCmdTarget *COleObjectFactory::OnCreateObject() {
  // On null the D-Bus back end answers the request with an error.
  return m_pRuntimeClass != nullptr ? m_pRuntimeClass->CreateObject() : nullptr;
}
