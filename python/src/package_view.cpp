// PackageView: a package read in place, over a mapped file or a buffer Python owns.
//
// The Python PackageView object owns everything the view points into (the mapping, or the
// exported buffer of the source object). The records it hands out are Python objects over the
// view's own structures, each keeping the object it came from alive, and segment data are
// read-only numpy arrays whose base is the segment object: however long an array lives, the
// mapping under it does too.

#include <pybind11/numpy.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "argument.hpp"
#include "bindings.hpp"
#include "dova/package/mapped_file.hpp"
#include "dova/package/package_view.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "node.hpp"

namespace dova::python {

namespace {

// Owns the bytes of one view and the view itself. Destroyed with the GIL held (by Python).
class ViewHandle {
 public:
  // Opens (and with `validate`, validates) the view over `source`: a path, bytes or a buffer.
  ViewHandle(py::handle source, bool validate)
      : source_(source, dp::StreamExtent::framed_message()) {
    const std::span<const std::uint8_t> bytes = source_.bytes();
    dp::Result<dp::PackageView> view = reading(
        [&] { return validate ? dp::PackageView::read(bytes) : dp::PackageView::open(bytes); });
    view_.emplace(value_or_raise(std::move(view), source_.filename()));
  }
  ViewHandle(const ViewHandle&) = delete;
  ViewHandle& operator=(const ViewHandle&) = delete;

  const dp::PackageView& view() const { return *view_; }
  py::object filename() const { return source_.filename(); }
  bool mapped() const { return source_.mapped(); }
  bool bytes_may_change() const { return source_.may_change(); }

  // Runs `call`, which reads the view, with the GIL released unless Python code could write the
  // bytes meanwhile.
  template <class Call>
  std::invoke_result_t<Call&> reading(Call&& call) const {
    return without_gil_unless(source_.may_change(), std::forward<Call>(call));
  }

 private:
  ByteSource source_;
  std::optional<dp::PackageView> view_;  // declared after its bytes, so destroyed before them
};

// The structures of the view that refer into its bytes; the other records in it are owned.
template <class T>
concept ViewStruct = std::is_same_v<T, dp::SegmentView> || std::is_same_v<T, dp::TileImageView> ||
    std::is_same_v<T, dp::BindingView> || std::is_same_v<T, dp::HostCallView> ||
    std::is_same_v<T, dp::HostExchangeView> || std::is_same_v<T, dp::EntryPointView> ||
    std::is_same_v<T, dp::DebugSymbolView> || std::is_same_v<T, dp::DebugRegionView> ||
    std::is_same_v<T, dp::ProfileMetadataView> || std::is_same_v<T, dp::ProfileStepView> ||
    std::is_same_v<T, dp::TileProfilePlanView> || std::is_same_v<T, dp::ApplicationView>;

// Bytes of the view as a read-only array that keeps `owner` (the object it came from) alive.
py::object readonly_bytes(std::span<const std::uint8_t> bytes, py::handle owner) {
  py::array_t<std::uint8_t> array({bytes.size()}, {std::size_t{1}}, bytes.data(), owner);
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

// One field of a viewed structure whose Python object is `self`. Lists are tuples: the view
// cannot change, so nothing may look as if it could.
template <class F>
py::object view_field(const F& field, py::handle self) {
  using U = typename ListOf<F>::type;
  if constexpr (std::is_same_v<F, std::string_view>) {
    return py::str(field.data(), field.size());
  } else if constexpr (std::is_same_v<F, std::span<const std::uint8_t>>) {
    return readonly_bytes(field, self);
  } else if constexpr (ViewStruct<F>) {
    return py::cast(&field, py::return_value_policy::reference_internal, self);
  } else if constexpr (!std::is_void_v<U>) {
    py::tuple out(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
      if constexpr (ViewStruct<U>) {
        out[i] = py::cast(&field[i], py::return_value_policy::reference_internal, self);
      } else if constexpr (Record<U>) {
        out[i] = to_python(U(field[i]));
      } else {
        out[i] = py::cast(field[i]);
      }
    }
    return out;
  } else {
    return py::cast(field);
  }
}

// The field at `index` of a viewed structure's field list, known to have type F.
template <class F, class T>
const F& view_field_at(const T& record, std::size_t index) {
  const F* found = nullptr;
  std::size_t i = 0;
  auto pick = [&]<class G>(std::string_view, const G& field) {
    if constexpr (std::is_same_v<G, F>) {
      if (i == index) found = &field;
    }
    ++i;
  };
  dp::fields(pick, record);
  return *found;
}

// Read-only properties for the fields of T, from the record's field list; `get` finds the T of
// a Python object. Returns the fields' names.
template <class T, class Class, class Get>
py::tuple define_view_fields(Class& cls, Get get) {
  const T probe{};
  std::size_t index = 0;
  py::list names;
  auto define = [&]<class F>(std::string_view name, const F&) {
    const std::size_t i = index++;
    names.append(py::str(std::string(name)));
    cls.def_property_readonly(std::string(name).c_str(), [i, get](py::object self) {
      return view_field(view_field_at<F>(get(self), i), self);
    });
  };
  dp::fields(define, probe);
  return py::tuple(names);
}

// Binds the view of record R as the class named after R with "View" appended.
template <class R>
void bind_view_struct(py::module_& m, const char* doc) {
  using T = typename dp::ViewOf<R>::type;
  static_assert(!std::is_same_v<T, R>, "only a record with a view of its own has a view class");
  const std::string name = class_name<R>() + "View";
  py::class_<T> cls(m, name.c_str(), doc);
  cls.attr("__module__") = "dova_package";
  cls.attr("_fields") =
      define_view_fields<T>(cls, [](py::handle self) -> const T& { return self.cast<const T&>(); });
  cls.def("__repr__",
          [name](py::handle) { return "<dova_package." + name + " into a PackageView>"; });
}

// A tile image built from the view, as an array that owns its memory.
py::object view_tile_image(const ViewHandle& handle, std::uint32_t tile) {
  dp::Result<std::vector<std::uint8_t>> image =
      handle.reading([&]() -> dp::Result<std::vector<std::uint8_t>> {
        auto extent = handle.view().tile_extent(tile);
        if (!extent) return tl::unexpected(extent.error());
        std::vector<std::uint8_t> bytes(extent->size);
        auto built = handle.view().tile_image_into(tile, bytes);
        if (!built) return tl::unexpected(built.error());
        return bytes;
      });
  return bytes_to_python(value_or_raise(std::move(image)));
}

}  // namespace

const dp::PackageView* package_view_of(py::handle object) {
  if (!py::isinstance<ViewHandle>(object)) return nullptr;
  return &object.cast<const ViewHandle&>().view();
}

bool view_bytes_may_change(py::handle object) {
  return py::isinstance<ViewHandle>(object) && object.cast<const ViewHandle&>().bytes_may_change();
}

void bind_package_view(py::module_& m) {
  bind_view_struct<dp::Segment>(
      m, "A segment of a PackageView; data is a read-only array into the package.");
  bind_view_struct<dp::TileImage>(m, "A tile image of a PackageView.");
  bind_view_struct<dp::Binding>(m, "A binding of a PackageView.");
  bind_view_struct<dp::HostCall>(m, "A host call of a PackageView.");
  bind_view_struct<dp::HostExchange>(m, "The host exchange of a PackageView.");
  bind_view_struct<dp::EntryPoint>(m, "An entry point of a PackageView.");
  bind_view_struct<dp::DebugSymbol>(m, "A debug symbol of a PackageView.");
  bind_view_struct<dp::DebugRegion>(m, "A debug region of a PackageView.");
  bind_view_struct<dp::ProfileMetadata>(m, "A step's metadata in a PackageView.");
  bind_view_struct<dp::ProfileStep>(m, "A profile step of a PackageView.");
  bind_view_struct<dp::TileProfilePlan>(m, "A tile's profile plan in a PackageView.");
  bind_view_struct<dp::Application>(m, "The application of a PackageView, field by field.");

  py::class_<ViewHandle> cls(
      m, "PackageView",
      "A package read in place, without copying its payload: over a mapped file (a path) or over "
      "a buffer (bytes, bytearray, memoryview, numpy array, mmap), which the view keeps alive.\n\n"
      "The fields of the application read as on Application (texts as str, lists as tuples), and "
      "segment data as read-only uint8 arrays into the file's mapping or the buffer. Everything "
      "taken from a view keeps it alive, so no array dangles after the view is deleted. A buffer "
      "changed while a view is over it changes what the view shows. A file must not shrink while "
      "a view of it lives: as with mmap, reading past its new end ends the process (SIGBUS).");
  cls.attr("__module__") = "dova_package";
  cls.def_static(
      "open", [](py::handle source) { return std::make_unique<ViewHandle>(source, false); },
      py::arg("source"),
      "PackageView.open(source) -> PackageView\n\n"
      "Checks the framing and the header and decodes the structure, with every defence of "
      "Application.read (the same errors for the same bytes), without validating. The GIL is "
      "released while opening, and while the view is read later, for bytes or a path; any other "
      "buffer is read with the GIL held, as by Application.read.");
  cls.def_static(
      "read", [](py::handle source) { return std::make_unique<ViewHandle>(source, true); },
      py::arg("source"),
      "PackageView.read(source) -> PackageView\n\n"
      "Opens and validates: the view's form of Application.read, with the same events. The GIL is "
      "released while opening and validating, as for open().");
  cls.def(
      "validate",
      [](const ViewHandle& self) {
        dp::Result<void> valid = self.reading([&] { return self.view().validate(); });
        value_or_raise(std::move(valid), self.filename());
      },
      "validate() -> None\n\n"
      "The rules, order and messages of Application.validate, on the view: raises InvalidError "
      "naming the first rule that fails.");
  cls.def_property_readonly(
      "application",
      [](py::object self) {
        return py::cast(&self.cast<const ViewHandle&>().view().application(),
                        py::return_value_policy::reference_internal, self);
      },
      "The application's fields as the view gives them (an ApplicationView).");
  cls.def_property_readonly(
      "message_bytes", [](const ViewHandle& self) { return self.view().message_bytes(); },
      "Bytes of the framed message, segment table included; bytes after it were ignored.");
  cls.def_property_readonly(
      "mapped", [](const ViewHandle& self) { return self.mapped(); },
      "True when the view is over a mapping of a file.");
  cls.def_property_readonly(
      "filename", [](const ViewHandle& self) { return self.filename(); },
      "The path the view was opened on, or None for a buffer.");
  define_view_fields<dp::ApplicationView>(cls, [](py::handle self) -> const dp::ApplicationView& {
    return self.cast<const ViewHandle&>().view().application();
  });
  cls.def(
      "tile_extent",
      [](const ViewHandle& self, Argument<std::uint32_t, "physical_tile"> id) {
        const std::uint32_t tile = id.value;
        const dp::TileExtent extent = value_or_raise(self.view().tile_extent(tile));
        return py::make_tuple(extent.load_base, extent.size);
      },
      py::arg("physical_tile"),
      "tile_extent(physical_tile) -> tuple[int, int]\n\n"
      "The load base and size of the tile's image, without building it. Raises InvalidError as "
      "tile_image does.");
  cls.def(
      "tile_image",
      [](const ViewHandle& self, Argument<std::uint32_t, "physical_tile"> id) {
        return view_tile_image(self, id.value);
      },
      py::arg("physical_tile"),
      "tile_image(physical_tile) -> numpy.ndarray\n\n"
      "The tile's memory image, equal to Application.tile_image's, as a writable uint8 array "
      "that owns its memory. The GIL is released while building it.");
  cls.def(
      "tile_memory",
      [](const ViewHandle& self, Argument<std::uint32_t, "physical_tile"> id) {
        const std::uint32_t tile = id.value;
        const dp::TileExtent extent = value_or_raise(self.view().tile_extent(tile));
        return py::make_tuple(extent.load_base, view_tile_image(self, tile));
      },
      py::arg("physical_tile"),
      "tile_memory(physical_tile) -> tuple[int, numpy.ndarray]\n\n"
      "The tile's image with the address of its first byte: (load_base, image).");
  cls.def(
      "tile_image_into",
      [](const ViewHandle& self, Argument<std::uint32_t, "physical_tile"> id, py::handle out) {
        const std::uint32_t tile = id.value;
        Py_buffer buffer;
        if (PyObject_GetBuffer(out.ptr(), &buffer, PyBUF_WRITABLE) != 0) {
          PyErr_Clear();
          throw py::type_error("tile_image_into() needs a writable contiguous buffer");
        }
        const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release_buffer(&buffer,
                                                                              PyBuffer_Release);
        const std::span<std::uint8_t> image(static_cast<std::uint8_t*>(buffer.buf),
                                            static_cast<std::size_t>(buffer.len));
        dp::Result<dp::TileExtent> extent =
            self.reading([&] { return self.view().tile_image_into(tile, image); });
        const dp::TileExtent done = value_or_raise(std::move(extent));
        return py::make_tuple(done.load_base, done.size);
      },
      py::arg("physical_tile"), py::arg("out"),
      "tile_image_into(physical_tile, out) -> tuple[int, int]\n\n"
      "Writes the tile's image into `out`, a writable buffer of exactly tile_extent()'s size "
      "(a numpy array, bytearray, writable mmap): segment data in place, zero elsewhere. Returns "
      "(load_base, size). The GIL is released while writing.");
  cls.def(
      "to_application",
      [](const ViewHandle& self) {
        dp::Result<dp::Application> app =
            self.reading([&] { return self.view().to_application(); });
        return std::make_unique<Node<dp::Application>>(
            value_or_raise(std::move(app), self.filename()));
      },
      "to_application() -> Application\n\n"
      "Owned copies of everything: the Application that Application.read returns for the same "
      "bytes, before validation.");
}

}  // namespace dova::python
