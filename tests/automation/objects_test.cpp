// Objects of the factory on the bus: created by a client, attached to the
// main dialog, counted, released by their creator or by its leaving; one
// creation per instance; the exit sequence and the destructor detach them.
#include "tests/automation/bus_fixture.h"

#include <iostream>

#include "app/afx_ole.h"
#include "app/auto_proxy.h"

namespace {

const char *const kUnknown = "Kelvo.Application.Unknown";

void onVanished(GDBusConnection *, const char *, void *flag) { *static_cast<bool *>(flag) = true; }

} // namespace

// The instance's own name: the well-known one is given up at the first creation.
class ObjectTest : public BusTest {
protected:
  CallResult unknown(GDBusConnection *client, const std::string &path, const char *method) {
    return call(client, m_server, path, kUnknown, method);
  }
  // Creates an object for client; its path, or empty after a failure.
  std::string create(GDBusConnection *client) {
    m_server = nameOwner("Kelvo.Application");
    EXPECT_FALSE(m_server.empty());
    CallResult created = createInstance(client);
    EXPECT_TRUE(created.ok()) << created.error;
    return created.text();
  }
  std::string m_server;
};

TEST_F(ObjectTest, ClientCreatesAnObjectAttachedToTheDialogAndReleasesIt) {
  ASSERT_TRUE(startBus());
  runStart("-Automation", [&](CKelvoDlg &dlg) {
    GDBusConnection *client = connectClient();
    EXPECT_EQ(dlg.m_pAutoProxy, nullptr);
    EXPECT_EQ(AfxOleGetObjectCount(), 0);
    const std::string path = create(client);
    EXPECT_EQ(path.rfind("/Kelvo/Application/Object/", 0), 0u) << path;
    ASSERT_NE(dlg.m_pAutoProxy, nullptr);
    EXPECT_EQ(dlg.m_pAutoProxy->m_pDialog, &dlg);
    EXPECT_STREQ(dlg.m_pAutoProxy->GetRuntimeClass()->m_lpszClassName, "CKelvoDlgAutoProxy");
    EXPECT_EQ(AfxOleGetObjectCount(), 1);

    // AddRef makes two references: the first Release leaves the object be.
    EXPECT_TRUE(unknown(client, path, "AddRef").ok());
    EXPECT_TRUE(unknown(client, path, "Release").ok());
    EXPECT_NE(dlg.m_pAutoProxy, nullptr);
    EXPECT_EQ(AfxOleGetObjectCount(), 1);
    EXPECT_TRUE(unknown(client, path, "Release").ok());
    EXPECT_EQ(dlg.m_pAutoProxy, nullptr);
    EXPECT_EQ(AfxOleGetObjectCount(), 0);
    // The object has left the bus.
    EXPECT_EQ(unknown(client, path, "AddRef").error, "org.freedesktop.DBus.Error.UnknownMethod");
  });
}

TEST_F(ObjectTest, CreatorLeavingTheBusDropsItsReferences) {
  ASSERT_TRUE(startBus());
  runStart("-Automation", [&](CKelvoDlg &dlg) {
    GDBusConnection *client = connectClient();
    GDBusConnection *other = connectClient();
    const std::string path = create(client);
    EXPECT_TRUE(unknown(client, path, "AddRef").ok());
    EXPECT_TRUE(unknown(client, path, "AddRef").ok());
    ASSERT_NE(dlg.m_pAutoProxy, nullptr);
    g_dbus_connection_close_sync(client, nullptr, nullptr);
    EXPECT_TRUE(waitUntil([&] { return dlg.m_pAutoProxy == nullptr; }));
    EXPECT_EQ(AfxOleGetObjectCount(), 0);
    EXPECT_EQ(unknown(other, path, "AddRef").error, "org.freedesktop.DBus.Error.UnknownMethod");
  });
}

// A peer that holds no reference cannot take one or drop the creator's,
// or any client on the bus could destroy another's object.
TEST_F(ObjectTest, OnlyTheCreatorTakesAndDropsReferences) {
  ASSERT_TRUE(startBus());
  runStart("-Automation", [&](CKelvoDlg &dlg) {
    GDBusConnection *client = connectClient();
    GDBusConnection *other = connectClient();
    const std::string path = create(client);
    for (const char *method : {"Release", "AddRef", "Release"})
      EXPECT_EQ(unknown(other, path, method).error, "org.freedesktop.DBus.Error.AccessDenied")
          << method;
    EXPECT_NE(dlg.m_pAutoProxy, nullptr);
    EXPECT_EQ(AfxOleGetObjectCount(), 1);
    // The other peer leaving changes nothing either. Once the bus has told
    // the creator's connection of it, it has told whoever watches, the
    // server too, before the creator's next call: that Release drops the
    // last reference.
    bool left = false;
    const unsigned watch = g_bus_watch_name_on_connection(
        client, g_dbus_connection_get_unique_name(other), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        &onVanished, &left, nullptr);
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    EXPECT_TRUE(waitUntil([&] { return left; })) << "the bus did not tell the peer's leaving";
    g_bus_unwatch_name(watch);
    EXPECT_NE(dlg.m_pAutoProxy, nullptr);
    EXPECT_TRUE(unknown(client, path, "Release").ok());
    EXPECT_EQ(dlg.m_pAutoProxy, nullptr);
  });
}

TEST_F(ObjectTest, OneInstanceServesOneCreation) {
  ASSERT_TRUE(startBus());
  runStart("-Automation", [&](CKelvoDlg &dlg) {
    GDBusConnection *first = connectClient();
    GDBusConnection *second = connectClient();
    const std::string path = create(first);
    CKelvoDlgAutoProxy *proxy = dlg.m_pAutoProxy;
    ASSERT_NE(proxy, nullptr);
    // The name is given up before the creator has its answer: the next
    // request asks the bus for a new instance (this bus has no activation
    // file, so there is none to start).
    EXPECT_FALSE(nameHasOwner("Kelvo.Application"));
    EXPECT_EQ(createInstance(second).error, "org.freedesktop.DBus.Error.ServiceUnknown");
    // Nor does the instance serve one sent to its own name: it passes it to
    // the instance the name would start, and the bus's answer comes back.
    EXPECT_EQ(createInstance(second, m_server).error, "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_EQ(dlg.m_pAutoProxy, proxy);
    EXPECT_EQ(AfxOleGetObjectCount(), 1);
  });
}

TEST_F(ObjectTest, ExitSequenceDetachesALiveProxy) {
  ASSERT_TRUE(startBus());
  runStart("-Automation", [&](CKelvoDlg &dlg) {
    GDBusConnection *client = connectClient();
    const std::string path = create(client);
    CKelvoDlgAutoProxy *proxy = dlg.m_pAutoProxy;
    ASSERT_NE(proxy, nullptr);
    wxTEST_DIALOG(dlg.OnOK(), uitest::ExpectMessage("Do you really want to quit ?", wxOK));
    EXPECT_EQ(m_exitStatus, 0);
    EXPECT_EQ(dlg.m_pAutoProxy, nullptr);
    EXPECT_EQ(proxy->m_pDialog, nullptr);
    EXPECT_EQ(AfxOleGetObjectCount(), 1);
    // Its final release no longer reaches the dialog.
    EXPECT_TRUE(unknown(client, path, "Release").ok());
    EXPECT_EQ(AfxOleGetObjectCount(), 0);
    EXPECT_EQ(dlg.m_pAutoProxy, nullptr);
  });
}

TEST_F(ObjectTest, EscapeEndsTheRunAndTheDialogsDestructorDetaches) {
  ASSERT_TRUE(startBus());
  GDBusConnection *client = nullptr;
  CKelvoDlgAutoProxy *proxy = nullptr;
  std::string path;
  EXPECT_FALSE(runStart("-Automation", [&](CKelvoDlg &dlg) {
    client = connectClient();
    path = create(client);
    proxy = dlg.m_pAutoProxy;
  }));
  ASSERT_NE(proxy, nullptr);
  // The dialog is gone; the object lives on, detached, until its release.
  EXPECT_EQ(proxy->m_pDialog, nullptr);
  EXPECT_EQ(AfxOleGetObjectCount(), 1);
  EXPECT_TRUE(unknown(client, path, "Release").ok());
  EXPECT_EQ(AfxOleGetObjectCount(), 0);
}

TEST_F(ObjectTest, ObjectCreatedWithoutAMainWindowAttachesToNothing) {
  ASSERT_TRUE(startBus());
  ASSERT_TRUE(COleObjectFactory::RegisterAll());
  GDBusConnection *client = connectClient();
  const std::string path = create(client);
  EXPECT_EQ(AfxOleGetObjectCount(), 1);
  EXPECT_TRUE(unknown(client, path, "Release").ok());
  EXPECT_EQ(AfxOleGetObjectCount(), 0);
}

namespace {

struct Introspection {
  std::string output;
  bool done = false;
};

void onIntrospected(GObject *source, GAsyncResult *result, void *data) {
  auto *state = static_cast<Introspection *>(data);
  gchar *out = nullptr;
  if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) &&
      out != nullptr)
    state->output = out;
  g_free(out);
  state->done = true;
}

} // namespace

// What a client sees of a live object: COM's reference counting and the
// program's dispatch interface, which has no members and carries its id.
TEST_F(ObjectTest, IntrospectionOfALiveObjectShowsTheEmptyDispatchInterface) {
  ASSERT_TRUE(startBus());
  runStart("-Automation", [&](CKelvoDlg &) {
    GDBusConnection *client = connectClient();
    const std::string path = create(client);
    GSubprocess *gdbus = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "gdbus",
                                          "introspect", "--session", "--dest", m_server.c_str(),
                                          "--object-path", path.c_str(), nullptr);
    ASSERT_NE(gdbus, nullptr);
    Introspection state;
    // Asynchronous: this thread answers the introspection meanwhile.
    g_subprocess_communicate_utf8_async(gdbus, nullptr, nullptr, &onIntrospected, &state);
    const bool answered = waitUntil([&] { return state.done; });
    if (!answered) {
      // Its callback still comes, with what state holds now.
      g_subprocess_force_exit(gdbus);
      waitUntil([&] { return state.done; });
    }
    EXPECT_TRUE(answered) << "gdbus introspect did not end";
    g_object_unref(gdbus);
    std::cout << "gdbus introspect --session --dest " << m_server << " --object-path " << path
              << "\n"
              << state.output;
    // Each interface's block, and nothing under its headings.
    const std::string dispatch =
        "  @Kelvo.InterfaceId(\"{FCC01FDF-C143-4B37-ABDC-96A0A031F48C}\")\n"
        "  interface Kelvo.Application.Dispatch {\n"
        "    methods:\n"
        "    signals:\n"
        "    properties:\n"
        "  };\n";
    const std::string unknown = "  interface Kelvo.Application.Unknown {\n"
                                "    methods:\n"
                                "      AddRef();\n"
                                "      Release();\n"
                                "    signals:\n"
                                "    properties:\n"
                                "  };\n";
    EXPECT_NE(state.output.find(dispatch), std::string::npos) << state.output;
    EXPECT_NE(state.output.find(unknown), std::string::npos) << state.output;
  });
}
