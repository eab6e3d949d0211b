// Content digests and the diff of two applications.

#include "argument.hpp"
#include "bindings.hpp"
#include "dova/package/diff.hpp"
#include "dova/package/diff_fields.hpp"
#include "dova/package/digest.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "node.hpp"

namespace dova::python {

namespace {

using AppNode = Node<dp::Application>;

// A failed result is raised with `filename`, so errors from a path name the file. A success
// becomes a Python Sha256 object.
py::object digest_to_python(dp::Result<dp::Sha256>&& digest, py::handle filename = py::none()) {
  return py::cast(value_or_raise(std::move(digest), filename));
}

// SHA-256 of the bytes of `source` (bytes, a buffer, or a path), with the GIL released. A package
// from a pipe is read as far as its message goes, as the tool reads it: an endless stream such as
// /dev/zero is not held in memory, and bytes after the message are not waited for.
dp::Result<dp::Sha256> digest_of_source(py::handle source, bool package, py::object& filename) {
  // A package from a pipe is read only up to the end of its framed message. Any other source is
  // read in full, whether it is a plain buffer or a path.
  ByteSource bytes(source, package ? dp::StreamExtent::framed_message() : dp::StreamExtent::all());
  // Set before hashing so the caller can name the file. An open failure has already been raised by
  // the ByteSource constructor with the path.
  filename = bytes.filename();
  // The ByteSource stays alive for the whole hash, so the span that is read remains valid while
  // the GIL is released.
  return without_gil(
      [&] { return package ? dp::package_digest(bytes.bytes()) : dp::sha256(bytes.bytes()); });
}

}  // namespace

// Binds Sha256 as an immutable value type and the module functions that hash raw sources,
// packages, segments, tile images and slice tables.
void bind_digests(py::module_& m) {
  py::class_<dp::Sha256> sha(m, "Sha256",
                             "A SHA-256 value. str() is its 64 lowercase hexadecimal digits; "
                             "`bytes` its 32 bytes.");
  // Puts the class under the dova_package module name.
  sha.attr("__module__") = "dova_package";
  sha.def_property_readonly(
      "bytes",
      [](const dp::Sha256& digest) {
        // Copies the 32 digest bytes into a new Python bytes object.
        return py::bytes(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size());
      },
      "The 32 bytes of the digest.");
  // Methods are bound through references: pybind11 hands a member function None as a null self.
  sha.def(
      "hex", [](const dp::Sha256& digest) { return digest.hex(); },
      "The 64 lowercase hexadecimal digits.");
  sha.def_static(
      "from_hex",
      [](std::string_view text) -> py::object {
        // Parsing fails for anything that is not 64 hex digits. In that case None is returned
        // rather than an exception raised.
        auto digest = dp::Sha256::from_hex(text);
        return digest ? py::cast(*digest) : py::none();
      },
      py::arg("text"),
      "Sha256.from_hex(text) -> Sha256 | None\n\n"
      "The value of 64 hexadecimal digits (either case); None for any other text.");
  sha.def("__str__", [](const dp::Sha256& digest) { return digest.hex(); });
  sha.def("__repr__", [](const dp::Sha256& digest) { return "Sha256('" + digest.hex() + "')"; });
  sha.def(
      "__eq__",
      [](const dp::Sha256& self, py::handle other) -> py::object {
        // Returns NotImplemented for other types so that Python tries the reflected comparison.
        // Sha256 == 'abc...' then ends as False instead of raising.
        if (!py::isinstance<dp::Sha256>(other)) {
          return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        return py::bool_(self == other.cast<const dp::Sha256&>());
      },
      py::is_operator());
  // Hashes the hex string, so two equal digests always hash alike, which agrees with __eq__.
  sha.def("__hash__", [](const dp::Sha256& digest) { return py::hash(py::str(digest.hex())); });
  // A value that never changes: a copy is the object itself, as for Python's own bytes and str.
  sha.def("__copy__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); });
  // The memo argument is ignored, since a value that cannot change needs no copy.
  sha.def("__deepcopy__",
          [](py::handle self, py::handle) { return py::reinterpret_borrow<py::object>(self); });

  m.def(
      "sha256",
      [](py::handle source) {
        // Filled in by digest_of_source, so a read error from a path names the file.
        py::object filename;
        auto digest = digest_of_source(source, false, filename);
        return digest_to_python(std::move(digest), filename);
      },
      py::arg("data"),
      "sha256(data) -> Sha256\n\n"
      "SHA-256 of bytes, any buffer, or the whole file at a path. The GIL is released while "
      "hashing.");
  m.def(
      "package_digest",
      [](py::handle source) {
        py::object filename;
        // Same as sha256, except that the package extent limits how much of a pipe is read.
        auto digest = digest_of_source(source, true, filename);
        return digest_to_python(std::move(digest), filename);
      },
      py::arg("package"),
      "package_digest(package) -> Sha256\n\n"
      "A package file's digest: SHA-256 of all its bytes, given as bytes, a buffer or a path "
      "(from a pipe, of the package's message, since bytes after it are not read).");
  m.def(
      "segment_digest",
      [](Node<dp::Segment>& segment) {
        // The segment is hashed through its node with the GIL released. No filename applies.
        return digest_to_python(
            without_gil(segment, [](const dp::Segment& s) { return dp::segment_digest(s); }));
      },
      py::arg("segment"),
      "segment_digest(segment) -> Sha256\n\n"
      "SHA-256 of the segment's data bytes only (not its address, memory size or flags).");
  m.def(
      "tile_image_digest",
      [](AppNode& app, Argument<std::uint32_t, "physical_tile"> id) {
        // Copied out of the Argument so the lambda captures a plain number.
        const std::uint32_t tile = id.value;
        return digest_to_python(without_gil(
            app, [tile](const dp::Application& a) { return dp::tile_image_digest(a, tile); }));
      },
      py::arg("application"), py::arg("physical_tile"),
      "tile_image_digest(application, physical_tile) -> Sha256\n\n"
      "SHA-256 of the bytes Application.tile_image returns for the tile; raises as it does.");
  m.def(
      "slice_table_bytes",
      [](Node<dp::Binding>& binding) {
        // Holds the binding for whole. The encoding is built with the GIL held: for example, 3
        // slices give 72 bytes.
        dp::Binding scratch;
        const std::vector<std::uint8_t> bytes = dp::slice_table_bytes(whole(binding, scratch));
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      py::arg("binding"),
      "slice_table_bytes(binding) -> bytes\n\n"
      "The encoding slice_table_digest hashes: 24 bytes per slice, in list order (tile and "
      "tile_address as unsigned 32-bit, file_offset and size as unsigned 64-bit, little-endian).");
  m.def(
      "slice_table_digest",
      [](Node<dp::Binding>& binding) {
        dp::Binding scratch;
        // Hashes the same 24-byte-per-slice encoding that slice_table_bytes returns.
        return digest_to_python(dp::slice_table_digest(whole(binding, scratch)));
      },
      py::arg("binding"),
      "slice_table_digest(binding) -> Sha256\n\n"
      "SHA-256 of slice_table_bytes(binding); name, dtype and shape are not covered.");
}

// Binds the diff record classes and the diff and diff_counts functions.
void bind_diff(py::module_& m) {
  bind_record<dp::FieldChange>(m, "One field of a matched item, before and after, as text.");
  bind_record<dp::DiffEntry>(m,
                             "One item that differs: its kind, how it changed, its identity as "
                             "text, the fields that differ (Changed) or the order (Reordered), "
                             "and the bytes of data it carries on each side.");
  auto diff_class = bind_record<dp::ApplicationDiff>(
      m,
      "What differs between two applications, biggest changes first. Items are matched by what "
      "they are, never by their position in a list.");
  diff_class.def(
      "same",
      [](Node<dp::ApplicationDiff>& self) {
        // Holds the diff for whole while same() reads it.
        dp::ApplicationDiff scratch;
        return whole(self, scratch).same();
      },
      "True when the two applications hold the same application (their files may still "
      "differ).");
  bind_record<dp::DiffCount>(m,
                             "How many entries of one kind each change has: one row of a diff's "
                             "summary.");

  m.def(
      "diff",
      [](py::handle before, py::handle after) {
        // Each argument is checked for a PackageView. A null result means it must be an
        // Application node.
        const dp::PackageView* before_view = package_view_of(before);
        const dp::PackageView* after_view = package_view_of(after);
        // If either view's bytes may be written by Python code, both sides are read with the GIL
        // held, whether they are compared in place or converted.
        const bool keep_gil = view_bytes_may_change(before) || view_bytes_may_change(after);
        dp::Result<dp::ApplicationDiff> result;
        if (before_view != nullptr && after_view != nullptr) {
          // Two views are compared in place, without a copy of either.
          result =
              without_gil_unless(keep_gil, [&] { return dp::diff(*before_view, *after_view); });
        } else {
          // Turns one side into an owned Application. A node is copied whole, and a view is
          // decoded with to_application. Any other object raises a TypeError naming the side, e.g.
          // "before: expected Application or PackageView, got int".
          auto application = [keep_gil](py::handle side, const dp::PackageView* view,
                                        const char* where) -> dp::Result<dp::Application> {
            if (view == nullptr) {
              if (!py::isinstance<Node<dp::Application>>(side)) {
                throw py::type_error(
                    std::string(where) + ": expected Application or PackageView, got " +
                    std::string(py::str(py::type::handle_of(side).attr("__name__"))));
              }
              // The copy is owned by this call, so the diff below can run on it without the GIL.
              return copy_whole(side.cast<Node<dp::Application>&>());
            }
            return without_gil_unless(keep_gil, [view] { return view->to_application(); });
          };
          // before is converted first, so an error in it is raised before after is looked at.
          const dp::Application a = value_or_raise(application(before, before_view, "before"));
          const dp::Application b = value_or_raise(application(after, after_view, "after"));
          // Both sides are local copies that no Python code can reach, so the comparison always
          // runs without the GIL.
          result = without_gil([&] { return dp::diff(a, b); });
        }
        return to_python(value_or_raise(std::move(result)));
      },
      py::arg("before"), py::arg("after"),
      "diff(before, after) -> ApplicationDiff\n\n"
      "What changed from `before` to `after` (each an Application or a PackageView). Neither is "
      "validated. The GIL is released while comparing.");
  m.def(
      "diff_counts",
      [](Node<dp::ApplicationDiff>& diff) {
        dp::ApplicationDiff scratch;
        std::vector<dp::DiffCount> counts = dp::diff_counts(whole(diff, scratch));
        // The list is sized up front and filled by index. Each count is moved into its Python
        // record.
        py::list out(counts.size());
        for (std::size_t i = 0; i < counts.size(); ++i) out[i] = to_python(std::move(counts[i]));
        return out;
      },
      py::arg("diff"),
      "diff_counts(diff) -> list[DiffCount]\n\n"
      "One row per kind that has entries, in the order of the DiffItemKind values.");
}

}  // namespace dova::python
