#pragma once

// Bytes between Python and the library: numpy arrays that own a C++ byte vector, byte sources
// from any buffer or a file path, and files written whole or not at all.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dova/package/error.hpp"
#include "dova/package/mapped_file.hpp"

namespace dova::python {

namespace py = pybind11;

// A one-dimensional writable uint8 array that takes the vector over: its base is a capsule that
// frees the vector with the array, so no byte is copied and the array cannot dangle.
py::object bytes_to_python(std::vector<std::uint8_t>&& bytes);

// The bytes of `bytes`, `bytearray`, any buffer (raw bytes in C order) or an iterable of ints.
std::vector<std::uint8_t> bytes_from_python(py::handle value, const std::string& where);

// The int that `value` stands for when Python would take it as an index (an int, a numpy
// integer), or a null object: never a bool (Python's or numpy's), nor a value that would have to
// be cut to become an int (2.5, Decimal("7.9")). An error other than a TypeError raised by the
// value's __index__ is raised on.
py::object as_index(py::handle value);

// A list of unsigned 32-bit ints.
std::vector<std::uint32_t> numbers_from_python(py::handle value, const std::string& where);

// A refused value as a TypeError shows it: its repr where that is short (-1, 'x',
// Decimal('7.9')), cut after 200 bytes, and a value of more than 64 items by its type and length.
// The repr of a big argument (50 MB of bytes passed by mistake) made a message of hundreds of MB.
std::string shown_value(py::handle value);

// True for str, bytes paths are not accepted (bytes are data), and os.PathLike.
bool is_path(py::handle source);

// The bytes to read from: a file (dova::package::MappedFile: mapped read-only, or when it is a
// pipe read as far as `extent` says) when `source` is a path, otherwise the buffer of `source`,
// held for as long as this object lives. A buffer that cannot be had contiguous raises the
// exporter's own error; an array of Python objects is refused (its bytes are pointers).
// Construct and destroy with the GIL.
class ByteSource {
 public:
  explicit ByteSource(py::handle source,
                      dova::package::StreamExtent extent = dova::package::StreamExtent::all());
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  // The path it was read from, or None.
  py::object filename() const { return filename_; }
  // True when the bytes are a mapping of the file (not a copy read from a pipe or device).
  bool mapped() const { return file_ && file_->mapped(); }
  // True when Python code may write the bytes while the library reads them: any buffer but
  // bytes and a memoryview of bytes (a read-only view may stand over a bytearray). The library
  // takes its input to stay as it is, so such bytes are read with the GIL held
  // (without_gil_unless).
  bool may_change() const;

 private:
  Py_buffer buffer_{};
  bool has_buffer_ = false;
  std::optional<dova::package::MappedFile> file_;
  std::span<const std::uint8_t> bytes_;
  py::object filename_ = py::none();
};

// The file-system form of a path object (os.fsencode).
std::string fs_path(py::handle path);

// Writes `bytes` to `path` whole or not at all, as dova::package::ReplacedFile does: `path` holds
// either its old contents or all of `bytes`, and no temporary file stays behind. Needs no GIL.
dova::package::Result<void> write_file_atomically(const std::string& path,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace dova::python
