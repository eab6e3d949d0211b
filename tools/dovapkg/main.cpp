// dovapkg: look inside application packages and turn profiled runs into reports.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include "clock.hpp"
#include "commands.hpp"
#include "dova/package/version.hpp"
#include "files.hpp"
#include "log_sink.hpp"
#include "pending_files.hpp"
#include "process_heap.hpp"
#include "status_lines.hpp"
#include "suggest.hpp"
#include "table.hpp"

namespace {

using dovapkg::ToolResult;

constexpr int USAGE_ERROR = 2;

// Turns "1.5GHz" into "1500000000" while options are parsed, so a bad rate is a usage error.
CLI::Validator clock_rate() {
  return CLI::Validator(
      [](std::string& text) {
        auto hz = dovapkg::parse_clock_hz(text);
        if (!hz) return hz.error();
        text = std::to_string(*hz);
        return std::string();
      },
      "HZ", "clock rate");
}

// A file option must name a file: an empty name is a usage error, not an I/O error later.
CLI::Validator file_name() {
  return CLI::Validator(
      [](std::string& text) { return text.empty() ? std::string("empty file name") : ""; }, "FILE",
      "file name");
}

// Digits only, in 64 bits: CLI11 would read "-3" as a huge unsigned number, "010" as octal 8 and
// a number past 2^64 - 1 as 2^64 - 1. Leading zeros are dropped before CLI11 sees the text.
CLI::Validator whole_number() {
  return CLI::Validator(
      [](std::string& text) {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        const bool digits =
            !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) return "\"" + text + "\" is not a whole number of 0 or more";
        if (std::from_chars(text.data(), end, value).ec != std::errc()) {
          return "\"" + text + "\" is too large";
        }
        text = std::to_string(value);
        return std::string();
      },
      "N", "whole number");
}

// A finite number of 0 or more: CLI11's own range check prints its bound in full (a 309-digit
// number) and lets "nan" through, which would make every comparison fail.
CLI::Validator non_negative_number() {
  return CLI::Validator(
      [](std::string& text) {
        // An overflow comes back as infinity; an underflow (1e-400) is as good as 0.
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        const bool number = !text.empty() && end == text.c_str() + text.size() &&
                            std::isfinite(value) && value >= 0;
        if (!number) return "\"" + text + "\" is not a number of 0 or more";
        if (value == 0) text = "0";  // "-0" too, which would be shown so
        return std::string();
      },
      "NUMBER", "non-negative number");
}

// A file argument or option that must be given.
template <class T>
CLI::Option* add_file(CLI::App* command, std::string name, T& target, std::string description) {
  return command->add_option(std::move(name), target, std::move(description))
      ->required()
      ->check(file_name());
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// The position of the first word that is neither a global option nor its value: the
// subcommand, or "help". argc when there is none.
int first_word(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--log-level") {
      ++i;
    } else if (arg.empty() || arg.front() != '-') {
      return i;
    }
  }
  return argc;
}

// "error: unknown subcommand "frobnicate"; did you mean ...?" on standard error.
int unknown_subcommand(const CLI::App& app, std::string_view word) {
  const std::vector<std::string> near = dovapkg::nearest_words(word, subcommand_names(app));
  dovapkg::print_status(
      "error: unknown subcommand \"{}\"{}\nRun with --help for more information.\n",
      dovapkg::terminal_text(word),
      near.empty() ? "" : fmt::format("; did you mean {}?", fmt::join(near, ", ")));
  return USAGE_ERROR;
}

// The step kinds by name, in any case, for --kind.
CLI::Validator step_kind() {
  return CLI::Validator(
      [](std::string& text) {
        for (dova::package::ProfileStepKind kind : dova::package::PROFILE_STEP_KINDS) {
          const std::string_view name = dova::package::to_string(kind);
          if (CLI::detail::to_lower(text) == CLI::detail::to_lower(std::string(name))) {
            text = std::to_string(static_cast<unsigned>(kind));
            return std::string();
          }
        }
        return std::string("the kind must be Exchange, Compute, Synchronization or Idle");
      },
      "KIND", "step kind");
}

// The options that choose samples, shared by report and compare. The kinds arrive as numbers
// (see step_kind) and the upper end of the cycle window as an optional; `finish` moves them into
// the selection once parsing is done.
struct SelectionOptions {
  std::vector<unsigned> kinds;
  std::uint64_t to_cycle = 0;
  CLI::Option* to_option = nullptr;

  void add(CLI::App* command, dova::package::SampleSelection& selection) {
    // One value (or a comma list) per use, so that the files after it stay files.
    command->add_option("--tile", selection.tiles, "Only these tiles (e.g. --tile 3,5)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->transform(whole_number())
        ->option_text("IDS");
    command->add_option("--kind", kinds, "Only steps of these kinds (e.g. --kind compute)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->transform(step_kind())
        ->option_text("KINDS");
    command
        ->add_option("--operation", selection.operation,
                     "Only steps whose operation matches PATTERN (* ? [set])")
        ->option_text("PATTERN");
    command
        ->add_option("--kernel", selection.kernel,
                     "Only steps whose kernel matches PATTERN (* ? [set])")
        ->option_text("PATTERN");
    command
        ->add_option("--from-cycle", selection.from_cycle,
                     "Only steps starting at or after cycle N of their tile's time line")
        ->transform(whole_number());
    to_option = command
                    ->add_option("--to-cycle", to_cycle,
                                 "Only steps starting before cycle N of their tile's time line")
                    ->transform(whole_number());
  }
  void finish(dova::package::SampleSelection& selection) const {
    selection.kinds.clear();
    for (unsigned kind : kinds) {
      selection.kinds.push_back(static_cast<dova::package::ProfileStepKind>(kind));
    }
    if (to_option != nullptr && *to_option) selection.to_cycle = to_cycle;
  }
};

// The words after "--" when the subcommand is `subcommand`, taken off the line (a file of that
// name elsewhere on the line is a file). For `compare BASE... -- NEW...` they are the new runs.
// For `validate FILE... -- FILE...` they are more files: the parser hands "--" and what follows
// it to the top level, which takes no files, once a file has come before it.
std::vector<std::string> split_at_separator(int& argc, char** argv, std::string_view subcommand) {
  const int command = first_word(argc, argv);
  if (command == argc || std::string_view(argv[command]) != subcommand) return {};
  for (int i = command + 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--") continue;
    std::vector<std::string> runs(argv + i + 1, argv + argc);
    argc = i;
    return runs;
  }
  return {};
}

int run(int argc, char** argv) {
  CLI::App app{"Look inside application packages and turn profiled runs into reports.", "dovapkg"};
  app.set_version_flag("--version", std::string(dova::package::VERSION));
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return fmt::format("error: {}\nRun with --help for more information.\n",
                       dovapkg::terminal_text(error.what()));
  });

  int verbosity = 0;
  std::string log_level;
  app.add_flag("-v,--verbose", verbosity,
               "Print the library's events on standard error (-v info, -vv debug, -vvv trace)");
  app.add_option("--log-level", log_level, "Print the library's events from LEVEL up")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error"}, CLI::ignore_case))
      ->option_text("LEVEL");

  std::function<ToolResult<int>()> command;

  std::string out;
  std::string file;
  std::vector<std::string> files;

  auto* sample = app.add_subcommand(
      "sample", "Write the self-check's extended reference application as a package");
  add_file(sample, "-o,--out", out, "Package file to write (- for standard output)");
  sample->callback([&] { command = [&] { return dovapkg::run_sample(out); }; });

  const std::vector<std::string> more_files = split_at_separator(argc, argv, "validate");
  auto* validate = app.add_subcommand("validate", "Read and validate packages");
  add_file(validate, "files", files, "Package files")->required(more_files.empty());
  validate->callback([&] {
    for (const std::string& more : more_files) {
      if (more.empty()) throw CLI::ValidationError("files", "empty file name");
      files.push_back(more);
    }
    command = [&] { return dovapkg::run_validate(files); };
  });

  dovapkg::InspectOptions inspect_options;
  auto* inspect = app.add_subcommand("inspect", "Summarise a package");
  add_file(inspect, "file", inspect_options.file, "Package file");
  auto* inspect_json =
      inspect->add_flag("--json", inspect_options.json, "Print every field as JSON instead");
  inspect->add_flag("--all", inspect_options.all, "List every row of long tables")
      ->excludes(inspect_json);
  inspect->callback([&] { command = [&] { return dovapkg::run_inspect(inspect_options); }; });

  std::string json_file;
  auto* pack = app.add_subcommand("pack", "Write a package from its JSON form (inspect --json)");
  add_file(pack, "json", json_file, "JSON file");
  add_file(pack, "-o,--out", out, "Package file to write (- for standard output)");
  pack->callback([&] { command = [&] { return dovapkg::run_pack(json_file, out); }; });

  dovapkg::TileImageOptions tile_options;
  auto* tile_image =
      app.add_subcommand("tile-image", "Write tile memory images, several in one read");
  add_file(tile_image, "file", tile_options.file, "Package file");
  auto* tile_flag =
      tile_image
          ->add_option("--tile", tile_options.tiles, "Physical tile id; repeat for several images")
          ->allow_extra_args(false)
          ->transform(whole_number());
  auto* all_flag = tile_image->add_flag("--all", tile_options.all, "Every tile of the package");
  tile_flag->excludes(all_flag);
  add_file(tile_image, "-o,--out", tile_options.out,
           "Image file for one --tile (- for standard output); directory of tile-<id>.bin "
           "otherwise");
  tile_image->callback([&] {
    if (tile_options.tiles.empty() && !tile_options.all) {
      throw CLI::RequiredError("--tile or --all");
    }
    // Twice the same tile would be twice the same output file.
    for (auto at = tile_options.tiles.begin(); at != tile_options.tiles.end(); ++at) {
      if (std::find(tile_options.tiles.begin(), at, *at) != at) {
        throw CLI::ValidationError("--tile", fmt::format("tile {} is given twice", *at));
      }
    }
    command = [&] { return dovapkg::run_tile_image(tile_options); };
  });

  std::uint64_t seed = 1;
  auto* simulate = app.add_subcommand(
      "simulate", "Write a plausible runtime output buffer of a profiled run of a package");
  add_file(simulate, "file", file, "Package file");
  add_file(simulate, "-o,--out", out, "Output buffer file to write (- for standard output)");
  simulate->add_option("--seed", seed, "Seed of the made-up readings")
      ->capture_default_str()
      ->transform(whole_number());
  simulate->callback([&] { command = [&] { return dovapkg::run_simulate(file, out, seed); }; });

  dovapkg::ProfileOptions profile_options;
  auto* profile = app.add_subcommand(
      "profile", "Compute the cycle profile report of a run from its output buffer");
  add_file(profile, "file", profile_options.file, "Package file");
  add_file(profile, "output", profile_options.output, "Runtime output buffer file");
  profile
      ->add_option("--clock-hz", profile_options.clock_hz,
                   "Clock rate: 1500000000, 1e9, 1.5GHz, 850MHz; 0 if unknown (lengths are then "
                   "in cycles only)")
      ->required()
      ->transform(clock_rate());
  add_file(profile, "-o,--out", profile_options.out,
           "Report file to write (- for standard output)");
  profile->add_flag("--allow-trailing", profile_options.allow_trailing,
                    "Accept an output buffer longer than the outputs, as padded by some runtimes");
  profile->callback([&] { command = [&] { return dovapkg::run_profile(profile_options); }; });

  dovapkg::ReportOptions report_options;
  SelectionOptions report_selection;
  std::string trace;
  std::string perfetto;
  std::string svg;
  std::string by;
  auto* report = app.add_subcommand("report", "Show a cycle profile report");
  add_file(report, "report", report_options.file, "Report file");
  auto* report_json = report->add_flag("--json", report_options.json, "Print every field as JSON");
  auto* report_csv = report->add_flag("--csv", report_options.csv, "Print one CSV row per step")
                         ->excludes(report_json);
  report->add_flag("--all", report_options.all,
                   "List every row of long tables; draw every tile in the SVG");
  auto* by_option =
      report
          ->add_option("--by", by,
                       "Statistics of the steps grouped by kind, operation, kernel or tile")
          ->check(CLI::IsMember({"kind", "operation", "kernel", "tile"}))
          ->excludes(report_json, report_csv);
  report
      ->add_flag("--imbalance", report_options.imbalance,
                 "How tile totals and shared steps spread across tiles")
      ->excludes(report_json, report_csv);
  report->add_option("--top", report_options.top, "Rows of the longest-step and imbalance lists")
      ->transform(whole_number())
      ->capture_default_str();
  report->add_flag("-q,--quiet", report_options.quiet, "No summary when files are written");
  auto* trace_option =
      report
          ->add_option("--trace", trace,
                       "Write a trace for Perfetto or chrome://tracing (- for standard output)")
          ->check(file_name());
  auto* perfetto_option =
      report
          ->add_option("--perfetto", perfetto,
                       "Write a protobuf trace for Perfetto, compact for large reports (- for "
                       "standard output)")
          ->check(file_name());
  auto* svg_option =
      report->add_option("--svg", svg, "Write a timeline picture (SVG; - for standard output)")
          ->check(file_name());
  report_selection.add(report, report_options.selection);
  report->callback([&] {
    if (*trace_option) report_options.trace = trace;
    if (*perfetto_option) report_options.perfetto = perfetto;
    if (*svg_option) report_options.svg = svg;
    if (*by_option) {
      for (auto grouping :
           {dova::package::StatisticsGrouping::Kind, dova::package::StatisticsGrouping::Operation,
            dova::package::StatisticsGrouping::Kernel, dova::package::StatisticsGrouping::Tile}) {
        if (dova::package::to_string(grouping) == by) report_options.by = grouping;
      }
    }
    report_selection.finish(report_options.selection);
    command = [&] { return dovapkg::run_report(report_options); };
  });

  // diff answers like diff(1): 0 same, 1 different, 2 trouble.
  int error_status = 1;
  dovapkg::DiffOptions diff_options;
  auto* diff = app.add_subcommand(
      "diff", "Show what differs between two packages (exit 0 same, 1 different, 2 error)");
  add_file(diff, "before", diff_options.before, "First package file");
  add_file(diff, "after", diff_options.after, "Second package file");
  auto* diff_json = diff->add_flag("--json", diff_options.json, "Print the differences as JSON");
  diff->add_flag("--stat", diff_options.stat, "Print one line per kind of item with counts")
      ->excludes(diff_json);
  diff->callback([&] {
    error_status = 2;
    command = [&] { return dovapkg::run_diff(diff_options); };
  });

  dovapkg::CompareOptions compare_options;
  compare_options.next = split_at_separator(argc, argv, "compare");
  const bool split = !compare_options.next.empty();
  SelectionOptions compare_selection;
  std::vector<std::string> compare_files;
  auto* compare =
      app.add_subcommand("compare",
                         "Compare the reports of base runs with those of new runs (BASE NEW, or "
                         "BASE... -- NEW...)");
  add_file(compare, "reports", compare_files, "Report files");
  auto* compare_json =
      compare->add_flag("--json", compare_options.json, "Print every field as JSON");
  compare->add_flag("--csv", compare_options.csv, "Print one CSV row per total")
      ->excludes(compare_json);
  compare->add_flag("--all", compare_options.all, "List every row of long tables");
  compare->add_option("--top", compare_options.top, "Rows of the most changed steps")
      ->transform(whole_number())
      ->capture_default_str();
  double fail_above = 0;
  auto* fail_above_option =
      compare
          ->add_option("--fail-above", fail_above,
                       "Exit with status 3 when the total, or an operation or kernel above the "
                       "noise floor, grew by more than PCT percent")
          ->option_text("PCT")
          ->transform(non_negative_number());
  compare
      ->add_option("--min-cycles", compare_options.min_cycles,
                   "Noise floor of the gate: operations and kernels below N cycles on both "
                   "sides never fail it")
      ->option_text("N")
      ->transform(non_negative_number())
      ->capture_default_str()
      ->needs(fail_above_option);  // a floor without a gate would be taken and do nothing
  compare_selection.add(compare, compare_options.selection);
  compare->callback([&] {
    if (split) {
      compare_options.base = compare_files;
      for (const std::string& run : compare_options.next) {
        if (run == "--") {
          throw CLI::ValidationError("compare", "give BASE... -- NEW... with one --");
        }
        if (run.empty()) throw CLI::ValidationError("reports", "empty file name");
      }
    } else if (compare_files.size() == 2) {
      compare_options.base = {compare_files[0]};
      compare_options.next = {compare_files[1]};
    } else {
      throw CLI::ValidationError("compare", "give BASE NEW, or BASE... -- NEW... for several runs");
    }
    if (*fail_above_option) compare_options.fail_above = fail_above;
    compare_selection.finish(compare_options.selection);
    command = [&] { return dovapkg::run_compare(compare_options); };
  });

  std::string directory = "dovapkg-demo";
  auto* demo = app.add_subcommand("demo", "Run the whole workflow on a built-in application");
  demo->add_option("--out", directory, "Directory for the files")
      ->capture_default_str()
      ->check(file_name());
  demo->callback([&] { command = [&] { return dovapkg::run_demo(directory); }; });

  // "help" and "help SUB" ask for the help texts; an unknown word gets suggestions rather than
  // CLI11's message about a missing subcommand.
  std::vector<std::string> words(argv, argv + argc);
  const std::vector<std::string> names = subcommand_names(app);
  const auto known = [&](const std::string& word) {
    return std::find(names.begin(), names.end(), word) != names.end();
  };
  if (const int at = first_word(argc, argv); at < argc) {
    if (words[at] == "help") {
      const int topic = at + 1 < argc ? at + 1 : -1;
      if (topic > 0 && !known(words[topic])) return unknown_subcommand(app, words[topic]);
      words = topic > 0 ? std::vector<std::string>{words[0], words[topic], "--help"}
                        : std::vector<std::string>{words[0], "--help"};
    } else if (!known(words[at])) {
      return unknown_subcommand(app, words[at]);
    }
  }
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());

  try {
    app.parse(static_cast<int>(arguments.size()), arguments.data());
  } catch (const CLI::ParseError& error) {
    errno = 0;
    const int status = app.exit(error);
    // --help and --version print through std::cout: text that never arrived is a failure too.
    if (status == 0 && !std::cout.flush()) {
      dovapkg::print_status("error: {}\n", dovapkg::standard_output_error(errno).text());
      return USAGE_ERROR;  // not 1, which diff gives for "different"
    }
    return status == 0 ? 0 : USAGE_ERROR;
  }

  std::optional<dova::package::LogLevel> level;
  if (!log_level.empty()) {
    level = dovapkg::parse_log_level(log_level);
  } else if (verbosity > 0) {
    level = dovapkg::level_for_verbosity(verbosity);
  }
  const dovapkg::LogSink sink(level);
  dovapkg::set_fault_status(error_status);

  ToolResult<int> result;
  int stdout_error = 0;  // the error of a print to standard output that threw
  try {
    result = command();
  } catch (const std::filesystem::filesystem_error& error) {
    result = tl::unexpected(dovapkg::tool_error(error.what()));  // names its own file
  } catch (const std::system_error& error) {
    // A print larger than the stream's buffer writes at once and throws when that fails: the
    // error is standard output's, named below like one found when the buffer is flushed.
    if (std::ferror(stdout)) stdout_error = error.code().value();
    result = tl::unexpected(dovapkg::tool_error(error.what()));
  } catch (const std::bad_alloc&) {
    result = tl::unexpected(dovapkg::tool_error("out of memory"));
  } catch (const std::exception& error) {
    // Nothing else is expected to throw; still the command's own error status, so that diff
    // never reports trouble as "different".
    result = tl::unexpected(dovapkg::tool_error(error.what()));
  }
  // Data that never reached standard output (a full disk, a closed pipe) is a failure, not a
  // success with a truncated result.
  if (auto flushed = dovapkg::flush_standard_output(stdout_error);
      !flushed && (result || stdout_error != 0)) {
    result = tl::unexpected(std::move(flushed.error()));
  }
  if (!result) {
    dovapkg::print_status("error: {}\n", dovapkg::terminal_text(result.error().text()));
    return error_status;
  }
  return *result;
}

}  // namespace

int main(int argc, char** argv) {
  dovapkg::hold_standard_descriptors();
  const dovapkg::PreparedHeap heap = dovapkg::prepare_heap();
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Nothing is expected to throw; an allocation failure is the likely cause.
    std::fflush(stdout);
    dovapkg::print_status("error: {}\n", error.what());
    return 1;
  }
}
