#pragma once

// SHA-256 on a second thread, while the caller does other work with the same bytes, such as
// writing them to a file: on a machine with a spare core the digest then costs no extra time.
// Where no thread can be started, the digest is taken when it is asked for.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "dova/package.hpp"

namespace dovapkg {

class BackgroundDigest {
 public:
  BackgroundDigest();
  // Waits for a digest under way.
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // Starts the digest of `bytes`, which must stay alive and unchanged until result() returns.
  // One digest at a time: each start() is followed by a result().
  void start(std::span<const std::uint8_t> bytes);
  // Waits for the digest and returns it.
  dova::package::Result<dova::package::Sha256> result();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const std::uint8_t> bytes_;
  bool requested_ = false;
  bool stopping_ = false;
  std::optional<dova::package::Result<dova::package::Sha256>> done_;
  std::thread worker_;  // last: started once the rest is ready
};

}  // namespace dovapkg
