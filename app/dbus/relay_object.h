// An object of another instance, shown to a client at a path of this one:
// what a creation request gets that reached this instance after its one
// creation (the bus had queued it here while this instance took the name).
// The other instance's object was created by this instance, which passes
// the client's calls on and gives up the references it holds there when
// the client leaves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace dbus_automation {

class RelayObject {
public:
  // Exports at path the interfaces of node, the introspection data of the
  // object at (owner, ownerPath), for the connection named creator; gone
  // runs once the last reference has been released or the creator has left.
  RelayObject(GDBusConnection *connection, const std::string &path, GDBusNodeInfo *node,
              const std::string &owner, const std::string &ownerPath, const std::string &creator,
              const std::string &unknownInterface, std::function<void()> gone);
  // Leaves the bus; the references still held there are given up.
  ~RelayObject();
  RelayObject(const RelayObject &) = delete;
  RelayObject &operator=(const RelayObject &) = delete;

  bool exported() const { return !m_ids.empty(); }

private:
  struct Call;
  static void onMethodCall(GDBusConnection *, const char *sender, const char *, const char *,
                           const char *method, GVariant *, GDBusMethodInvocation *invocation,
                           void *self);
  static void onReply(GObject *source, GAsyncResult *result, void *call);
  static void onCreatorVanished(GDBusConnection *, const char *, void *self);
  void releaseAll();
  void unexport();

  GDBusConnection *m_connection;
  std::string m_owner;
  std::string m_ownerPath;
  std::string m_creator;
  std::string m_unknown;
  std::function<void()> m_gone;
  unsigned m_references = 1; // the creation's
  std::vector<unsigned> m_ids;
  unsigned m_watchId = 0;
};

} // namespace dbus_automation
