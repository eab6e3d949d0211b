#include "digest_queue.hpp"

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

#include "pending_files.hpp"

namespace dovapkg {

namespace dp = dova::package;

DigestQueue::DigestQueue(std::size_t buffers, std::size_t spare_limit)
    : max_buffers_(std::max<std::size_t>(buffers, 1)), spare_limit_(spare_limit) {
  // The crypto library sets itself up on its first use, and does not survive a failure of that
  // on a second thread (a null lock where memory ran out): the first use is here, and a queue
  // that cannot take a digest on this thread starts no second one.
  if (!dp::sha256({})) return;
  // Room for every buffer to come back, so that the second thread never allocates to return one.
  free_.reserve(max_buffers_);
  try {
    // The thread starts with the cleanup signals (pending_files.hpp) blocked, and keeps them so:
    // their handler then runs on the thread that writes the files, which stops while it removes
    // them.
    // On this thread it would race with a file being created, and with a group of renames the
    // writer holds the signals back for.
    const SignalsHeld held;
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: the caller takes each digest as it is queued.
  }
}

DigestQueue::~DigestQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::vector<std::uint8_t>& DigestQueue::next_buffer(std::size_t size) {
  std::unique_lock lock(mutex_);
  // A new buffer while there is room for one; otherwise wait for a free one, taking waiting
  // digests meanwhile rather than idling. Buffers never move once made: a digest under way
  // reads one without the lock.
  if (free_.empty() && buffers_.size() < max_buffers_ &&
      (buffers_.empty() || size <= spare_limit_)) {
    buffers_.reserve(max_buffers_);
    buffers_.emplace_back();
    free_.push_back(buffers_.size() - 1);
  }
  while (free_.empty()) {
    if (!waiting_.empty()) {
      take_oldest(lock);
    } else {
      changed_.wait(lock, [this] { return !free_.empty() || !waiting_.empty(); });
    }
  }
  if (size > spare_limit_) {
    // A large image is alone in use, and in the buffer that is already the largest, so that at
    // most one buffer ever grows past the limit.
    while (!waiting_.empty()) take_oldest(lock);
    changed_.wait(lock, [this] { return hashing_ == 0; });
    std::iter_swap(std::max_element(free_.begin(), free_.end(),
                                    [this](std::size_t a, std::size_t b) {
                                      return buffers_[a].capacity() < buffers_[b].capacity();
                                    }),
                   free_.end() - 1);
  }
  raise_failure(lock);
  handed_out_ = free_.back();
  free_.pop_back();
  // The buffer is the caller's now: sized without holding up the other thread.
  std::vector<std::uint8_t>& buffer = buffers_[handed_out_];
  lock.unlock();
  try {
    buffer.resize(size);
  } catch (...) {
    lock.lock();
    free_.push_back(handed_out_);
    throw;
  }
  return buffer;
}

void DigestQueue::queue(Digest& into) {
  std::unique_lock lock(mutex_);
  raise_failure(lock);
  waiting_.push_back(Job{handed_out_, &into});
  if (!worker_.joinable()) {
    take_oldest(lock);
    raise_failure(lock);
    return;
  }
  lock.unlock();
  changed_.notify_all();
}

void DigestQueue::finish() {
  std::unique_lock lock(mutex_);
  while (!waiting_.empty()) take_oldest(lock);
  changed_.wait(lock, [this] { return hashing_ == 0; });
  raise_failure(lock);
}

void DigestQueue::raise_failure(std::unique_lock<std::mutex>& lock) {
  if (!failure_) return;
  const std::exception_ptr failure = std::exchange(failure_, nullptr);
  lock.unlock();
  std::rethrow_exception(failure);
}

void DigestQueue::take_oldest(std::unique_lock<std::mutex>& lock) {
  const Job job = waiting_.front();
  waiting_.pop_front();
  ++hashing_;
  // Nobody changes a buffer between its queue() and the storing of its digest.
  const std::span<const std::uint8_t> bytes(buffers_[job.buffer]);
  lock.unlock();
  Digest digest;
  std::exception_ptr raised;
  try {
    digest = dp::sha256(bytes);
  } catch (...) {
    raised = std::current_exception();
  }
  lock.lock();
  if (raised) {
    if (!failure_) failure_ = raised;
  } else {
    *job.into = std::move(digest);
  }
  --hashing_;
  free_.push_back(job.buffer);
  changed_.notify_all();
}

void DigestQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
    if (stopping_) return;
    take_oldest(lock);
  }
}

}  // namespace dovapkg
