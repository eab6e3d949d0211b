// Digests taken on a second thread equal those taken directly, one after another.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "background_digest.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

TEST(BackgroundDigest, EqualsTheDirectDigestForEachInTurn) {
  BackgroundDigest hashing;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{1} << 20, std::size_t{3}}) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + size);
    hashing.start(bytes);
    const auto digest = hashing.result();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, *dp::sha256(bytes)) << size;
  }
}

}  // namespace
}  // namespace dovapkg
