#include "file_sync.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace dovapkg {
namespace {

// Groups above this size gain nothing more from syncing together.
constexpr std::size_t MAX_GROUP = 4096;

}  // namespace

void start_writeback(int fd) {
#ifdef __linux__
  [[maybe_unused]] const int ignored = ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

std::optional<SyncFailure> sync_files(std::span<const int> fds) {
#ifdef __linux__
  // One file is synced alone: syncing its file system would also write out other programs' data.
  if (fds.size() > 1) {
    std::vector<dev_t> synced;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      struct stat info {};
      if (::fstat(fds[i], &info) != 0) return SyncFailure{i, errno};
      if (std::find(synced.begin(), synced.end(), info.st_dev) != synced.end()) continue;
      if (::syncfs(fds[i]) != 0) return SyncFailure{i, errno};
      synced.push_back(info.st_dev);
    }
    // The file systems' syncs wrote every file out; waiting on each file's range (already
    // written, so nothing is waited for) reports a writeback error of that file, which a file
    // system's sync does not attribute to a file.
    constexpr unsigned WAIT =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (::sync_file_range(fds[i], 0, 0, WAIT) != 0) return SyncFailure{i, errno};
    }
    return std::nullopt;
  }
#endif
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (::fsync(fds[i]) != 0) return SyncFailure{i, errno};
  }
  return std::nullopt;
}

std::size_t sync_group_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return MAX_GROUP;
  }
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 2), 1, MAX_GROUP);
}

}  // namespace dovapkg
