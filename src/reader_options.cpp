/*
 * Builds Cap'n Proto reader options with a traversal budget that scales with the message's size,
 * never below a floor, and a fixed nesting limit.
 */
#include "reader_options.hpp"

#include <algorithm>
#include <limits>

namespace dova::package {

capnp::ReaderOptions capnp_reader_options(std::uint64_t message_words) {
  capnp::ReaderOptions options;
  // Clamping the words to this cap keeps the multiplication below it from overflowing; 1,000 words
  // give 4,000, which the floor raises to 8,192.
  const std::uint64_t cap =
      std::numeric_limits<std::uint64_t>::max() / TRAVERSAL_WORDS_PER_MESSAGE_WORD;
  options.traversalLimitInWords = std::max(
      MIN_TRAVERSAL_WORDS, std::min(message_words, cap) * TRAVERSAL_WORDS_PER_MESSAGE_WORD);
  options.nestingLimit = NESTING_LIMIT;
  return options;
}

}  // namespace dova::package
