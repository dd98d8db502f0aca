// The start-up with the automation layer: a start by a user refreshes the
// activation file, a start by the bus owns the name, the dialog runs in
// both, the program runs on without a bus, and a layer that cannot start
// ends the program after its box.
#include "tests/automation/bus_fixture.h"

#include <filesystem>

#include <wx/toplevel.h>

#include "app/afx_ole.h"
#include "app/auto_proxy.h"
#include "app/command_line.h"
#include "app/dbus/activation_file.h"
#include "app/kelvo_app.h"

namespace {

CKelvoApp &app() { return *static_cast<CKelvoApp *>(wxTheApp); }

std::string expectedFile() {
  return dbus_automation::activationFileText(
      "Kelvo.Application", std::filesystem::read_symlink("/proc/self/exe").string());
}

} // namespace

TEST_F(BusTest, StartByAUserRewritesTheActivationFileAndOwnsNoName) {
  ASSERT_TRUE(startBus());
  std::filesystem::create_directories(m_dataHome + "/dbus-1/services");
  testsupport::writeImage(activationFile(), {'o', 'l', 'd'});
  const bool result = runStart("", [&](CKelvoDlg &dlg) {
    EXPECT_EQ(readText(activationFile()), expectedFile());
    EXPECT_TRUE(readText(activationFile()).find(" -Automation\n") != std::string::npos);
    EXPECT_FALSE(nameHasOwner("Kelvo.Application"));
    EXPECT_FALSE(CKelvoDlgAutoProxy::factory.m_bRegistered);
    EXPECT_EQ(app().m_pMainWnd, &dlg);
    EXPECT_TRUE(dlg.IsModal());
    EXPECT_TRUE(dlg.IsShown());
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(app().m_pMainWnd, nullptr);
}

TEST_F(BusTest, StartByTheBusOwnsTheNameAndStillRunsTheDialog) {
  ASSERT_TRUE(startBus());
  for (const char *cmdLine :
       {"-Automation", "/Automation", "-Embedding", "/embedding", "  -AUTOMATION --drive 0=x"}) {
    SCOPED_TRACE(cmdLine);
    const bool result = runStart(cmdLine, [&](CKelvoDlg &dlg) {
      EXPECT_TRUE(nameHasOwner("Kelvo.Application"));
      EXPECT_TRUE(CKelvoDlgAutoProxy::factory.m_bRegistered);
      EXPECT_TRUE(dlg.IsModal());
      EXPECT_TRUE(dlg.IsShown());
    });
    EXPECT_FALSE(result);
    // Only a start by a user writes the activation file.
    EXPECT_FALSE(std::filesystem::exists(activationFile()));
    COleObjectFactory::RevokeAll();
    EXPECT_FALSE(nameHasOwner("Kelvo.Application"));
  }
}

TEST(StartFlags, TheFrameworksReadingOfTheCommandLine) {
  struct Case {
    const char *cmdLine;
    bool embedded;
    bool automated;
    const char *rest;
  };
  const Case cases[] = {
      {"-Embedding", true, false, ""},
      {"/EMBEDDING", true, false, ""},
      {"-Automation", false, true, ""},
      {"  /automation --drive 0=a", false, true, " --drive 0=a"},
      {"-Automationfoo", false, true, "foo"},
      {"--drive 0=a -Automation", false, false, "--drive 0=a -Automation"},
      {"Automation", false, false, "Automation"},
      {"-Automatio", false, false, "-Automatio"},
      {"", false, false, ""},
  };
  CKelvoApp &a = app();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cmdLine);
    a.m_lpCmdLine = c.cmdLine;
    // The start-up's order: RunAutomated is asked only when RunEmbedded said no.
    const bool embedded = a.RunEmbedded();
    const bool automated = !embedded && a.RunAutomated();
    EXPECT_EQ(embedded, c.embedded);
    EXPECT_EQ(automated, c.automated);
    EXPECT_EQ(a.m_lpCmdLine, c.rest);
  }
  a.m_lpCmdLine.clear();

  // The program's own parser takes the flag in first place only.
  struct ParseCase {
    std::vector<std::string> args;
    bool ok;
    const char *flag;
  };
  const ParseCase parses[] = {
      {{"-Automation"}, true, "-Automation"},
      {{"/Embedding", "--drive", "0=a"}, true, "/Embedding"},
      {{"--drive", "0=a", "-Automation"}, false, ""},
      {{"-Automation", "-Embedding"}, false, ""},
  };
  for (const ParseCase &c : parses) {
    CommandLine line;
    std::string error;
    EXPECT_EQ(parseCommandLine(c.args, line, error), c.ok) << c.args[0];
    if (c.ok) {
      EXPECT_EQ(line.serverFlag, c.flag);
    }
  }
}

TEST_F(BusTest, WithoutASessionBusTheProgramRunsOn) {
  // An address where nothing listens: no bus, and no autolaunch of one.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_temp / "no-bus").c_str(), 1);
  for (const char *cmdLine : {"", "-Automation"}) {
    SCOPED_TRACE(cmdLine);
    bool shown = false;
    EXPECT_FALSE(runStart(cmdLine, [&](CKelvoDlg &dlg) { shown = dlg.IsShown(); }));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(CKelvoDlgAutoProxy::factory.m_bRegistered);
  }
  // The user's start needed no bus for its file.
  EXPECT_EQ(readText(activationFile()), expectedFile());
}

TEST_F(BusTest, LayerThatCannotStartShowsItsBoxAndTheProgramEnds) {
  ASSERT_TRUE(startBus());
  automation::initialiseLayer = [] { return false; };
  for (const char *cmdLine : {"", "-Automation"}) {
    SCOPED_TRACE(cmdLine);
    app().m_lpCmdLine = cmdLine;
    bool result = true;
    wxTEST_DIALOG(
        result = app().InitInstance(),
        uitest::ExpectMessage("OLE initialization failed.  Make sure that the OLE libraries "
                              "are the correct version.",
                              wxOK));
    EXPECT_FALSE(result);
    EXPECT_EQ(app().m_pMainWnd, nullptr);
    for (wxWindow *window : wxTopLevelWindows)
      EXPECT_EQ(dynamic_cast<CKelvoDlg *>(window), nullptr);
    EXPECT_FALSE(std::filesystem::exists(activationFile()));
    EXPECT_FALSE(nameHasOwner("Kelvo.Application"));
  }
}
