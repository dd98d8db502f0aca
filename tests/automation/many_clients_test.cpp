// Many clients at once with no instance running: the bus starts one
// instance through the real activation file and queues every request for
// it; each request is still served by an instance of its own.
#include "tests/automation/bus_fixture.h"

#include <csignal>
#include <filesystem>
#include <set>

#include "app/dbus/activation_file.h"
#include "tests/waits/waits.h"

namespace {

constexpr int kClients = 20;

struct Creation {
  bool done = false;
  std::string instance; // the unique name that answered
  std::string path;
  std::string error;
};

void onCreated(GObject *source, GAsyncResult *result, void *data) {
  auto *creation = static_cast<Creation *>(data);
  GError *error = nullptr;
  GDBusMessage *reply =
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr && !g_dbus_message_to_gerror(reply, &error)) {
    const char *path = nullptr;
    g_variant_get(g_dbus_message_get_body(reply), "(&o)", &path);
    creation->path = path;
    creation->instance = g_dbus_message_get_sender(reply);
  }
  if (error != nullptr) {
    creation->error = error->message;
    g_error_free(error);
  }
  if (reply != nullptr)
    g_object_unref(reply);
  creation->done = true;
}

// The owners the name has had, from the bus's NameOwnerChanged signals.
void onOwnerChanged(GDBusConnection *, const char *, const char *, const char *, const char *,
                    GVariant *parameters, void *owners) {
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
  static_cast<std::vector<std::string> *>(owners)->emplace_back(after);
}

} // namespace

TEST_F(BusTest, TwentyClientsAtOnceEachGetAnObjectOfANewInstance) {
  ASSERT_TRUE(startBus());
  const std::string program = std::filesystem::canonical(TARNWICK_PROGRAM).string();
  // The file a user's start writes; the started instances get the test's
  // disk after the flag, not this machine's own drives.
  std::string file = dbus_automation::activationFileText("Kelvo.Application", program);
  ASSERT_FALSE(file.empty());
  file.insert(file.size() - 1, " --drive 0=" + (m_dir / "disk0.img").string());
  std::filesystem::create_directories(m_dataHome + "/dbus-1/services");
  testsupport::writeImage(activationFile(), std::vector<std::uint8_t>(file.begin(), file.end()));

  GDBusConnection *watcher = connectClient();
  std::vector<std::string> owners;
  const unsigned watch = g_dbus_connection_signal_subscribe(
      watcher, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", "Kelvo.Application", G_DBUS_SIGNAL_FLAGS_NONE, &onOwnerChanged,
      &owners, nullptr);
  // The watch's rule is in place once a later call of the client has its answer.
  ASSERT_FALSE(nameHasOwner("Kelvo.Application"));

  std::vector<GDBusConnection *> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(connectClient());
  std::vector<Creation> creations(kClients);
  // All sent before any is answered.
  for (int i = 0; i < kClients; ++i) {
    GDBusMessage *message =
        g_dbus_message_new_method_call("Kelvo.Application", "/Kelvo/Application",
                                       "Kelvo.Application.ClassFactory", "CreateInstance");
    g_dbus_connection_send_message_with_reply(clients[i], message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                              G_MAXINT, nullptr, nullptr, &onCreated,
                                              &creations[i]);
    g_object_unref(message);
  }
  // Each instance starts before the next request is passed on: minutes on a
  // loaded machine. The limit only ends a hang.
  const bool answered = waitUntil([&] {
    for (const Creation &c : creations)
      if (!c.done)
        return false;
    return true;
  });
  EXPECT_TRUE(answered);

  std::set<std::string> paths;
  for (int i = 0; i < kClients; ++i) {
    const Creation &c = creations[i];
    SCOPED_TRACE("client " + std::to_string(i));
    ASSERT_TRUE(c.done);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.path.rfind("/Kelvo/Application/Object/", 0), 0u) << c.path;
    paths.insert(c.instance + c.path);
    // The object as its client sees it: both interfaces, and its references.
    CallResult xml =
        call(clients[i], c.instance, c.path, "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_TRUE(xml.ok()) << xml.error;
    EXPECT_NE(xml.text().find("<interface name=\"Kelvo.Application.Unknown\">"), std::string::npos)
        << xml.text();
    EXPECT_NE(xml.text().find("<interface name=\"Kelvo.Application.Dispatch\">"), std::string::npos)
        << xml.text();
    EXPECT_TRUE(call(clients[i], c.instance, c.path, "Kelvo.Application.Unknown", "AddRef").ok());
    EXPECT_TRUE(call(clients[i], c.instance, c.path, "Kelvo.Application.Unknown", "Release").ok());
    // Another client holds no reference to take or give up.
    EXPECT_EQ(call(watcher, c.instance, c.path, "Kelvo.Application.Unknown", "Release").error,
              "org.freedesktop.DBus.Error.AccessDenied");
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kClients));

  // One instance for each request: each took the name and gave it up.
  EXPECT_TRUE(waitUntil([&] { return owners.size() >= 2 * kClients; })) << owners.size();
  std::set<std::string> instances;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (i % 2 == 1) {
      EXPECT_EQ(owners[i], "") << i;
    } else {
      instances.insert(owners[i]);
    }
  }
  EXPECT_EQ(instances.size(), static_cast<std::size_t>(kClients));
  g_dbus_connection_signal_unsubscribe(watcher, watch);

  // The instances end by SIGTERM.
  for (const std::string &instance : instances) {
    CallResult pid =
        call(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", instance.c_str()));
    ASSERT_TRUE(pid.ok()) << pid.error;
    const pid_t started = static_cast<pid_t>(std::stoul(pid.text()));
    kill(started, SIGTERM);
    if (!testwaits::waitUntilGone(started))
      kill(started, SIGKILL);
  }
}
