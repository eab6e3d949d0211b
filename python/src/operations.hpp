#pragma once

// Reading and writing records whose library type offers read(span) and write(vector), with the
// GIL released while the library works.

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "buffers.hpp"
#include "dova/package/replaced_file.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "node.hpp"

namespace dova::python {

// Of a pipe, only the message is read: bytes after it are ignored anyway.
template <class T>
std::unique_ptr<Node<T>> read_record(py::handle source) {
  ByteSource bytes(source, dp::StreamExtent::framed_message());
  dp::Result<T> result =
      without_gil_unless(bytes.may_change(), [&] { return T::read(bytes.bytes()); });
  return std::make_unique<Node<T>>(value_or_raise(std::move(result), bytes.filename()));
}

// Without a path, the bytes; with one, writes the file whole or not at all and returns None.
template <class T>
py::object write_record(Node<T>& node, py::handle path) {
  std::vector<std::uint8_t> bytes;
  if (path.is_none()) {
    value_or_raise(without_gil(node, [&](const T& record) { return record.write(bytes); }));
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  if (!is_path(path)) {
    throw py::type_error("write() takes a path (str or os.PathLike) or nothing");
  }
  const std::string file = fs_path(path);
  // Text printed before still waiting in Python's buffer comes first, as it would through print().
  if (dp::names_standard_output(file)) {
    if (const py::object out = py::module_::import("sys").attr("stdout"); !out.is_none()) {
      out.attr("flush")();
    }
  }
  value_or_raise(without_gil(node,
                             [&](const T& record) {
                               return record.write(bytes).and_then(
                                   [&] { return write_file_atomically(file, bytes); });
                             }),
                 path);
  return py::none();
}

}  // namespace dova::python
