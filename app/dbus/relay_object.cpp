// Only the D-Bus back end's code belongs here.
#include "app/dbus/relay_object.h"

#include <cstring>

namespace dbus_automation {

namespace {

constexpr int kCallTimeoutMs = 60000;

} // namespace

// One call passed on, until its answer comes back; the relay may have gone by then.
struct RelayObject::Call {
  GDBusMethodInvocation *invocation;
};

RelayObject::RelayObject(GDBusConnection *connection, const std::string &path, GDBusNodeInfo *node,
                         const std::string &owner, const std::string &ownerPath,
                         const std::string &creator, const std::string &unknownInterface,
                         std::function<void()> gone)
    : m_connection(connection), m_owner(owner), m_ownerPath(ownerPath), m_creator(creator),
      m_unknown(unknownInterface), m_gone(std::move(gone)) {
  static const GDBusInterfaceVTable table = {&RelayObject::onMethodCall, nullptr, nullptr, {}};
  for (GDBusInterfaceInfo **i = node->interfaces; i != nullptr && *i != nullptr; ++i) {
    // The bus library serves the standard interfaces of every object itself.
    if (std::strncmp((*i)->name, "org.freedesktop.DBus.", 21) == 0)
      continue;
    const unsigned id = g_dbus_connection_register_object(connection, path.c_str(), *i, &table,
                                                          this, nullptr, nullptr);
    if (id == 0) {
      unexport();
      return;
    }
    m_ids.push_back(id);
  }
  m_watchId =
      g_bus_watch_name_on_connection(connection, creator.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     nullptr, &RelayObject::onCreatorVanished, this, nullptr);
}

RelayObject::~RelayObject() {
  if (m_watchId != 0)
    g_bus_unwatch_name(m_watchId);
  unexport();
  releaseAll();
}

void RelayObject::unexport() {
  for (unsigned id : m_ids)
    g_dbus_connection_unregister_object(m_connection, id);
  m_ids.clear();
}

// Without an answer to wait for: the other instance counts them in order.
void RelayObject::releaseAll() {
  for (; m_references > 0; --m_references)
    g_dbus_connection_call(m_connection, m_owner.c_str(), m_ownerPath.c_str(), m_unknown.c_str(),
                           "Release", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           nullptr, nullptr, nullptr);
}

void RelayObject::onMethodCall(GDBusConnection *, const char *sender, const char *,
                               const char *interface, const char *method, GVariant *parameters,
                               GDBusMethodInvocation *invocation, void *data) {
  auto *self = static_cast<RelayObject *>(data);
  // The same rule as for an object of this instance: the references are the
  // creator's alone.
  if (sender == nullptr || self->m_creator != sender || self->m_references == 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied",
        "Only the connection that created this object holds references to it");
    return;
  }
  int change = 0;
  if (self->m_unknown == interface)
    change = std::strcmp(method, "AddRef") == 0 ? 1 : std::strcmp(method, "Release") == 0 ? -1 : 0;
  // Counted at once: a creator that leaves meanwhile has its references
  // given up once each.
  if (change > 0)
    ++self->m_references;
  else if (change < 0)
    --self->m_references;
  auto *call = new Call{invocation};
  g_dbus_connection_call(self->m_connection, self->m_owner.c_str(), self->m_ownerPath.c_str(),
                         interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, &RelayObject::onReply, call);
  if (change < 0 && self->m_references == 0) {
    self->unexport();
    self->m_gone(); // deletes self; the answer still goes to the creator
  }
}

void RelayObject::onReply(GObject *source, GAsyncResult *result, void *data) {
  auto *call = static_cast<Call *>(data);
  GError *error = nullptr;
  GVariant *value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (value != nullptr) {
    g_dbus_method_invocation_return_value(call->invocation, value);
    g_variant_unref(value);
  } else {
    g_dbus_method_invocation_return_gerror(call->invocation, error);
    g_error_free(error);
  }
  delete call;
}

void RelayObject::onCreatorVanished(GDBusConnection *, const char *, void *data) {
  auto *self = static_cast<RelayObject *>(data);
  self->unexport();
  self->releaseAll();
  self->m_gone(); // deletes self
}

} // namespace dbus_automation
