/*
 * Gives each test a private session bus: a dbus-daemon on a socket in the test's folder, clients
 * connected to it, and the application started in this same process. Because the program and its
 * clients can share one thread, waits turn the main context instead of blocking. SetUp must set
 * the environment before startBus, since the daemon inherits it, and startBus must come before
 * connectClient. TearDown goes the other way: clients, factories, daemon, then the saved
 * environment.
 */
#include "tests/automation/bus_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/evtloop.h>

#include "app/afx_ole.h"
#include "app/kelvo_app.h"
#include "app/ole_object_factory.h"

extern char **environ;

namespace {

// Keeps an unset variable apart from an empty one, so that restoreEnv can unset it again. The
// value is copied, as a later setenv may invalidate getenv's pointer.
std::optional<std::string> getEnv(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void restoreEnv(const char *name, const std::optional<std::string> &value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

} // namespace

// The source is left with null, so the reply is unreferenced once, by the new owner.
CallResult::CallResult(CallResult &&other) noexcept
    : value(other.value), error(std::move(other.error)) {
  other.value = nullptr;
}

CallResult::~CallResult() {
  if (value != nullptr)
    g_variant_unref(value);
}

// Gives the reply's first value only: a string or object path without quotes, others as GVariant
// prints them, so (true,) gives "true". An error or an empty reply gives "".
std::string CallResult::text() const {
  if (value == nullptr || g_variant_n_children(value) == 0)
    return {};
  GVariant *first = g_variant_get_child_value(value, 0);
  std::string out = g_variant_is_of_type(first, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(first, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(first, nullptr)
                        : g_variant_print(first, FALSE);
  g_variant_unref(first);
  return out;
}

// Each turn sleeps until some event comes, then asks done again. The timer is therefore also what
// wakes a wait in which nothing happens.
bool waitUntil(const std::function<bool()> &done) {
  // Events of the toolkit that come meanwhile need a loop to go to.
  wxEventLoopGuarantor loop;
  bool expired = false;
  const guint limit = g_timeout_add_seconds(
      60,
      [](gpointer flag) {
        *static_cast<bool *>(flag) = true;
        return gboolean{G_SOURCE_REMOVE};
      },
      &expired);
  while (!done() && !expired)
    g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has removed itself, and removing it twice is an error in GLib. One that has
  // not must go now, since it points to a local variable. Asking done once more lets a condition
  // met in the last turn count.
  if (!expired)
    g_source_remove(limit);
  return done();
}

// Reads to the end without asking for a size, which also suits files under /proc; a file that
// cannot be opened gives "".
std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BusTest::SetUp() {
  DialogTest::SetUp();
  m_savedAddress = getEnv("DBUS_SESSION_BUS_ADDRESS");
  m_savedDataHome = getEnv("XDG_DATA_HOME");
  m_savedInit = automation::initialiseLayer;
  setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
  // The start-up's dialog scans drives: name one, never the machine's own.
  mapDisk(0, uitest::oneSlot(uitest::buildImage(uitest::samplePlan()).bytes));
}

void BusTest::TearDown() {
  for (GDBusConnection *client : m_clients) {
    g_dbus_connection_close_sync(client, nullptr, nullptr);
    g_object_unref(client);
  }
  m_clients.clear();
  // Revoked while the daemon still runs, with events pumped afterwards so that what this sets off
  // is handled before the bus goes.
  COleObjectFactory::RevokeAll();
  pumpEvents(20);
  stopBus();
  auto *app = static_cast<CKelvoApp *>(wxTheApp);
  // Left set, the next runStart could find a dialog of this test.
  app->m_pMainWnd = nullptr;
  app->m_lpCmdLine.clear();
  automation::initialiseLayer = m_savedInit;
  restoreEnv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress);
  restoreEnv("XDG_DATA_HOME", m_savedDataHome);
  DialogTest::TearDown();
}

bool BusTest::startBus() {
  m_address = "unix:path=" + m_temp / "bus";
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // Its complaints (fd limits in containers) go to a log beside the socket.
  const std::string log = m_temp / "bus.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string addressArg = "--address=" + m_address;
  const char *argv[] = {"dbus-daemon",      "--session",         "--nofork",
                        addressArg.c_str(), "--print-address=1", nullptr};
  // The daemon and what it activates see this process's environment: the
  // display, and XDG_DATA_HOME for the activation folder.
  setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
  const int rc =
      posix_spawnp(&m_busPid, "dbus-daemon", &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the daemon may hold the writing end: with this copy open, the read below would wait for
  // ever if the daemon died before it wrote its address.
  close(pipeFds[1]);
  // Stored before the result is checked, so that stopBus closes it after a failed start too. The
  // pid is reset because a failed spawn leaves it unspecified, and stopBus signals a positive one.
  m_busOutput = pipeFds[0];
  if (rc != 0) {
    m_busPid = -1;
    return false;
  }
  // The address line comes once the daemon listens.
  std::string line;
  char c = 0;
  while (read(m_busOutput, &c, 1) == 1 && c != '\n')
    line += c;
  // A prefix is enough, as the daemon adds its guid after the address. If it ended early, the line
  // is empty or cut short and this is false.
  return line.rfind(m_address, 0) == 0;
}

// Can be called again, or after a failed start: -1 marks what is already gone. The wait reaps the
// daemon, so it has ended before its pipe is closed.
void BusTest::stopBus() {
  if (m_busPid > 0) {
    kill(m_busPid, SIGTERM);
    waitpid(m_busPid, nullptr, 0);
    m_busPid = -1;
  }
  if (m_busOutput >= 0)
    close(m_busOutput);
  m_busOutput = -1;
}

// Opens a new connection on each call, with its own unique name, so a test can have several
// clients. m_clients keeps the reference and TearDown drops it; callers must not. On failure the
// test is marked failed and null returned, which call() accepts.
GDBusConnection *BusTest::connectClient() {
  GError *error = nullptr;
  GDBusConnection *client = g_dbus_connection_new_for_address_sync(
      m_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(client, nullptr) << (error != nullptr ? error->message : "");
  if (error != nullptr)
    g_error_free(error);
  if (client != nullptr)
    m_clients.push_back(client);
  return client;
}

namespace {

struct PendingCall {
  CallResult result;
  bool done = false;
};

// A D-Bus error is reported by its name, which tests can compare; a local one, such as a timeout,
// has no such name and gives its message. done is set last, as it ends the wait in call().
void onReply(GObject *source, GAsyncResult *result, void *data) {
  auto *pending = static_cast<PendingCall *>(data);
  GError *error = nullptr;
  pending->result.value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error != nullptr) {
    gchar *name = g_dbus_error_get_remote_error(error);
    pending->result.error = name != nullptr ? name : error->message;
    g_free(name);
    g_error_free(error);
  }
  pending->done = true;
}

} // namespace

// Asynchronous although it waits: a service in this thread can answer only while the context
// turns. The callback writes to the local pending, so the function must not return before it has
// come.
CallResult BusTest::call(GDBusConnection *client, const std::string &destination,
                         const std::string &path, const std::string &interface,
                         const std::string &method, GVariant *parameters) {
  PendingCall pending;
  if (client == nullptr) {
    pending.result.error = "no client";
    return std::move(pending.result);
  }
  // The call's own limit, a minute, is the wait's: past it the call ends
  // in a timeout error, so the reply callback always comes.
  g_dbus_connection_call(client, destination.c_str(), path.c_str(), interface.c_str(),
                         method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 60000,
                         nullptr, &onReply, &pending);
  wxEventLoopGuarantor loop;
  while (!pending.done)
    g_main_context_iteration(nullptr, TRUE);
  return std::move(pending.result);
}

CallResult BusTest::createInstance(GDBusConnection *client, const std::string &destination) {
  return call(client, destination, "/Kelvo/Application", "Kelvo.Application.ClassFactory",
              "CreateInstance");
}

bool BusTest::nameHasOwner(const std::string &name) {
  CallResult r = call(m_clients.empty() ? connectClient() : m_clients.front(),
                      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", name.c_str()));
  EXPECT_TRUE(r.ok()) << r.error;
  return r.text() == "true";
}

// Unlike nameHasOwner it expects no success: for a free name the bus answers with an error, and
// the result is "".
std::string BusTest::nameOwner(const std::string &name) {
  CallResult r = call(m_clients.empty() ? connectClient() : m_clients.front(),
                      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetNameOwner", g_variant_new("(s)", name.c_str()));
  return r.text();
}

// InitInstance does not return while its modal dialog runs, so the test's part is queued first and
// runs inside the dialog's event loop. during may close the dialog itself; otherwise it is
// cancelled, or InitInstance would not come back.
bool BusTest::runStart(const std::string &cmdLine, const std::function<void(CKelvoDlg &)> &during) {
  auto *app = static_cast<CKelvoApp *>(wxTheApp);
  app->m_lpCmdLine = cmdLine;
  bool ran = false;
  app->CallAfter([&] {
    auto *dlg = dynamic_cast<CKelvoDlg *>(app->m_pMainWnd);
    if (dlg == nullptr)
      return;
    pumpEvents(20);
    ran = true;
    during(*dlg);
    if (dlg->IsModal())
      dlg->OnCancel();
  });
  const bool result = app->InitInstance();
  EXPECT_TRUE(ran) << "the dialog did not run";
  return result;
}

// The bus looks for activation files in this folder under XDG_DATA_HOME, which SetUp points at
// m_dataHome.
std::string BusTest::activationFile() const {
  return m_dataHome + "/dbus-1/services/Kelvo.Application.service";
}
