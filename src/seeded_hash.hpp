// Hashes for tables keyed by values a file chooses (tile ids, step positions, names).
//
// The standard library hashes an integer to itself: a report whose tile ids are multiples of a
// table's bucket count puts them all in one bucket, and each insertion and lookup walks them all
// (quadratic work from a small file). Its text hash has a fixed seed, and texts that collide under
// every seed are known for its family. Each SeededHash draws its own seed, which no file can know
// in advance, and mixes it into every word of the key.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace dova::package {

class SeededHash {
 public:
  SeededHash() noexcept {
    try {
      std::random_device source;
      seed_ = (std::uint64_t{source()} << 32) ^ source();
    } catch (...) {
      // No source of entropy: the clock still varies from one call to the next.
      seed_ =
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
          0x9e3779b97f4a7c15ull;
    }
  }

  std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(mix(key)); }

  // A text, eight bytes at a time, its length first: texts of different lengths differ, and a
  // short text's loads may overlap (they still cover every byte). Each word is folded in with a
  // shift before the multiplication, so the carries, and with them the differences between two
  // texts, depend on the seed.
  std::size_t operator()(std::string_view text) const {
    std::uint64_t h = seed_ ^ text.size();
    const auto fold = [&](std::uint64_t w) {
      h ^= w;
      h ^= h >> 32;
      h *= 0x9e3779b97f4a7c15ull;
    };
    const char* data = text.data();
    const std::size_t size = text.size();
    if (size >= 8) {
      std::size_t at = 0;
      for (; at + 8 <= size; at += 8) fold(load<std::uint64_t>(data + at));
      if (at < size) fold(load<std::uint64_t>(data + size - 8));
    } else if (size >= 4) {
      fold(load<std::uint32_t>(data) | std::uint64_t{load<std::uint32_t>(data + size - 4)} << 32);
    } else if (size > 0) {
      const auto byte = [&](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(data[i])};
      };
      fold(byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16);
    }
    return static_cast<std::size_t>(mix(h));
  }

  // One value of three 32-bit keys: two of them side by side in one word, then the third.
  std::size_t operator()(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    return static_cast<std::size_t>(mix(mix((std::uint64_t{a} << 32) | b) ^ c));
  }

 private:
  template <class Word>
  static Word load(const char* bytes) {
    Word value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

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
