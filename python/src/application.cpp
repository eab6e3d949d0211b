// Application: its record class and the operations on it.

#include "argument.hpp"
#include "bindings.hpp"
#include "dova/package/runtime_output.hpp"
#include "operations.hpp"

namespace dova::python {

// Adds Application's operations to the record class and one module function. Each instance
// operation takes the node by reference and runs the library call through without_gil(self, ...),
// then value_or_raise turns a failed result into a raised PackageError subclass.
void bind_application_operations(py::module_& m) {
  // bind_record makes the Python class that the operations below are attached to.
  auto cls = bind_record<dp::Application>(m,
                                          "One compiled application: the root record of a "
                                          "package.");
  using AppNode = Node<dp::Application>;
  cls.def_static(
      "read", &read_record<dp::Application>, py::arg("source"),
      "Application.read(source) -> Application\n\n"
      "Reads one package from `source`: bytes, any buffer (bytearray, memoryview, numpy "
      "array, mmap) or a path (str or os.PathLike; a file is mapped, not copied, and of a "
      "pipe only the message is read). "
      "Checks the header and validates; bytes after the message are ignored. Raises "
      "a PackageError subclass (IoError when the file cannot be opened). The GIL is "
      "released while reading bytes or a path; any other buffer (bytearray, array, mmap) is read "
      "with the GIL held, so that no other Python thread changes it meanwhile.");
  // A path of None is passed on as it is, and write_record takes it to mean that the encoded bytes
  // are returned instead of written.
  cls.def(
      "write", [](AppNode& self, py::object path) { return write_record(self, path); },
      py::arg("path") = py::none(),
      "write(path=None) -> bytes | None\n\n"
      "Validates, then encodes the package. Without a path returns its bytes; with a path writes "
      "a new file beside it and renames it into place, so the file is written whole or not at "
      "all. The GIL is released while encoding and writing.");
  cls.def(
      "validate",
      [](AppNode& self) {
        // Only the error matters: a valid package returns None, and the first failing rule is
        // raised.
        value_or_raise(
            without_gil(self, [](const dp::Application& app) { return app.validate(); }));
      },
      "Checks the package's consistency rules; raises InvalidError naming the first that fails.");
  cls.def(
      "tile_image",
      [](AppNode& self, Argument<std::uint32_t, "physical_tile"> id) {
        // The id is copied out before the lambda so it captures a plain number. Argument has
        // already refused a value outside 0 to 2^32-1, or of another type, with a TypeError naming
        // physical_tile.
        const std::uint32_t tile = id.value;
        auto image = value_or_raise(
            without_gil(self, [tile](const dp::Application& app) { return app.tile_image(tile); }));
        // The vector is moved into a numpy array that owns it through a capsule, so a large image
        // is not copied a second time.
        return bytes_to_python(std::move(image));
      },
      py::arg("physical_tile"),
      "tile_image(physical_tile) -> numpy.ndarray\n\n"
      "The tile's memory image as a uint8 array that owns its memory: from the lowest segment "
      "address to the end of the highest segment, segment data in place, zero elsewhere. Raises "
      "InvalidError for an unknown tile or one without segments.");
  cls.def(
      "tile_extent",
      [](AppNode& self, Argument<std::uint32_t, "physical_tile"> id) {
        const std::uint32_t tile = id.value;
        // Asks only for the extent, so no image buffer is built.
        const dp::TileExtent extent = value_or_raise(without_gil(
            self, [tile](const dp::Application& app) { return app.tile_extent(tile); }));
        return py::make_tuple(extent.load_base, extent.size);
      },
      py::arg("physical_tile"),
      "tile_extent(physical_tile) -> tuple[int, int]\n\n"
      "The load base and size of the tile's image, without building it. Raises as tile_image "
      "does.");
  cls.def(
      "tile_memory",
      [](AppNode& self, Argument<std::uint32_t, "physical_tile"> id) {
        const std::uint32_t tile = id.value;
        auto memory = value_or_raise(without_gil(
            self, [tile](const dp::Application& app) { return app.tile_memory(tile); }));
        // load_base is a plain number, so moving the bytes out of the same result does not affect
        // it.
        return py::make_tuple(memory.load_base, bytes_to_python(std::move(memory.bytes)));
      },
      py::arg("physical_tile"),
      "tile_memory(physical_tile) -> tuple[int, numpy.ndarray]\n\n"
      "The tile's image with the address of its first byte: (load_base, image).");
  cls.def(
      "profile_report",
      [](AppNode& self, py::handle output, Argument<std::uint64_t, "clock_hz"> clock) {
        const std::uint64_t clock_hz = clock.value;
        // Of a pipe, only the bytes up to the last reading: the report reads no others, and
        // /dev/zero is endless.
        const dp::StreamExtent extent = without_gil(
            self, [](const dp::Application& app) { return dp::runtime_output_extent(app); });
        // Built with the GIL held, as ByteSource requires. It keeps the buffer or the mapped file
        // alive until the report has been built.
        ByteSource bytes(output, extent);
        // The filename is passed to value_or_raise so that an error from a path names the file.
        // For a buffer it is None.
        auto report =
            value_or_raise(without_gil(self,
                                       [&](const dp::Application& app) {
                                         return app.profile_report(bytes.bytes(), clock_hz);
                                       }),
                           bytes.filename());
        // The report is moved into a heap node, and pybind11 takes ownership of it through the
        // unique_ptr.
        return std::make_unique<Node<dp::ProfileReport>>(std::move(report));
      },
      py::arg("output"), py::arg("clock_hz"),
      "profile_report(output, clock_hz) -> ProfileReport\n\n"
      "The cycle profile report of a profiled run: `output` is the runtime output buffer (bytes, "
      "any buffer or a path), `clock_hz` the clock rate. Does not validate.");

  m.def(
      "binding_size",
      [](Node<dp::Binding>& binding) {
        // A local Binding passed to whole with the node. It lives until binding_size has returned.
        dp::Binding scratch;
        return dp::binding_size(whole(binding, scratch));
      },
      py::arg("binding"),
      "Length of a binding's file image: the largest file_offset + size of its slices.");
}

}  // namespace dova::python
