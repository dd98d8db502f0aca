// The activation file: where it goes, what it says, and a client's request
// that starts the program through it when no instance runs.
#include "tests/automation/bus_fixture.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include <spawn.h>
#include <sys/wait.h>

#include "app/dbus/activation_file.h"
#include "tests/waits/waits.h"

extern char **environ;

namespace {

// Runs a shell command and gives its standard output.
std::string output(const std::string &command) {
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return text;
  char buffer[256];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, n);
  pclose(pipe);
  return text;
}

class EnvGuard {
public:
  explicit EnvGuard(const char *name) : m_name(name) {
    if (const char *value = std::getenv(name))
      m_value = value;
  }
  ~EnvGuard() {
    if (m_value)
      setenv(m_name, m_value->c_str(), 1);
    else
      unsetenv(m_name);
  }

private:
  const char *m_name;
  std::optional<std::string> m_value;
};

// The owners a name gets, in order, as the bus's NameOwnerChanged signals
// tell a client ("" when it is given up).
class OwnerChanges {
public:
  OwnerChanges(GDBusConnection *client, const char *name) : m_client(client) {
    m_id = g_dbus_connection_signal_subscribe(
        client, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", name, G_DBUS_SIGNAL_FLAGS_NONE, &OwnerChanges::onChange, this,
        nullptr);
  }
  ~OwnerChanges() { g_dbus_connection_signal_unsubscribe(m_client, m_id); }
  OwnerChanges(const OwnerChanges &) = delete;
  OwnerChanges &operator=(const OwnerChanges &) = delete;
  const std::vector<std::string> &owners() const { return m_owners; }

private:
  static void onChange(GDBusConnection *, const char *, const char *, const char *, const char *,
                       GVariant *parameters, void *self) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    static_cast<OwnerChanges *>(self)->m_owners.emplace_back(after);
  }

  GDBusConnection *m_client;
  unsigned m_id = 0;
  std::vector<std::string> m_owners;
};

// Ends a process that is not this one's child, and waits until it has gone.
bool endProcess(pid_t pid) {
  kill(pid, SIGTERM);
  if (testwaits::waitUntilGone(pid))
    return true;
  kill(pid, SIGKILL);
  return false;
}

} // namespace

TEST(ActivationFile, FolderAndText) {
  EnvGuard data("XDG_DATA_HOME");
  EnvGuard home("HOME");
  struct Case {
    const char *dataHome; // null: unset
    const char *home;
    const char *folder;
  };
  const Case cases[] = {
      {"/srv/data", "/home/u", "/srv/data/dbus-1/services"},
      {nullptr, "/home/u", "/home/u/.local/share/dbus-1/services"},
      {"", "/home/u", "/home/u/.local/share/dbus-1/services"},
      // The desktop's rule: a relative value is ignored.
      {"relative/data", "/home/u", "/home/u/.local/share/dbus-1/services"},
  };
  for (const Case &c : cases) {
    if (c.dataHome != nullptr)
      setenv("XDG_DATA_HOME", c.dataHome, 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(dbus_automation::activationDirectory(), c.folder)
        << (c.dataHome != nullptr ? c.dataHome : "(unset)");
  }

  // The daemon splits Exec like a shell.
  EXPECT_EQ(dbus_automation::activationFileText("Kelvo.Application", "/usr/bin/tarnwick"),
            "[D-BUS Service]\nName=Kelvo.Application\nExec=/usr/bin/tarnwick -Automation\n");
  EXPECT_EQ(dbus_automation::activationFileText("Kelvo.Application", "/opt/my apps/tarnwick"),
            "[D-BUS Service]\nName=Kelvo.Application\nExec='/opt/my apps/tarnwick' "
            "-Automation\n");
  // The daemon would reject the file, or run another program.
  for (const char *path :
       {"/opt/it's/tarnwick", "/opt/a\\b/tarnwick", "/opt/\"x\"/tarnwick", "/opt/x\n/tarnwick", ""})
    EXPECT_EQ(dbus_automation::activationFileText("Kelvo.Application", path), "") << path;
}

// As a real client: the program was once started by a user, which wrote the
// activation file; with no instance running, a request for the name starts
// the program through the bus, and its dialog runs.
TEST_F(BusTest, ClientRequestStartsTheProgramThroughTheActivationFile) {
  ASSERT_TRUE(startBus());
  const std::string program = std::filesystem::canonical(TARNWICK_PROGRAM).string();
  const std::string disk = m_dir / "disk0.img";

  // The user's start, which refreshes the file; it does not own the name.
  pid_t user = -1;
  const char *userArgs[] = {program.c_str(), "--drive", nullptr, nullptr};
  const std::string mapping = "0=" + disk;
  userArgs[2] = mapping.c_str();
  ASSERT_EQ(
      posix_spawn(&user, program.c_str(), nullptr, nullptr, const_cast<char **>(userArgs), environ),
      0);
  // Renamed into place whole, or not there.
  const bool written = testwaits::waitForPath(activationFile(), user);
  kill(user, SIGTERM);
  if (!testwaits::waitForExit(user)) {
    kill(user, SIGKILL);
    waitpid(user, nullptr, 0);
  }
  ASSERT_TRUE(written) << "the user's start wrote no activation file";
  std::string file = readText(activationFile());
  ASSERT_EQ(file, dbus_automation::activationFileText("Kelvo.Application", program));
  // The started instance would scan this machine's own disks: it gets the
  // test's disk, after the flag the file ends with.
  file.insert(file.size() - 1, " --drive " + mapping);
  testsupport::writeImage(activationFile(), std::vector<std::uint8_t>(file.begin(), file.end()));
  // The bus tells who takes the name. The watch's rule is in place once a
  // later call of the same client (nameHasOwner's) has its answer.
  OwnerChanges owners(connectClient(), "Kelvo.Application");
  EXPECT_FALSE(nameHasOwner("Kelvo.Application"));

  const std::string gdbus = "gdbus call --session --timeout 60 --dest Kelvo.Application "
                            "--object-path /Kelvo/Application "
                            "--method Kelvo.Application.ClassFactory.CreateInstance";
  EXPECT_EQ(output(gdbus), "(objectpath '/Kelvo/Application/Object/1',)\n");

  // One instance started: it took the name and gave it up after its creation.
  ASSERT_TRUE(waitUntil([&] { return owners.owners().size() >= 2; }))
      << owners.owners().size() << " owner changes";
  ASSERT_EQ(owners.owners().size(), 2u);
  const std::string instance = owners.owners()[0];
  ASSERT_EQ(instance.rfind(':', 0), 0u) << instance;
  EXPECT_EQ(owners.owners()[1], "");
  CallResult pid = call(m_clients.front(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                        g_variant_new("(s)", instance.c_str()));
  ASSERT_TRUE(pid.ok()) << pid.error;
  const pid_t started = static_cast<pid_t>(std::stoul(pid.text()));
  EXPECT_NE(readText("/proc/" + std::to_string(started) + "/cmdline").find("-Automation"),
            std::string::npos);
  // Its dialog is on the screen.
  const std::string windows = output("timeout 60 xdotool search --sync --onlyvisible --pid " +
                                     std::to_string(started) + " --name '^Tarnwick By'");
  EXPECT_FALSE(windows.empty());
  // The gdbus client has left: its object has gone, and the name is free.
  EXPECT_FALSE(nameHasOwner("Kelvo.Application"));
  EXPECT_TRUE(endProcess(started)) << "the started instance did not end by SIGTERM";
}
