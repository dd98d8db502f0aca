// Files, devices and modules open through the platform layer in this
// process: tests compare it before and after, so a path that forgets its
// CloseHandle or FreeLibrary shows.
#pragma once

namespace platform {

long openHandleCount();

} // namespace platform
