// ProfileReport: its record class, its file and its columns.

#include <pybind11/numpy.h>

#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "bindings.hpp"
#include "operations.hpp"

namespace dova::python {

namespace {

// One Python str per distinct text: operations and kernels repeat across many samples.
class TextCache {
 public:
  // The key is a string_view into the caller's text, which belongs to the report and outlives the
  // cache, since the cache dies with report_columns. Each call returns a new reference for the
  // array slot to own, while the cache keeps its own. For example, 1000 samples with one operation
  // share a single str.
  PyObject* get(const std::string& text) {
    auto [it, added] = cache_.try_emplace(std::string_view(text));
    if (added) it->second = py::str(text);
    return it->second.inc_ref().ptr();
  }

 private:
  // Ordered, not hashed: the texts come from a file, and the standard text hash has a fixed seed.
  std::map<std::string_view, py::object> cache_;
};

// Allocates a one-dimensional array of `rows` elements without filling it. report_columns writes
// every element before returning.
template <class T>
py::array_t<T> column(std::size_t rows) {
  return py::array_t<T>(static_cast<py::ssize_t>(rows));
}

// A first pass counts the rows so that each column is allocated once, at its final length.
py::dict report_columns(const dp::ProfileReport& report) {
  std::size_t rows = 0;
  for (const dp::TileProfile& tile : report.tiles) rows += tile.samples.size();
  auto tile = column<std::uint32_t>(rows);
  auto local_index = column<std::uint32_t>(rows);
  auto phase = column<std::uint32_t>(rows);
  auto epoch = column<std::uint32_t>(rows);
  auto kind = column<std::uint16_t>(rows);
  // Object columns hold references rather than numbers, so they are filled through raw PyObject
  // pointers below.
  py::array operation(py::dtype("O"), {rows}, {});
  py::array kernel(py::dtype("O"), {rows}, {});
  auto start_cycle = column<std::uint32_t>(rows);
  auto end_cycle = column<std::uint32_t>(rows);
  auto cycles = column<std::uint32_t>(rows);
  auto seconds = column<double>(rows);
  // Object arrays start as None references; each slot's reference is replaced, not leaked.
  auto** operations = static_cast<PyObject**>(operation.mutable_data());
  auto** kernels = static_cast<PyObject**>(kernel.mutable_data());
  TextCache texts;
  // A zero clock rate gives a NaN period, so `seconds` becomes NaN rather than the result of
  // dividing by zero. For example, 1000000000 Hz and 1500 cycles give 1.5e-6 seconds.
  const double period = report.clock_hz == 0 ? std::numeric_limits<double>::quiet_NaN()
                                             : 1.0 / static_cast<double>(report.clock_hz);
  std::size_t row = 0;
  // The raw pointers avoid pybind11's per-access overhead. The arrays are freshly made with `rows`
  // elements, and `row` never exceeds the count taken in the first pass.
  auto* t = tile.mutable_data();
  auto* li = local_index.mutable_data();
  auto* ph = phase.mutable_data();
  auto* ep = epoch.mutable_data();
  auto* ki = kind.mutable_data();
  auto* sc = start_cycle.mutable_data();
  auto* ec = end_cycle.mutable_data();
  auto* cy = cycles.mutable_data();
  auto* se = seconds.mutable_data();
  for (const dp::TileProfile& profile : report.tiles) {
    for (const dp::CycleSample& sample : profile.samples) {
      const dp::ProfileStep& step = sample.step;
      t[row] = profile.physical_tile;
      li[row] = step.local_index;
      ph[row] = step.phase;
      ep[row] = step.epoch;
      ki[row] = static_cast<std::uint16_t>(step.kind);
      Py_XDECREF(operations[row]);
      operations[row] = texts.get(step.operation);
      Py_XDECREF(kernels[row]);
      kernels[row] = texts.get(step.kernel);
      sc[row] = sample.start_cycle;
      ec[row] = sample.end_cycle;
      // The counter is 32 bits wide and may wrap: a step lasts end - start modulo 2^32.
      cy[row] = sample.end_cycle - sample.start_cycle;
      // The seconds are computed from the wrapped length already stored in `cycles`, not from
      // end_cycle minus start_cycle as separate values.
      se[row] = static_cast<double>(cy[row]) * period;
      ++row;
    }
  }
  py::dict out;
  out["tile"] = tile;
  out["local_index"] = local_index;
  out["phase"] = phase;
  out["epoch"] = epoch;
  out["kind"] = kind;
  out["operation"] = operation;
  out["kernel"] = kernel;
  out["start_cycle"] = start_cycle;
  out["end_cycle"] = end_cycle;
  out["cycles"] = cycles;
  out["seconds"] = seconds;
  return out;
}

}  // namespace

void bind_profile_operations(py::module_& m) {
  // The returned class is kept so that read, write and to_numpy can be attached to ProfileReport.
  auto cls = bind_record<dp::ProfileReport>(
      m,
      "A cycle profile report: for every profile plan, each step with the raw counter readings "
      "at its start and end.");
  using ReportNode = Node<dp::ProfileReport>;
  cls.def_static("read", &read_record<dp::ProfileReport>, py::arg("source"),
                 "ProfileReport.read(source) -> ProfileReport\n\n"
                 "Reads one report file from bytes, any buffer or a path (str or os.PathLike). "
                 "Bytes after the message are ignored. The GIL is released while reading, as "
                 "Application.read does.");
  cls.def(
      "write", [](ReportNode& self, py::object path) { return write_record(self, path); },
      py::arg("path") = py::none(),
      "write(path=None) -> bytes | None\n\n"
      "Encodes the report. Without a path returns its bytes; with a path writes the file whole "
      "or not at all.");
  cls.def(
      "to_numpy",
      [](ReportNode& self) {
        // The report is resolved to a whole value first, and report_columns then builds every
        // column from it with the GIL held.
        dp::ProfileReport scratch;
        return report_columns(whole(self, scratch));
      },
      "to_numpy() -> dict[str, numpy.ndarray]\n\n"
      "One row per sample, tiles in report order: tile, local_index, phase, epoch, kind "
      "(ProfileStepKind values), operation and kernel (object arrays of str), start_cycle, "
      "end_cycle, cycles (end - start modulo 2^32) and seconds (cycles / clock_hz, NaN when "
      "clock_hz is 0). All arrays have the same length.");
}

}  // namespace dova::python
