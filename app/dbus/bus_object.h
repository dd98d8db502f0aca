// One object of a factory on the session bus: its path, its interfaces
// (reference counting and the empty dispatch interface) and the references
// its creator holds.
#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

class CCmdTarget;

namespace dbus_automation {

class BusObject {
public:
  // Exports target at path for the connection named creator; gone runs
  // once the object has had its final release and has left the bus.
  BusObject(GDBusConnection *connection, const std::string &path, const std::string &prefix,
            CCmdTarget *target, const std::string &creator, std::function<void()> gone);
  // Leaves the bus; a target still alive loses its creator's references.
  ~BusObject();
  BusObject(const BusObject &) = delete;
  BusObject &operator=(const BusObject &) = delete;

  bool exported() const { return m_unknownId != 0; }
  const std::string &path() const { return m_path; }
  // The creator has left: its references go.
  void dropReferences();

private:
  static void onMethodCall(GDBusConnection *, const char *sender, const char *, const char *,
                           const char *method, GVariant *, GDBusMethodInvocation *invocation,
                           void *self);
  static void onCreatorVanished(GDBusConnection *, const char *, void *self);
  void unexport();

  GDBusConnection *m_connection;
  std::string m_path;
  CCmdTarget *m_pTarget;
  std::string m_creator;
  std::function<void()> m_gone;
  unsigned m_unknownId = 0;
  unsigned m_dispatchId = 0;
  unsigned m_watchId = 0;
};

} // namespace dbus_automation
