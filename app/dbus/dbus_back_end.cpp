// The automation layer on the D-Bus session bus. Only the D-Bus back end's
// code belongs here.
//
// The ProgID is the well-known bus name; the factory is the object named
// after it (/Kelvo/Application for "Kelvo.Application") with the interface
// <ProgID>.ClassFactory; CreateInstance exports a new object under
// <path>/Object/ and answers its path. GDBus dispatches the calls in the
// main context of the thread that registered them, which the toolkit's
// loop (the dialog's modal loop) runs.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "app/automation.h"
#include "app/dbus/activation_file.h"
#include "app/dbus/bus_object.h"
#include "app/dbus/relay_object.h"
#include "app/ole_object_factory.h"

namespace dbus_automation {

namespace {

// The bus daemon's RequestName flag and answers.
constexpr unsigned kDoNotQueue = 4;
constexpr unsigned kPrimaryOwner = 1;
constexpr unsigned kAlreadyOwner = 4;
constexpr int kTimeoutMs = 10000;
// A creation passed to a new instance waits for that instance's start.
constexpr int kForwardTimeoutMs = 120000;

std::string objectPathOf(const std::string &progId) {
  std::string path = "/" + progId;
  for (char &c : path)
    if (c == '.')
      c = '/';
  return path;
}

class DBusBackEnd;

// The state of one registered factory.
struct Registration {
  DBusBackEnd *owner = nullptr;
  COleObjectFactory *factory = nullptr;
  std::string progId;
  unsigned objectId = 0;
  bool ownsName = false;
  // After the one creation of a multi-instance class the name is given up,
  // but the requests the bus had already queued here still come: each is
  // passed, in turn, to the instance the name now starts, and relayed.
  bool spent = false;
  std::deque<GDBusMethodInvocation *> waiting;
  bool forwarding = false;
};

class DBusBackEnd : public AutomationBackEnd {
public:
  void createInstance(Registration &registration, GDBusMethodInvocation *invocation);
  void forwardCreation(Registration &registration, GDBusMethodInvocation *invocation);

  bool initialise() override;
  bool registerRunning(COleObjectFactory &factory) override;
  bool updateRegistration(const COleObjectFactory &factory, bool bRegister) override;
  void revoke(COleObjectFactory &factory) override;

private:
  bool connect();
  void disconnect();
  void revokeRegistration(Registration &registration);
  void releaseName(Registration &registration);
  Registration *spentRegistration(const std::string &progId);
  void dropSpent(Registration &registration);
  void forwardNext(Registration &registration);
  static void onForwarded(GObject *source, GAsyncResult *result, void *data);
  static void onIntrospected(GObject *source, GAsyncResult *result, void *data);
  void finishForward(const std::string &progId, const std::string &owner,
                     const std::string &ownerPath, GDBusNodeInfo *node, GError *error);
  bool callDaemon(const char *method, GVariant *parameters, unsigned *answer);
  static void onFactoryCall(GDBusConnection *, const char *, const char *, const char *,
                            const char *, GVariant *, GDBusMethodInvocation *invocation,
                            void *data);
  static void onClosed(GDBusConnection *, gboolean, GError *, void *data);

  GDBusConnection *m_connection = nullptr;
  unsigned long m_closedHandler = 0;
  std::map<COleObjectFactory *, std::unique_ptr<Registration>> m_registrations;
  std::map<std::string, std::unique_ptr<BusObject>> m_objects;
  std::vector<std::unique_ptr<Registration>> m_spent;
  std::map<std::string, std::unique_ptr<RelayObject>> m_relays;
  unsigned m_nextObject = 1;
};

// GDBus needs nothing of the thread: calls are dispatched in the main
// context current when an object is registered, the toolkit's.
bool DBusBackEnd::initialise() {
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  return true;
}

bool DBusBackEnd::updateRegistration(const COleObjectFactory &factory, bool bRegister) {
  return updateActivationFile(factory.m_lpszProgID, bRegister);
}

// A connection of our own rather than GLib's shared one: it never ends
// the process when the bus goes, and a new bus gets a new connection.
bool DBusBackEnd::connect() {
  if (m_connection != nullptr)
    return true;
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr)
    return false;
  m_connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (m_connection == nullptr)
    return false;
  m_closedHandler =
      g_signal_connect(m_connection, "closed", G_CALLBACK(&DBusBackEnd::onClosed), this);
  return true;
}

void DBusBackEnd::disconnect() {
  if (m_connection == nullptr)
    return;
  // Objects first: they unregister from the connection.
  m_objects.clear();
  m_relays.clear();
  while (!m_spent.empty())
    dropSpent(*m_spent.back());
  for (auto &[factory, registration] : m_registrations)
    factory->m_bRegistered = false;
  m_registrations.clear();
  g_signal_handler_disconnect(m_connection, m_closedHandler);
  g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
  g_object_unref(m_connection);
  m_connection = nullptr;
}

void DBusBackEnd::onClosed(GDBusConnection *, gboolean, GError *, void *data) {
  static_cast<DBusBackEnd *>(data)->disconnect();
}

bool DBusBackEnd::callDaemon(const char *method, GVariant *parameters, unsigned *answer) {
  GVariant *reply = g_dbus_connection_call_sync(
      m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (reply == nullptr)
    return false;
  g_variant_get(reply, "(u)", answer);
  g_variant_unref(reply);
  return true;
}

bool DBusBackEnd::registerRunning(COleObjectFactory &factory) {
  if (!connect())
    return false;
  const std::string prefix = factory.m_lpszProgID;
  // A new factory of the class takes the requests from here on.
  if (Registration *spent = spentRegistration(prefix))
    dropSpent(*spent);
  auto registration = std::make_unique<Registration>();
  registration->owner = this;
  registration->factory = &factory;
  registration->progId = prefix;
  const std::string xml = "<node><interface name='" + prefix +
                          ".ClassFactory'><method name='CreateInstance'>"
                          "<arg name='object' type='o' direction='out'/></method></interface>"
                          "</node>";
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  if (node == nullptr)
    return false;
  static const GDBusInterfaceVTable table = {&DBusBackEnd::onFactoryCall, nullptr, nullptr, {}};
  // Exported before the name is owned: a request that started this
  // instance is delivered as soon as it owns the name.
  registration->objectId = g_dbus_connection_register_object(
      m_connection, objectPathOf(prefix).c_str(), node->interfaces[0], &table, registration.get(),
      nullptr, nullptr);
  g_dbus_node_info_unref(node);
  if (registration->objectId == 0)
    return false;
  unsigned answer = 0;
  if (!callDaemon("RequestName", g_variant_new("(su)", factory.m_lpszProgID, kDoNotQueue),
                  &answer) ||
      (answer != kPrimaryOwner && answer != kAlreadyOwner)) {
    g_dbus_connection_unregister_object(m_connection, registration->objectId);
    return false;
  }
  registration->ownsName = true;
  factory.m_bRegistered = true;
  m_registrations[&factory] = std::move(registration);
  return true;
}

void DBusBackEnd::releaseName(Registration &registration) {
  unsigned answer = 0;
  // Answered before the caller's creation request is: the next request
  // for the name goes to a new instance.
  if (registration.ownsName)
    callDaemon("ReleaseName", g_variant_new("(s)", registration.progId.c_str()), &answer);
  registration.ownsName = false;
  registration.factory->m_bRegistered = false;
}

void DBusBackEnd::revokeRegistration(Registration &registration) {
  if (registration.objectId != 0)
    g_dbus_connection_unregister_object(m_connection, registration.objectId);
  registration.objectId = 0;
  releaseName(registration);
}

Registration *DBusBackEnd::spentRegistration(const std::string &progId) {
  for (auto &spent : m_spent)
    if (spent->progId == progId)
      return spent.get();
  return nullptr;
}

// Its waiting requests are answered: no instance will take them now.
void DBusBackEnd::dropSpent(Registration &registration) {
  if (registration.objectId != 0)
    g_dbus_connection_unregister_object(m_connection, registration.objectId);
  for (GDBusMethodInvocation *invocation : registration.waiting)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "The object could not be created");
  for (auto it = m_spent.begin(); it != m_spent.end(); ++it)
    if (it->get() == &registration) {
      m_spent.erase(it);
      break;
    }
}

void DBusBackEnd::revoke(COleObjectFactory &factory) {
  auto it = m_registrations.find(&factory);
  if (it != m_registrations.end()) {
    revokeRegistration(*it->second);
    m_registrations.erase(it);
  }
  if (m_registrations.empty())
    disconnect();
}

void DBusBackEnd::onFactoryCall(GDBusConnection *, const char *, const char *, const char *,
                                const char *, GVariant *, GDBusMethodInvocation *invocation,
                                void *data) {
  auto *registration = static_cast<Registration *>(data);
  if (registration->spent)
    registration->owner->forwardCreation(*registration, invocation);
  else
    registration->owner->createInstance(*registration, invocation);
}

void DBusBackEnd::createInstance(Registration &registration, GDBusMethodInvocation *invocation) {
  COleObjectFactory &factory = *registration.factory;
  const char *sender = g_dbus_method_invocation_get_sender(invocation);
  CCmdTarget *target =
      factory.m_bRegistered && sender != nullptr ? factory.OnCreateObject() : nullptr;
  if (target == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "The object could not be created");
    return;
  }
  const std::string path =
      objectPathOf(factory.m_lpszProgID) + "/Object/" + std::to_string(m_nextObject++);
  auto object = std::make_unique<BusObject>(m_connection, path, factory.m_lpszProgID, target,
                                            sender, [this, path] { m_objects.erase(path); });
  if (!object->exported()) {
    object.reset(); // releases the target
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "The object could not be exported");
    return;
  }
  m_objects[path] = std::move(object);
  // One creation per instance: a multi-instance class leaves the next
  // request to a new instance of the program. The factory's object stays
  // for the requests already on their way here, which the bus library
  // would otherwise answer with an error.
  if (factory.m_bMultiInstance) {
    releaseName(registration);
    registration.spent = true;
    auto it = m_registrations.find(&factory);
    m_spent.push_back(std::move(it->second));
    m_registrations.erase(it);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
}

void DBusBackEnd::forwardCreation(Registration &registration, GDBusMethodInvocation *invocation) {
  registration.waiting.push_back(invocation);
  if (!registration.forwarding)
    forwardNext(registration);
}

namespace {

// A request passed on, named by its class: the registration may go meanwhile.
struct Forward {
  DBusBackEnd *owner;
  std::string progId;
  std::string instance; // the unique name of the instance that answered
  std::string path;
};

} // namespace

// One at a time: the name starts one instance per request only when each
// has been answered before the next is sent.
void DBusBackEnd::forwardNext(Registration &registration) {
  registration.forwarding = !registration.waiting.empty();
  if (!registration.forwarding)
    return;
  GDBusMessage *message = g_dbus_message_new_method_call(
      registration.progId.c_str(), objectPathOf(registration.progId).c_str(),
      (registration.progId + ".ClassFactory").c_str(), "CreateInstance");
  g_dbus_connection_send_message_with_reply(
      m_connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kForwardTimeoutMs, nullptr, nullptr,
      &DBusBackEnd::onForwarded, new Forward{this, registration.progId, {}, {}});
  g_object_unref(message);
}

void DBusBackEnd::onForwarded(GObject *source, GAsyncResult *result, void *data) {
  std::unique_ptr<Forward> forward(static_cast<Forward *>(data));
  GError *error = nullptr;
  GDBusMessage *reply =
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr && !g_dbus_message_to_gerror(reply, &error)) {
    GVariant *body = g_dbus_message_get_body(reply);
    const char *sender = g_dbus_message_get_sender(reply);
    if (body != nullptr && sender != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
      const char *path = nullptr;
      g_variant_get(body, "(&o)", &path);
      forward->instance = sender;
      forward->path = path;
    } else {
      error = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                  "The object could not be created");
    }
  }
  if (reply != nullptr)
    g_object_unref(reply);
  if (error != nullptr) {
    forward->owner->finishForward(forward->progId, {}, {}, nullptr, error);
    g_error_free(error);
    return;
  }
  // The other object's interfaces, to show them at this instance's path.
  Forward *next = forward.release();
  g_dbus_connection_call(G_DBUS_CONNECTION(source), next->instance.c_str(), next->path.c_str(),
                         "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                         G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                         &DBusBackEnd::onIntrospected, next);
}

void DBusBackEnd::onIntrospected(GObject *source, GAsyncResult *result, void *data) {
  std::unique_ptr<Forward> forward(static_cast<Forward *>(data));
  GError *error = nullptr;
  GVariant *value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  GDBusNodeInfo *node = nullptr;
  if (value != nullptr) {
    const char *xml = nullptr;
    g_variant_get(value, "(&s)", &xml);
    node = g_dbus_node_info_new_for_xml(xml, &error);
    g_variant_unref(value);
  }
  forward->owner->finishForward(forward->progId, forward->instance, forward->path, node, error);
  if (node != nullptr)
    g_dbus_node_info_unref(node);
  if (error != nullptr)
    g_error_free(error);
}

void DBusBackEnd::finishForward(const std::string &progId, const std::string &owner,
                                const std::string &ownerPath, GDBusNodeInfo *node, GError *error) {
  Registration *registration = spentRegistration(progId);
  if (registration == nullptr || registration->waiting.empty()) {
    // Nobody waits for it any more: the other instance's object is let go.
    if (error == nullptr)
      g_dbus_connection_call(m_connection, owner.c_str(), ownerPath.c_str(),
                             (progId + ".Unknown").c_str(), "Release", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr, nullptr);
    return;
  }
  GDBusMethodInvocation *invocation = registration->waiting.front();
  registration->waiting.pop_front();
  const char *sender = g_dbus_method_invocation_get_sender(invocation);
  std::unique_ptr<RelayObject> relay;
  const std::string path = objectPathOf(progId) + "/Object/" + std::to_string(m_nextObject++);
  if (error == nullptr && sender != nullptr)
    relay =
        std::make_unique<RelayObject>(m_connection, path, node, owner, ownerPath, sender,
                                      progId + ".Unknown", [this, path] { m_relays.erase(path); });
  if (error != nullptr) {
    g_dbus_method_invocation_return_gerror(invocation, error);
  } else if (relay == nullptr || !relay->exported()) {
    relay.reset(); // gives the other instance's object up
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "The object could not be exported");
  } else {
    m_relays[path] = std::move(relay);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  }
  forwardNext(*registration);
}

} // namespace

} // namespace dbus_automation

// Never destroyed: the exit sequence ends the process with objects alive,
// whose release would otherwise run among the static destructors and call
// back into a back end that is gone.
AutomationBackEnd &automationBackEnd() {
  static auto *backEnd = new dbus_automation::DBusBackEnd;
  return *backEnd;
}
