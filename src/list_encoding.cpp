/*
 * Checks that a list's element size matches the expected encoding, and otherwise throws the
 * message layer's exception, worded for a list where structs were expected or for one where
 * numbers were.
 */
#include "list_encoding.hpp"

#include <kj/debug.h>

namespace dova::package {

void require_list_encoding(capnp::AnyList::Reader list, capnp::ElementSize expected) {
  if (list.getElementSize() != expected) refuse_list_encoding(expected);
}

void refuse_list_encoding(capnp::ElementSize expected) {
  if (expected == capnp::ElementSize::INLINE_COMPOSITE) {
    KJ_FAIL_REQUIRE("Message contains a list of non-structs where a list of structs was expected.");
  }
  KJ_FAIL_REQUIRE(
      "Message contains a list of another element type where a list of numbers was "
      "expected.");
  KJ_UNREACHABLE;
}

}  // namespace dova::package
