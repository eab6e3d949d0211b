#pragma once

// The Cap'n Proto reader options of every reader of this library.

#include <capnp/message.h>

#include <cstdint>

namespace dova::package {

// Words of traversal a message may cost per word it holds. An honest message is traversed about
// once; a crafted one whose pointers alias one large object, or whose lists hold many zero-sized
// elements, would cost far more and is refused instead of being copied over and over.
inline constexpr std::uint64_t TRAVERSAL_WORDS_PER_MESSAGE_WORD = 4;
// Floor of the traversal budget, so small honest messages are never near the limit.
inline constexpr std::uint64_t MIN_TRAVERSAL_WORDS = 8192;
// Pointer nesting the readers accept; the schemas nest five deep at most.
inline constexpr int NESTING_LIMIT = 64;

// A traversal budget derived from the message's own size (so a message of any size reads in
// full) and a nesting limit of 64.
capnp::ReaderOptions capnp_reader_options(std::uint64_t message_words);

}  // namespace dova::package
