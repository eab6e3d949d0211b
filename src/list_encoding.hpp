#pragma once

// Whether a list read from a message was encoded as its field's type declares. The message layer
// reads some lists of another encoding as the declared type, for schemas whose field changed type:
// a list of bytes or other numbers as a list of structs (each number becoming a struct's first
// data field), a list of structs as a list of numbers. No field of these schemas ever changed its
// type, so every such list is a foreign or damaged message (a package read as a report would give
// the bytes of a text as "tiles"), and the readers refuse it. Texts and byte data of any other
// encoding the message layer refuses itself.

#include <capnp/any.h>
#include <capnp/list.h>

namespace dova::package {

// Throws the message layer's exception (a Capnp error through guarded()) unless `list` is encoded
// with elements of `expected` size: INLINE_COMPOSITE for a list of structs, FOUR_BYTES for a list
// of 32-bit numbers. An absent list reads as an empty list of the expected encoding.
void require_list_encoding(capnp::AnyList::Reader list, capnp::ElementSize expected);
// The exception of require_list_encoding for a list that is not of `expected` size.
[[noreturn]] void refuse_list_encoding(capnp::ElementSize expected);

template <class T>
struct ListElement;
template <class T, capnp::Kind K>
struct ListElement<capnp::List<T, K>> {
  using Type = T;
};

// The same for a typed list, whose element type gives the expected encoding; returns the list.
// Inline, with only the refusal out of line: the readers test every list of a message, and
// passing the list's reader to a function was a noticeable part of reading a short one.
template <class List>
List require_list_encoding(List list) {
  using Element = typename ListElement<typename List::Reads>::Type;
  constexpr capnp::ElementSize expected = capnp::_::elementSizeForType<Element>();
  if (capnp::AnyList::Reader(list).getElementSize() != expected) [[unlikely]] {
    refuse_list_encoding(expected);
  }
  return list;
}

}  // namespace dova::package
