/*
 * Hashes a byte span on a worker thread while the caller keeps working with the same bytes.
 * start() posts the span under the mutex and wakes the worker, which copies the span, hashes it
 * without the lock, then stores the result in done_ and signals. result() waits for done_ and
 * takes it. The destructor sets stopping_ and joins the worker. If no thread could be started,
 * result() hashes on the caller's thread instead.
 */
#include "background_digest.hpp"

#include <system_error>
#include <utility>

namespace dovapkg {

namespace dp = dova::package;

BackgroundDigest::BackgroundDigest() {
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: result() takes the digest itself.
  }
}

BackgroundDigest::~BackgroundDigest() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundDigest::start(std::span<const std::uint8_t> bytes) {
  {
    const std::lock_guard lock(mutex_);
    bytes_ = bytes;
    requested_ = true;
    done_.reset();
  }
  changed_.notify_all();
}

dp::Result<dp::Sha256> BackgroundDigest::result() {
  std::unique_lock lock(mutex_);
  if (!worker_.joinable()) {
    requested_ = false;
    return dp::sha256(bytes_);
  }
  changed_.wait(lock, [this] { return done_.has_value(); });
  // Taking the value leaves done_ empty, so the next result() waits for the digest of the next
  // start() rather than returning this one again.
  return *std::exchange(done_, std::nullopt);
}

void BackgroundDigest::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return requested_ || stopping_; });
    // A digest under way is finished before stopping, so that no one waits for it in vain.
    if (!requested_) return;
    requested_ = false;
    const std::span<const std::uint8_t> bytes = bytes_;
    // The lock is released during the hash, so the destructor and result() are not held up by it;
    // the span was copied out first.
    lock.unlock();
    auto digest = dp::sha256(bytes);
    lock.lock();
    done_ = std::move(digest);
    changed_.notify_all();
  }
}

}  // namespace dovapkg
