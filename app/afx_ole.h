// The framework's automation calls that the application and its objects make.
#pragma once

#include <functional>

// Starts the automation layer (the back end's initialise); false when it
// cannot start.
bool AfxOleInit();
// Raise and lower the application's count of active objects.
void AfxOleLockApp();
void AfxOleUnlockApp();
long AfxOleGetObjectCount();

namespace automation {

// What AfxOleInit runs; a test puts a failing start here to reach the
// start-up's failure box, which no real machine here gives.
extern std::function<bool()> initialiseLayer;

} // namespace automation
