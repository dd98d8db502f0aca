// The activation file: where it goes, what it says, and a client's request
// that starts the program through it when no instance runs.
#include "tests/automation/bus_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "app/dbus/activation_file.h"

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
  for (int i = 0; i < 200 && !std::filesystem::exists(activationFile()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(user, SIGTERM);
  waitpid(user, nullptr, 0);
  std::string file = readText(activationFile());
  ASSERT_EQ(file, dbus_automation::activationFileText("Kelvo.Application", program));
  // The started instance would scan this machine's own disks: it gets the
  // test's disk, after the flag the file ends with.
  file.insert(file.size() - 1, " --drive " + mapping);
  testsupport::writeImage(activationFile(), std::vector<std::uint8_t>(file.begin(), file.end()));
  EXPECT_FALSE(nameHasOwner("Kelvo.Application"));

  const std::string gdbus = "timeout 30 gdbus call --session --dest Kelvo.Application "
                            "--object-path /Kelvo/Application "
                            "--method Kelvo.Application.ClassFactory.CreateInstance";
  EXPECT_EQ(output(gdbus), "(objectpath '/Kelvo/Application/Object/1',)\n");

  // The started instance: the one connection on the bus besides ours.
  GDBusConnection *client = m_clients.front();
  CallResult names = call(client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "ListNames");
  ASSERT_TRUE(names.ok()) << names.error;
  std::vector<unsigned> pids;
  GVariant *list = g_variant_get_child_value(names.value, 0);
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    const char *name = nullptr;
    g_variant_get_child(list, i, "&s", &name);
    if (name[0] != ':' || std::string(name) == g_dbus_connection_get_unique_name(client))
      continue;
    CallResult pid =
        call(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", name));
    if (pid.ok())
      pids.push_back(static_cast<unsigned>(std::stoul(pid.text())));
  }
  g_variant_unref(list);
  ASSERT_EQ(pids.size(), 1u);
  const pid_t started = static_cast<pid_t>(pids[0]);
  EXPECT_NE(readText("/proc/" + std::to_string(started) + "/cmdline").find("-Automation"),
            std::string::npos);
  // Its dialog is on the screen.
  const std::string windows = output("timeout 10 xdotool search --sync --onlyvisible --pid " +
                                     std::to_string(started) + " --name '^Tarnwick By'");
  EXPECT_FALSE(windows.empty());
  // The gdbus client has left: its object has gone, and the name is free.
  EXPECT_FALSE(nameHasOwner("Kelvo.Application"));
  kill(started, SIGTERM);
  for (int i = 0; i < 100 && kill(started, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
