#pragma once

// SHA-256 digests of a run of buffers that the caller fills and writes one after another. A
// second thread takes the digests while the caller goes on with the next buffers; when it falls
// behind and every buffer waits for its digest, the caller takes the oldest waiting digest itself.
// So both cores stay busy whichever of the two kinds of work is the larger. Where no thread can
// be started, the caller takes every digest. An exception raised while a digest is taken
// (std::bad_alloc, say) is raised again by the caller's next call of next_buffer(), queue() or
// finish(), on the caller's thread, never on the second.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dova/package.hpp"

namespace dovapkg {

class DigestQueue {
 public:
  using Digest = std::optional<dova::package::Result<dova::package::Sha256>>;

  // At most `buffers` buffers (at least one). A size over `spare_limit` bytes waits until every
  // earlier digest is taken and gets the largest buffer, so that only one buffer ever holds more
  // than the limit: large images are not held twice.
  explicit DigestQueue(std::size_t buffers = 4, std::size_t spare_limit = std::size_t{16} << 20);
  // Waits for the digest under way, if any; digests still waiting are not taken.
  ~DigestQueue();
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  // A buffer of `size` bytes to fill (its contents are left over from earlier use). Each call
  // is followed by one queue().
  std::vector<std::uint8_t>& next_buffer(std::size_t size);
  // Queues the digest of the buffer last handed out; it is stored in `into`, which must stay in
  // place until finish() returns or the queue ends. The buffer may still be read (written to a
  // file, say) until the next next_buffer() or finish(), but not changed.
  void queue(Digest& into);
  // Returns when every queued digest is stored.
  void finish();

 private:
  struct Job {
    std::size_t buffer;
    Digest* into;
  };

  void run();
  // Takes the digest of the oldest waiting job on the calling thread; `lock` is held on entry
  // and on return.
  void take_oldest(std::unique_lock<std::mutex>& lock);
  // Raises the stored failure, if any; `lock` is held.
  void raise_failure(std::unique_lock<std::mutex>& lock);

  const std::size_t max_buffers_;
  const std::size_t spare_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::vector<std::size_t> free_;  // buffers neither waiting nor being hashed nor handed out
  std::deque<Job> waiting_;
  std::size_t hashing_ = 0;  // jobs taken, digest not yet stored
  std::size_t handed_out_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;  // raised while taking a digest, not yet raised again
  std::thread worker_;          // last: started once the rest is ready
};

}  // namespace dovapkg
