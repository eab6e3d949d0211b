// The JSON documents of the sample application and of the demo's report, compared byte for byte
// with the files under snapshots/. A change to either is a change of the documents' contract: edit
// the snapshot on purpose (regenerate it with the commands below) and, unless only keys were
// added, raise the format's major version.
//   dovapkg sample -o s.dovapkg && dovapkg inspect s.dovapkg --json > sample.application.json
//   dovapkg demo --out d && dovapkg report d/report.dovaprof --json > demo.report.json

#include <gtest/gtest.h>

#include "process.hpp"

namespace dovapkg::testing {
namespace {

const std::string SNAPSHOTS = DOVAPKG_SNAPSHOTS;

class Snapshots : public ToolTest {};

TEST_F(Snapshots, SampleApplicationJson) {
  ASSERT_EQ(run({"sample", "-o", "sample.dovapkg"}).status, 0);
  const ToolRun json = run({"inspect", "sample.dovapkg", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, read_text(SNAPSHOTS + "/sample.application.json"));

  // The snapshot packs back into the very same bytes; its digests are ignored.
  ASSERT_EQ(run({"pack", SNAPSHOTS + "/sample.application.json", "-o", "packed.dovapkg"}).status,
            0);
  EXPECT_EQ(read_bytes(path("packed.dovapkg")), read_bytes(path("sample.dovapkg")));
}

TEST_F(Snapshots, DemoReportJson) {
  ASSERT_EQ(run({"demo", "--out", "demo"}).status, 0);
  const ToolRun json = run({"report", "demo/report.dovaprof", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, read_text(SNAPSHOTS + "/demo.report.json"));
}

}  // namespace
}  // namespace dovapkg::testing
