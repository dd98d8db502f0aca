// Only the D-Bus back end's code belongs here.
#include "app/dbus/bus_object.h"

#include "app/cmd_target.h"
#include "app/guid.h"

namespace dbus_automation {

namespace {

// COM's IUnknown without QueryInterface: the object's interfaces are what
// introspection shows.
std::string unknownXml(const std::string &prefix) {
  return "<node><interface name='" + prefix +
         ".Unknown'><method name='AddRef'/><method name='Release'/></interface></node>";
}

// No methods, no properties, no signals: the dispatch map is empty.
std::string dispatchXml(const std::string &prefix, const Guid &iid) {
  return "<node><interface name='" + prefix +
         ".Dispatch'><annotation name='Kelvo.InterfaceId' value='" + guidText(iid) +
         "'/></interface></node>";
}

unsigned registerInterface(GDBusConnection *connection, const std::string &path,
                           const std::string &xml, const GDBusInterfaceVTable *vtable, void *self) {
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  if (node == nullptr)
    return 0;
  const unsigned id = g_dbus_connection_register_object(
      connection, path.c_str(), node->interfaces[0], vtable, self, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  return id;
}

} // namespace

BusObject::BusObject(GDBusConnection *connection, const std::string &path,
                     const std::string &prefix, CCmdTarget *target, const std::string &creator,
                     std::function<void()> gone)
    : m_connection(connection), m_path(path), m_pTarget(target), m_creator(creator),
      m_gone(std::move(gone)) {
  static const GDBusInterfaceVTable unknownTable = {&BusObject::onMethodCall, nullptr, nullptr, {}};
  m_unknownId = registerInterface(connection, path, unknownXml(prefix), &unknownTable, this);
  if (m_unknownId == 0)
    return;
  if (const Guid *iid = target->GetDispatchIid()) {
    m_dispatchId = registerInterface(connection, path, dispatchXml(prefix, *iid), nullptr, this);
    if (m_dispatchId == 0) {
      unexport();
      return;
    }
  }
  // Vanished comes at once when the creator has already gone.
  m_watchId =
      g_bus_watch_name_on_connection(connection, creator.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     nullptr, &BusObject::onCreatorVanished, this, nullptr);
}

BusObject::~BusObject() {
  if (m_watchId != 0)
    g_bus_unwatch_name(m_watchId);
  unexport();
  // Without its bus the object has no clients left.
  while (m_pTarget != nullptr && m_pTarget->ExternalRelease() != 0) {
  }
}

void BusObject::unexport() {
  if (m_dispatchId != 0)
    g_dbus_connection_unregister_object(m_connection, m_dispatchId);
  if (m_unknownId != 0)
    g_dbus_connection_unregister_object(m_connection, m_unknownId);
  m_dispatchId = m_unknownId = 0;
}

void BusObject::dropReferences() {
  if (m_pTarget == nullptr)
    return;
  while (m_pTarget->ExternalRelease() != 0) {
  }
  m_pTarget = nullptr; // OnFinalRelease has deleted it
  unexport();
  m_gone();
}

void BusObject::onMethodCall(GDBusConnection *, const char *sender, const char *, const char *,
                             const char *method, GVariant *, GDBusMethodInvocation *invocation,
                             void *data) {
  auto *self = static_cast<BusObject *>(data);
  // The references are the creator's: no other peer can take or drop one,
  // or any client could destroy another's object.
  if (self->m_pTarget == nullptr || sender == nullptr || self->m_creator != sender) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied",
        "Only the connection that created this object holds references to it");
    return;
  }
  if (g_strcmp0(method, "AddRef") == 0) {
    self->m_pTarget->ExternalAddRef();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (self->m_pTarget->ExternalRelease() == 0) {
    self->m_pTarget = nullptr; // OnFinalRelease has deleted it
    self->unexport();
    self->m_gone(); // may delete self
  }
}

void BusObject::onCreatorVanished(GDBusConnection *, const char *, void *data) {
  static_cast<BusObject *>(data)->dropReferences(); // may delete it
}

} // namespace dbus_automation
