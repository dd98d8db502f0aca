// The automation layer's back end: the object bus through which clients
// reach the program's class factories and the objects they create. COM on
// Windows; the D-Bus session bus elsewhere (app/dbus/). Either dispatches
// clients' calls on the user-interface thread, through the main dialog's
// modal loop; neither needs anything of its platform in this interface.
#pragma once

class COleObjectFactory;

class AutomationBackEnd {
public:
  virtual ~AutomationBackEnd() = default;

  // Starts the layer on the calling thread; false only when it cannot
  // start at all.
  virtual bool initialise() = 0;
  // Makes the factory reachable as running: clients' creation requests
  // reach its OnCreateObject. Sets m_bRegistered; false on failure.
  virtual bool registerRunning(COleObjectFactory &factory) = 0;
  // Rewrites (bRegister) or removes the registration through which a
  // client's request starts this program as "-Automation".
  virtual bool updateRegistration(const COleObjectFactory &factory, bool bRegister) = 0;
  // Takes a running factory off the bus; its live objects lose their clients.
  virtual void revoke(COleObjectFactory &factory) = 0;
  // The application's count of active objects has become count.
  virtual void objectCountChanged(long count) { (void)count; }
};

// The platform's back end.
AutomationBackEnd &automationBackEnd();
