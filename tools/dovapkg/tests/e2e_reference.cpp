// The report and package outputs compared byte for byte with reference files kept in data/. The
// references were made by the tool's first, document-building JSON writer; its streaming
// successor must keep every byte. The JSON documents are also a contract with their readers: a
// deliberate change of an output updates its reference and, unless keys were only added, raises
// the document's major "format" version (json_format.hpp). To regenerate, e.g.:
//   dovapkg sample -o s.dovapkg && dovapkg inspect s.dovapkg --json > sample_application.json
//   dovapkg demo --out d && dovapkg report d/report.dovaprof --json > demo_report.json
// and for the compare documents, the commands of CompareDocuments below. The protobuf traces
// (*.pftrace) are pinned the same way, so that work on the speed of their writer keeps every byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

namespace dovapkg::testing {
namespace {

const std::filesystem::path DATA = DOVAPKG_TEST_DATA;

class ReferenceOutputs : public ToolTest {
 protected:
  void expect_reference(const ToolRun& run, const std::string& reference, int status = 0) const {
    ASSERT_EQ(run.status, status) << run.err;
    EXPECT_TRUE(run.out == read_text(DATA / reference)) << "differs from " << reference;
  }
  void expect_file(const std::string& written, const std::string& reference) const {
    EXPECT_TRUE(read_text(path(written)) == read_text(DATA / reference))
        << written << " differs from " << reference;
  }
};

// The demo's package and report: 16 tiles, every step kind, exchange activities, metadata.
TEST_F(ReferenceOutputs, DemoReportAndPackage) {
  ASSERT_EQ(run({"demo", "--out", "."}).status, 0);
  expect_reference(run({"report", "report.dovaprof", "--json"}), "demo_report.json");
  expect_reference(run({"report", "report.dovaprof", "--csv"}), "demo_report.csv");
  ASSERT_EQ(run({"report", "report.dovaprof", "--trace", "t.json"}).status, 0);
  expect_file("t.json", "demo_trace.json");
  expect_file("trace.json", "demo_trace.json");  // as the demo writes it
  ASSERT_EQ(run({"report", "report.dovaprof", "--perfetto", "t.pftrace"}).status, 0);
  expect_file("t.pftrace", "demo_trace.pftrace");
  // Selected steps leave gaps between a tile's slices.
  ASSERT_EQ(
      run({"report", "report.dovaprof", "--perfetto", "c.pftrace", "--kind", "compute"}).status, 0);
  expect_file("c.pftrace", "demo_trace_selected.pftrace");
  expect_reference(run({"inspect", "demo.dovapkg", "--json"}), "demo_application.json");
  expect_file("demo.json", "demo_application.json");
  // The document packs back into the very same bytes; its digests are ignored.
  ASSERT_EQ(run({"pack", (DATA / "demo_application.json").string(), "-o", "packed.dovapkg"}).status,
            0);
  EXPECT_EQ(read_bytes(path("packed.dovapkg")), read_bytes(path("demo.dovapkg")));

  // Without a clock rate the trace counts cycles.
  ASSERT_EQ(
      run({"profile", "demo.dovapkg", "output.bin", "--clock-hz", "0", "-o", "r0.dovaprof"}).status,
      0);
  ASSERT_EQ(run({"report", "r0.dovaprof", "--trace", "t0.json"}).status, 0);
  expect_file("t0.json", "demo_trace_cycles.json");
  ASSERT_EQ(run({"report", "r0.dovaprof", "--perfetto", "t0.pftrace"}).status, 0);
  expect_file("t0.pftrace", "demo_trace_cycles.pftrace");
}

// The self-check's reference application, as `sample` writes it.
TEST_F(ReferenceOutputs, SampleApplication) {
  ASSERT_EQ(run({"sample", "-o", "sample.dovapkg"}).status, 0);
  expect_reference(run({"inspect", "sample.dovapkg", "--json"}), "sample_application.json");
  ASSERT_EQ(
      run({"pack", (DATA / "sample_application.json").string(), "-o", "packed.dovapkg"}).status, 0);
  EXPECT_EQ(read_bytes(path("packed.dovapkg")), read_bytes(path("sample.dovapkg")));
}

// Texts that need escaping in JSON or quoting in CSV (quotes, backslashes, control characters,
// characters beyond ASCII), repeated metadata names, steps without metadata or activities.
TEST_F(ReferenceOutputs, EscapedTexts) {
  const std::string report = (DATA / "edge.dovaprof").string();
  expect_reference(run({"report", report, "--json"}), "edge_report.json");
  expect_reference(run({"report", report, "--csv"}), "edge_report.csv");
  ASSERT_EQ(run({"report", report, "--trace", "t.json"}).status, 0);
  expect_file("t.json", "edge_trace.json");
  ASSERT_EQ(run({"report", report, "--perfetto", "t.pftrace"}).status, 0);
  expect_file("t.pftrace", "edge_trace.pftrace");
  expect_reference(run({"inspect", (DATA / "edge.dovapkg").string(), "--json"}),
                   "edge_application.json");
}

// The comparison of the demo's run (and the runs of other seeds) with each other, with the edge
// report and with itself: matched steps with medians of several runs and a failed gate, plans
// that differ (added and removed keys, escaped texts), and no change at all (empty lists).
TEST_F(ReferenceOutputs, CompareDocuments) {
  ASSERT_EQ(run({"demo", "--out", "."}).status, 0);
  for (const std::string seed : {"2", "3", "4"}) {
    ASSERT_EQ(run({"simulate", "demo.dovapkg", "-o", "out" + seed + ".bin", "--seed", seed}).status,
              0);
    ASSERT_EQ(run({"profile", "demo.dovapkg", "out" + seed + ".bin", "--clock-hz", "1.5GHz", "-o",
                   "r" + seed + ".dovaprof"})
                  .status,
              0);
  }
  expect_reference(run({"compare", "--json", "--fail-above", "1", "report.dovaprof", "r2.dovaprof",
                        "--", "r3.dovaprof", "r4.dovaprof"}),
                   "compare_runs.json", 3);
  const std::string edge = (DATA / "edge.dovaprof").string();
  expect_reference(run({"compare", "--json", "--fail-above", "50", edge, "report.dovaprof"}),
                   "compare_plans.json", 3);
  expect_reference(run({"compare", "--json", "--fail-above", "0", edge, edge}),
                   "compare_same.json");
}

}  // namespace
}  // namespace dovapkg::testing
