#pragma once

// The library boundary's one exception guard: whatever the message layer, an allocation of a
// decoded size or a stream set to throw raises inside an operation comes out as a Capnp error.

#include <kj/exception.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "dova/package/error.hpp"

namespace dova::package {

// An exception's description with every byte that is not printable ASCII spelled out ("\0",
// "\xff"): it may quote bytes of a hostile message.
std::string printable_description(std::string_view description);

// The Capnp error for an exception that escaped the message layer.
PackageError capnp_error(const kj::Exception& exception);

// Runs `operation` (which returns a Result), turning every exception, of whatever type a
// caller's stream may throw, into a Capnp error.
template <class Operation>
auto guarded(Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const kj::Exception& exception) {
    return tl::unexpected(capnp_error(exception));
  } catch (const std::bad_alloc&) {
    return tl::unexpected(PackageError::capnp("out of memory while handling the message"));
  } catch (const std::exception& exception) {
    return tl::unexpected(PackageError::capnp(printable_description(exception.what())));
  } catch (...) {
    return tl::unexpected(PackageError::capnp("unknown exception"));
  }
}

}  // namespace dova::package
