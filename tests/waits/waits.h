// Waits for what a test waits for by the event itself: a byte in a pipe, a
// process's end, a path made, a change of the mount table. The one limit of
// each wait is long enough for any machine: it only turns a hang into a
// failure, and never decides how a test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace testwaits {

inline constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(60);

// True once fd has data, its end or an error to read.
bool waitReadable(int fd, std::chrono::milliseconds limit = kLimit);

// The status (as waitpid gives it) of child once it has ended; none when it
// still runs at the limit.
std::optional<int> waitForExit(pid_t child, std::chrono::milliseconds limit = kLimit);

// True once process pid, a child of this one or not, has ended.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit = kLimit);

// True once path is there, made or renamed into place, its folders made
// meanwhile; false when process watched (unless 0) ends first.
bool waitForPath(const std::filesystem::path &path, pid_t watched = 0,
                 std::chrono::milliseconds limit = kLimit);

// True once holds() does, asked at once and again after each change of this
// process's mount table; false when process watched (unless 0) ends first.
bool waitForMountTable(const std::function<bool()> &holds, pid_t watched = 0,
                       std::chrono::milliseconds limit = kLimit);

} // namespace testwaits
