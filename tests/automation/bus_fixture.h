// What the automation tests share: a private session bus of their own (a
// real dbus-daemon, stopped by its process id), real client connections to
// it, and the application's start-up run with a command line while the
// test acts inside the main dialog's modal loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <sys/types.h>

#include "tests/support/dialog_harness.h"

// The outcome of one method call: its value, or the D-Bus error's name.
struct CallResult {
  GVariant *value = nullptr;
  std::string error;
  CallResult() = default;
  CallResult(const CallResult &) = delete;
  CallResult &operator=(const CallResult &) = delete;
  CallResult(CallResult &&other) noexcept;
  ~CallResult();
  bool ok() const { return value != nullptr; }
  // The first element of the reply, as a string (an object path, a name ...).
  std::string text() const;
};

class BusTest : public uitest::DialogTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts dbus-daemon --session on an address of its own and points
  // DBUS_SESSION_BUS_ADDRESS at it; false when it does not come up.
  bool startBus();
  void stopBus();
  // A new client connection to the private bus, closed at the end.
  GDBusConnection *connectClient();
  // Calls method and lets the toolkit's loop run until the answer comes,
  // since the server answers on this same thread.
  CallResult call(GDBusConnection *client, const std::string &destination, const std::string &path,
                  const std::string &interface, const std::string &method,
                  GVariant *parameters = nullptr);
  CallResult createInstance(GDBusConnection *client,
                            const std::string &destination = "Kelvo.Application");
  bool nameHasOwner(const std::string &name);
  // The unique name of the connection that owns name; empty when none does.
  std::string nameOwner(const std::string &name);
  // Runs CKelvoApp::InitInstance with cmdLine; during runs inside the
  // dialog's modal loop, which then ends by Escape unless during ended it.
  bool runStart(const std::string &cmdLine, const std::function<void(CKelvoDlg &)> &during);
  std::string activationFile() const;

  std::string m_address;
  pid_t m_busPid = -1;
  int m_busOutput = -1;
  std::string m_dataHome = m_temp / "data";
  std::vector<GDBusConnection *> m_clients;

private:
  std::optional<std::string> m_savedAddress;
  std::optional<std::string> m_savedDataHome;
  std::function<bool()> m_savedInit;
};

// Reads a whole file; empty when it cannot.
std::string readText(const std::string &path);

// Runs the loop that this thread's bus calls and signals are dispatched in,
// asking done() at once and after each event, until it holds; false once a
// minute has passed, which only a hang reaches.
bool waitUntil(const std::function<bool()> &done);
