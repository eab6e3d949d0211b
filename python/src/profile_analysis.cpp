// The statistics, selection and comparison of cycle profile reports, with the library's names.

#include <pybind11/numpy.h>

#include <vector>

#include "argument.hpp"
#include "bindings.hpp"
#include "dova/package/profile_analysis.hpp"
#include "dova/package/profile_analysis_fields.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "node.hpp"

namespace dova::python {

namespace {

using ReportNode = Node<dp::ProfileReport>;

// Returns a default SampleSelection when the argument is None; as the SampleSelection docstring
// says, the default keeps every sample. Any other object must be a SampleSelection node, and
// "selection" is the name used if it is not one. The result is held by value, so later work does
// not depend on the Python object.
dp::SampleSelection selection_of(py::handle selection) {
  if (selection.is_none()) return {};
  return copy_whole(node_of<dp::SampleSelection>(selection, "selection"));
}

// Allocates the list at its final length and then fills each slot with the converted record. The
// records are moved out one by one, which is why the vector is taken as an rvalue. Callers pass
// the result of on_report, so the conversion happens after on_report returns.
template <class T>
py::list records_to_python(std::vector<T>&& records) {
  py::list out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) out[i] = to_python(std::move(records[i]));
  return out;
}

// Runs `call(report, selection)` on the report with the GIL released.
template <class Call>
auto on_report(ReportNode& report, py::handle selection, Call&& call) {
  // The selection is read from its Python handle before the GIL is released, because that read
  // needs the GIL. `chosen` is captured by reference and stays alive until without_gil returns.
  const dp::SampleSelection chosen = selection_of(selection);
  return without_gil(report, [&](const dp::ProfileReport& r) { return call(r, chosen); });
}

// Accepts any iterable of ProfileReport nodes and keeps each one as a value. The label for an item
// uses the current size of the output as its index. For example, the third item of `before` is
// labelled "before[2]", since two reports have already been pushed.
std::vector<dp::ProfileReport> reports_of(py::handle reports, const std::string& where) {
  std::vector<dp::ProfileReport> out;
  for (py::handle item : py::reinterpret_borrow<py::iterable>(reports)) {
    out.push_back(copy_whole(
        node_of<dp::ProfileReport>(item, where + "[" + std::to_string(out.size()) + "]")));
  }
  return out;
}

// Appended to the docstring of every function that takes a `selection` argument, so all of them
// describe None the same way.
constexpr const char* SELECTION_DOC =
    "`selection` (a SampleSelection, or None for every sample) chooses the samples looked at.";

}  // namespace

void bind_profile_analysis(py::module_& m) {
  bind_record<dp::ActivitySpan>(m,
                                "Where an exchange activity lies within its step, in cycles "
                                "from the step's start.");
  // The docstring describes the rules of dp::SampleSelection; the binding itself only exposes the
  // record.
  bind_record<dp::SampleSelection>(
      m,
      "Which samples a statistic looks at; the default keeps every sample. tiles: physical tile "
      "ids (empty: all); kinds: ProfileStepKind values (empty: all); operation and kernel: glob "
      "patterns ('' matches any); a step is kept when it starts, on its tile's time line, at or "
      "after from_cycle and before to_cycle (None: no end).");
  bind_record<dp::SelectedTile>(m,
                                "The samples of one report tile that a selection keeps: tile is "
                                "the position in ProfileReport.tiles, samples positions in its "
                                "samples.");
  bind_record<dp::SamplePosition>(m, "Where a sample sits in a report.");
  bind_record<dp::CycleStatistics>(m,
                                   "Statistics of a set of step lengths; median and p95 by the "
                                   "nearest rank; share of the total of every selected sample.");
  bind_record<dp::GroupStatistics>(m,
                                   "The statistics of one group of samples: key is the kind's "
                                   "name, the operation, the kernel or the tile id in decimal.");
  bind_record<dp::TileTotals>(m,
                              "Cycle totals of one report tile; by_kind and exchange_activity "
                              "are indexed by the enumeration's value.");
  bind_record<dp::TileSpread>(m, "How one quantity spreads across tiles.");
  bind_record<dp::StepSpread>(m, "The spread of one step position across the tiles that reach it.");
  bind_record<dp::TileImbalance>(m,
                                 "Tile totals across the selected tiles (slowest_tile is the "
                                 "critical tile) and the shared step positions, most imbalanced "
                                 "first.");
  bind_record<dp::ProfileStatistics>(m, "Every statistic of one report and selection.");
  bind_record<dp::ComparisonRow>(m,
                                 "One total before and after; cycle values are sums of per-step "
                                 "medians over a side's runs.");
  bind_record<dp::StepChange>(m, "One matched step whose median changed.");
  bind_record<dp::ProfileComparison>(m,
                                     "Base runs set against new runs: totals by tile, operation "
                                     "and kernel, each list largest absolute delta first.");
  bind_record<dp::GateRule>(m,
                            "A regression gate: a growth by more than fail_above_percent fails; "
                            "operations and kernels below min_cycles on both sides cannot fail.");
  bind_record<dp::GateDecision>(m, "Whether the gate passed, and one line per failing total.");

  // Exported so Python code can size or index the per-kind lists, such as TileTotals.by_kind and
  // exchange_activity, which are indexed by the enumeration's value.
  m.attr("STEP_KIND_COUNT") = dp::STEP_KIND_COUNT;
  m.attr("EXCHANGE_ACTIVITY_KIND_COUNT") = dp::EXCHANGE_ACTIVITY_KIND_COUNT;

  // This runs with the GIL held because the work is a single subtraction. For example, start
  // 0xFFFFFFF0 and end 0x10 give 0x20, which is 32 cycles, because the counter wraps.
  m.def(
      "step_cycles", [](Node<dp::CycleSample>& sample) { return dp::step_cycles(sample.value); },
      py::arg("sample"),
      "step_cycles(sample) -> int\n\n"
      "Cycles between the step's two readings, modulo 2^32.");
  m.def(
      "tile_timeline",
      [](Node<dp::TileProfile>& tile) {
        // The time line is computed with the GIL released. Building the array afterwards needs the
        // GIL.
        std::vector<std::uint64_t> timeline =
            without_gil(tile, [](const dp::TileProfile& t) { return dp::tile_timeline(t); });
        // An array_t built from a size and a pointer, with no base object, copies the data. That
        // copy is needed here because `timeline` is a local vector that is destroyed when the
        // lambda returns.
        return py::array_t<std::uint64_t>(static_cast<py::ssize_t>(timeline.size()),
                                          timeline.data());
      },
      py::arg("tile"),
      "tile_timeline(tile) -> numpy.ndarray\n\n"
      "Start of every sample on the tile's time line, in cycles from its first reading, followed "
      "by the end of the last one (a uint64 array of len(tile.samples) + 1 entries).");
  m.def(
      "activity_span",
      [](Node<dp::ProfileExchangeActivity>& activity,
         Argument<std::uint32_t, "step_cycles"> cycles) {
        // The value is read out of the Argument wrapper once, before use.
        const std::uint32_t step_cycles = cycles.value;
        // `scratch` is local storage handed to whole(). The reference that whole() returns is used
        // only within the next statement, while `scratch` is still alive. same_plan, gate and
        // to_numpy follow the same pattern.
        dp::ProfileExchangeActivity scratch;
        return to_python(dp::activity_span(whole(activity, scratch), step_cycles));
      },
      py::arg("activity"), py::arg("step_cycles"),
      "activity_span(activity, step_cycles) -> ActivitySpan\n\n"
      "Where the activity lies within its step, cut at the step's end.");
  // Bound directly to the library function, so it runs on pybind11-converted strings with the GIL
  // held.
  m.def("glob_match", &dp::glob_match, py::arg("pattern"), py::arg("text"),
        "glob_match(pattern, text) -> bool\n\n"
        "Shell-style matching over the whole text: * any run, ? one byte, [abc] [a-z] [!abc] "
        "sets, \\ takes the next character literally.");
  m.def(
      "select_samples",
      [](ReportNode& report, py::handle selection) {
        // The lambda is generic so that on_report can pass in the report and the resolved
        // selection. The list is built only after on_report has returned.
        return records_to_python(on_report(report, selection, [](const auto& r, const auto& s) {
          return dp::select_samples(r, s);
        }));
      },
      py::arg("report"), py::arg("selection") = py::none(),
      (std::string("select_samples(report, selection=None) -> list[SelectedTile]\n\n"
                   "The tiles the selection keeps, in report order, each with the samples it "
                   "keeps. ") +
       SELECTION_DOC)
          .c_str());
  m.def(
      "longest_samples",
      [](ReportNode& report, Argument<std::size_t, "count"> limit, py::handle selection) {
        // `count` is copied into a plain integer and captured by value. The lambda therefore
        // touches no pybind11 wrapper while the GIL is released.
        const std::size_t count = limit.value;
        return records_to_python(on_report(
            report, selection,
            [count](const auto& r, const auto& s) { return dp::longest_samples(r, count, s); }));
      },
      py::arg("report"), py::arg("count"), py::arg("selection") = py::none(),
      (std::string("longest_samples(report, count, selection=None) -> list[SamplePosition]\n\n"
                   "The `count` longest selected samples, longest first; equal lengths in report "
                   "order. ") +
       SELECTION_DOC)
          .c_str());
  m.def(
      "cycle_statistics",
      [](py::handle values) {
        // The values are converted while the GIL is held, and an invalid input is reported under
        // the name "values". Only the C++ vector is used once the GIL is released.
        const auto numbers = values_from_python<std::vector<std::uint64_t>>(values, "values");
        dp::CycleStatistics statistics = without_gil([&] { return dp::cycle_statistics(numbers); });
        return to_python(std::move(statistics));
      },
      py::arg("values"),
      "cycle_statistics(values) -> CycleStatistics\n\n"
      "Statistics of step lengths given in any order (ints, or an integer numpy array); share "
      "stays 0.");
  m.def(
      "nearest_rank",
      [](py::handle sorted, Argument<double, "percent"> percent) {
        // The input is not sorted here. The caller must pass values that are already in ascending
        // order, and the computation runs with the GIL held.
        const auto numbers = values_from_python<std::vector<std::uint64_t>>(sorted, "sorted");
        return dp::nearest_rank(numbers, percent.value);
      },
      py::arg("sorted"), py::arg("percent"),
      "nearest_rank(sorted, percent) -> int\n\n"
      "The nearest-rank percentile (0 < percent <= 100) of values sorted in ascending order; 0 "
      "when there are none.");
  m.def(
      "group_statistics",
      [](ReportNode& report, Argument<dp::StatisticsGrouping, "grouping"> by,
         py::handle selection) {
        // The grouping is taken out of its wrapper and captured by value, for the same reason as
        // `count` in longest_samples.
        const dp::StatisticsGrouping grouping = by.value;
        return records_to_python(
            on_report(report, selection, [grouping](const auto& r, const auto& s) {
              return dp::group_statistics(r, grouping, s);
            }));
      },
      py::arg("report"), py::arg("grouping"), py::arg("selection") = py::none(),
      (std::string("group_statistics(report, grouping, selection=None) -> "
                   "list[GroupStatistics]\n\n"
                   "The selected samples grouped by a StatisticsGrouping, longest total first. ") +
       SELECTION_DOC)
          .c_str());
  m.def(
      "tile_totals",
      [](ReportNode& report, py::handle selection) {
        // The result is one TileTotals entry per tile that the selection keeps, converted to a
        // Python list.
        return records_to_python(on_report(
            report, selection, [](const auto& r, const auto& s) { return dp::tile_totals(r, s); }));
      },
      py::arg("report"), py::arg("selection") = py::none(),
      (std::string("tile_totals(report, selection=None) -> list[TileTotals]\n\n"
                   "One entry per selected tile, in report order. ") +
       SELECTION_DOC)
          .c_str());
  m.def(
      "tile_imbalance",
      [](ReportNode& report, py::handle selection) {
        // This returns a single record rather than a list, so it is converted with to_python
        // directly instead of records_to_python.
        return to_python(on_report(report, selection, [](const auto& r, const auto& s) {
          return dp::tile_imbalance(r, s);
        }));
      },
      py::arg("report"), py::arg("selection") = py::none(),
      (std::string("tile_imbalance(report, selection=None) -> TileImbalance\n\n"
                   "How the selected tiles' totals and shared steps spread. ") +
       SELECTION_DOC)
          .c_str());
  m.def(
      "profile_statistics",
      [](ReportNode& report, py::handle selection) {
        // The whole report is computed in one call under one released GIL, instead of one release
        // for each statistic.
        return to_python(on_report(report, selection, [](const auto& r, const auto& s) {
          return dp::profile_statistics(r, s);
        }));
      },
      py::arg("report"), py::arg("selection") = py::none(),
      (std::string("profile_statistics(report, selection=None) -> ProfileStatistics\n\n"
                   "Every statistic of the report at once. The GIL is released while computing. ") +
       SELECTION_DOC)
          .c_str());
  m.def(
      "same_plan",
      [](ReportNode& a, ReportNode& b) {
        // Each report gets its own scratch, because whole() may use the storage it is given. With
        // one shared scratch, the two references could refer to the same storage.
        dp::ProfileReport scratch_a;
        dp::ProfileReport scratch_b;
        return dp::same_plan(whole(a, scratch_a), whole(b, scratch_b));
      },
      py::arg("a"), py::arg("b"),
      "same_plan(a, b) -> bool\n\n"
      "True when the two reports come from the same plan: every tile in the same place with the "
      "same steps.");
  m.def(
      "compare_profiles",
      [](py::handle before, py::handle after, py::handle selection) {
        // Both sides are converted with the GIL held, and errors are labelled as before[i] or
        // after[i]. This happens before the selection is read, so a bad report is reported ahead
        // of a bad selection.
        const std::vector<dp::ProfileReport> base = reports_of(before, "before");
        const std::vector<dp::ProfileReport> next = reports_of(after, "after");
        const dp::SampleSelection chosen = selection_of(selection);
        // The comparison runs without the GIL and returns a Result instead of throwing.
        // value_or_raise turns a failure, such as an empty side or mixed plans, into a Python
        // exception only after the GIL is held again.
        dp::Result<dp::ProfileComparison> comparison =
            without_gil([&] { return dp::compare_profiles(base, next, chosen); });
        return to_python(value_or_raise(std::move(comparison)));
      },
      py::arg("before"), py::arg("after"), py::arg("selection") = py::none(),
      (std::string("compare_profiles(before, after, selection=None) -> ProfileComparison\n\n"
                   "Sets the reports of repeated base runs (`before`, a list of ProfileReport) "
                   "against those of the new runs (`after`). Raises InvalidError when a side is "
                   "empty or mixes plans. ") +
       SELECTION_DOC)
          .c_str());
  m.def(
      "gate",
      [](Node<dp::ProfileComparison>& comparison, Node<dp::GateRule>& rule) {
        // The comparison and the rule each get their own scratch, which is used only within the
        // return statement.
        dp::ProfileComparison scratch;
        dp::GateRule rule_scratch;
        return to_python(dp::gate(whole(comparison, scratch), whole(rule, rule_scratch)));
      },
      py::arg("comparison"), py::arg("rule"),
      "gate(comparison, rule) -> GateDecision\n\n"
      "Fails when the total, or an operation or kernel on both sides above the noise floor, grew "
      "by more than the rule's percentage.");
  // Runs with the GIL held; the value is unwrapped from Argument and the library's string is
  // returned to Python as str.
  m.def(
      "group_thousands",
      [](Argument<std::uint64_t, "value"> value) { return dp::group_thousands(value.value); },
      py::arg("value"),
      "group_thousands(value) -> str\n\nA whole number with thousands separators: "
      "186758 as '186,758'.");
}

}  // namespace dova::python
