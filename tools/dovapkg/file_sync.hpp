#pragma once

// Making written files durable, one file or many together. Each fsync ends with a flush of the
// disk's write cache, which takes milliseconds on a virtual disk even when nothing is left to
// write, so a thousand files synced one by one take seconds. A group is synced together instead:
// writeback starts as each file is written, then one sync of each file system the group is on
// writes out whatever is left and flushes once, and each file is then asked for its own writeback
// errors.

#include <cstddef>
#include <optional>
#include <span>

namespace dovapkg {

// Starts writing the file's data to disk without waiting for it. Only a hint: where it is not
// supported, nothing happens and the sync does all the work.
void start_writeback(int fd);

// The file of a group that failed to sync, by its place in the group, and the error.
struct SyncFailure {
  std::size_t index;
  int error;
};

// Makes the data and attributes of every file durable. On a failure, names the first file whose
// sync or writeback failed.
std::optional<SyncFailure> sync_files(std::span<const int> fds);

// How many files one group may hold open at once: half of the process's limit on open files, so
// that the rest of the command keeps room.
std::size_t sync_group_limit();

}  // namespace dovapkg
