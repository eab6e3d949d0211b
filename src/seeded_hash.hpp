// Hashes for tables keyed by values a file chooses (tile ids, step positions).
//
// The standard library hashes an integer to itself: a report whose tile ids are multiples of a
// table's bucket count puts them all in one bucket, and each insertion and lookup walks them all
// (quadratic work from a small file). Each SeededHash draws its own seed, which no file can know
// in advance, and mixes it into every key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace dova::package {

class SeededHash {
 public:
  SeededHash() {
    std::random_device source;
    seed_ = (std::uint64_t{source()} << 32) ^ source();
  }

  std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(mix(key)); }

  // One value of three 32-bit keys: two of them side by side in one word, then the third.
  std::size_t operator()(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    return static_cast<std::size_t>(mix(mix((std::uint64_t{a} << 32) | b) ^ c));
  }

 private:
  // The seed, then splitmix64's finaliser: every bit of the key moves every bit of the result.
  std::uint64_t mix(std::uint64_t x) const {
    x ^= seed_;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
  }

  std::uint64_t seed_ = 0;
};

}  // namespace dova::package
