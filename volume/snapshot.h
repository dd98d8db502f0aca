// Which of the states a filesystem keeps to read, where it keeps two.
#pragma once

namespace volume {

// QNX6: the superblock with the higher serial, or the other, the
// filesystem as it was before the last sync.
enum class Snapshot { Active, Previous };

} // namespace volume
