// Digests taken through the queue equal those taken directly, whichever thread takes them, and no
// buffer is handed out again before its digest is taken.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "digest_queue.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// Bytes that differ from buffer to buffer, so that a buffer refilled before its digest was taken
// shows as a wrong digest.
std::vector<std::uint8_t> pattern(std::size_t size, std::size_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed * 7);
  return bytes;
}

TEST(DigestQueue, EveryDigestIsThatOfItsBuffer) {
  const struct {
    const char* name;
    std::size_t buffers;
    std::size_t spare_limit;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"one buffer", 1, 1 << 20, {0, 1, 64, 3, 1 << 20}},
      {"several buffers, a long digest last", 4, 8 << 20,
       [] {
         std::vector<std::size_t> sizes(200, 64 << 10);
         sizes.push_back(4 << 20);
         return sizes;
       }()},
      {"sizes that change", 3, 1 << 20, {1 << 16, 0, 5, 1 << 18, 1, 1 << 16, 7, 1 << 17, 2, 3}},
      {"larger than the spare limit", 4, 1000, std::vector<std::size_t>(20, 4096)},
      {"small and large in turn",
       4,
       4096,
       {100, 200, 300, 400, 500, 600, 8192, 9000, 100, 200, 300, 400, 500, 10000, 8192, 1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<DigestQueue::Digest> digests(c.sizes.size());
    std::vector<std::vector<std::uint8_t>> expected;
    std::set<const std::vector<std::uint8_t>*> buffers;
    // The digest of a buffer's last use is stored before the buffer is handed out again.
    std::map<const std::vector<std::uint8_t>*, std::size_t> last_use;
    std::set<const std::vector<std::uint8_t>*> large;
    {
      DigestQueue queue(c.buffers, c.spare_limit);
      for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        std::vector<std::uint8_t>& buffer = queue.next_buffer(c.sizes[i]);
        ASSERT_EQ(buffer.size(), c.sizes[i]) << c.name;
        if (auto used = last_use.find(&buffer); used != last_use.end()) {
          ASSERT_TRUE(digests[used->second].has_value()) << c.name << " #" << used->second;
        }
        last_use[&buffer] = i;
        if (c.sizes[i] > c.spare_limit) large.insert(&buffer);
        expected.push_back(pattern(c.sizes[i], i));
        buffer = expected.back();
        buffers.insert(&buffer);
        queue.queue(digests[i]);
      }
      queue.finish();
      for (std::size_t i = 0; i < digests.size(); ++i) {
        ASSERT_TRUE(digests[i].has_value()) << c.name << " #" << i;
        ASSERT_TRUE(*digests[i]) << c.name << " #" << i;
        EXPECT_EQ(**digests[i], *dp::sha256(expected[i])) << c.name << " #" << i;
      }
    }
    EXPECT_LE(buffers.size(), c.buffers) << c.name;
    // Only one buffer ever holds more than the spare limit.
    EXPECT_LE(large.size(), 1u) << c.name;
  }
}

// A queue dropped with digests still waiting (a command that failed part-way) ends; whatever it
// stored meanwhile is right.
TEST(DigestQueue, EndsWithDigestsWaiting) {
  std::vector<DigestQueue::Digest> digests(8);
  std::vector<std::vector<std::uint8_t>> expected;
  {
    DigestQueue queue(4);
    for (std::size_t i = 0; i < digests.size(); ++i) {
      expected.push_back(pattern(1 << 20, i));
      queue.next_buffer(1 << 20) = expected.back();
      queue.queue(digests[i]);
    }
  }
  for (std::size_t i = 0; i < digests.size(); ++i) {
    if (digests[i]) {
      EXPECT_EQ(**digests[i], *dp::sha256(expected[i])) << i;
    }
  }
}

}  // namespace
}  // namespace dovapkg
