// Data safety of the tool run as a process: outputs that are inputs, replaced files' permissions
// and owners, signals during a write, several outputs all or none, and standard output.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "json_form.hpp"
#include "process.hpp"
#include "profiled_app.hpp"
#include "reference.hpp"
#include "xml_check.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;
namespace fs = std::filesystem;

// The sample application with `tiles` tiles, each one segment of `image_bytes` bytes of memory
// holding three bytes of data: mostly zero fill, large images from a small package.
dp::Application wide_application(std::uint32_t tiles, std::uint32_t image_bytes) {
  dp::Application app = dp::reference::sample();
  const dp::TileImage first = app.tiles[0];
  app.tiles.clear();
  for (std::uint32_t t = 0; t < tiles; ++t) {
    dp::TileImage tile = first;
    tile.physical_tile = t;
    tile.segments = {
        dp::Segment{.address = 0x4c000, .memory_size = image_bytes, .data = {1, 2, 3}}};
    app.tiles.push_back(tile);
  }
  return app;
}

// The user and group "nobody" of Debian.
constexpr unsigned NOBODY = 65534;
constexpr unsigned NOGROUP = 65534;

class Safety : public ProfiledRunTest {
 protected:
  void SetUp() override {
    ProfiledRunTest::SetUp();
    profile("1GHz");
    write_text(path("app.json"), dump_json(to_json(dp::reference::sample())));
  }
  // The wait status of `dovapkg COMMAND` run by bash in the test's directory, COMMAND holding
  // its redirections: the tool's own status where COMMAND ends in a pipe.
  int shell_status(const std::string& command) const {
    write_text(path("run.sh"), "cd '" + dir_.string() + "' && '" + DOVAPKG_PATH + "' " + command +
                                   "\nexit ${PIPESTATUS[0]}\n");
    return std::system(("bash '" + path("run.sh").string() + "'").c_str());
  }
  // Names in the test's directory that start with `prefix`: leftover temporary files.
  std::vector<std::string> entries_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
  }
  // Runs the tool and sends it `signal` once `in_progress()` holds, trying again (after `reset()`)
  // up to five times when a run ends before that is seen. The wait status of the interrupted run,
  // or none when every run ended first.
  std::optional<int> interrupt(const std::vector<std::string>& args, int signal,
                               const std::function<bool()>& in_progress,
                               const std::function<void()>& reset) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int child = start_tool(args, dir_);
      if (child <= 0) return std::nullopt;
      int status = 0;
      while (::waitpid(child, &status, WNOHANG) == 0) {
        if (in_progress()) {
          ::kill(child, signal);
          ::waitpid(child, &status, 0);
          return status;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      reset();
    }
    return std::nullopt;
  }
  mode_t mode_of(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }
};

struct SameFile {
  const char* name;
  std::vector<std::string> args;
  const char* input;  // the file the output would destroy
  const char* error;  // standard error, whole
};

void PrintTo(const SameFile& value, std::ostream* out) { *out << value.name; }

class OutputIsAnInput : public Safety, public ::testing::WithParamInterface<SameFile> {};

TEST_P(OutputIsAnInput, IsRefusedAndTheInputKept) {
  fs::create_hard_link(path("app.dovapkg"), path("hard.dovapkg"));
  fs::create_symlink("app.dovapkg", path("soft.dovapkg"));
  fs::create_symlink("target.svg", path("dangling"));
  const std::vector<std::uint8_t> before = read_bytes(path(GetParam().input));
  const ToolRun result = run(GetParam().args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().error);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_bytes(path(GetParam().input)), before);
  EXPECT_TRUE(entries_starting(".").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputIsAnInput,
    ::testing::Values(
        SameFile{"TileImage",
                 {"tile-image", "app.dovapkg", "--tile", "0", "-o", "app.dovapkg"},
                 "app.dovapkg",
                 "error: app.dovapkg: output is the same file as input app.dovapkg\n"},
        SameFile{"HardLink",
                 {"tile-image", "app.dovapkg", "--tile", "0", "-o", "hard.dovapkg"},
                 "app.dovapkg",
                 "error: hard.dovapkg: output is the same file as input app.dovapkg\n"},
        SameFile{"SymbolicLink",
                 {"simulate", "soft.dovapkg", "-o", "app.dovapkg"},
                 "app.dovapkg",
                 "error: app.dovapkg: output is the same file as input soft.dovapkg\n"},
        SameFile{"Simulate",
                 {"simulate", "app.dovapkg", "-o", "app.dovapkg"},
                 "app.dovapkg",
                 "error: app.dovapkg: output is the same file as input app.dovapkg\n"},
        SameFile{"ProfileOverItsBuffer",
                 {"profile", "app.dovapkg", "output.bin", "--clock-hz", "1GHz", "-o", "output.bin"},
                 "output.bin",
                 "error: output.bin: output is the same file as input output.bin\n"},
        SameFile{
            "ProfileOverThePackage",
            {"profile", "app.dovapkg", "output.bin", "--clock-hz", "1GHz", "-o", "./app.dovapkg"},
            "app.dovapkg",
            "error: ./app.dovapkg: output is the same file as input app.dovapkg\n"},
        SameFile{"ReportSvg",
                 {"report", "report.dovaprof", "--svg", "report.dovaprof"},
                 "report.dovaprof",
                 "error: report.dovaprof: output is the same file as input report.dovaprof\n"},
        SameFile{"ReportTrace",
                 {"report", "report.dovaprof", "--trace", "report.dovaprof"},
                 "report.dovaprof",
                 "error: report.dovaprof: output is the same file as input report.dovaprof\n"},
        SameFile{"ReportPerfetto",
                 {"report", "report.dovaprof", "--perfetto", "report.dovaprof"},
                 "report.dovaprof",
                 "error: report.dovaprof: output is the same file as input report.dovaprof\n"},
        SameFile{"Pack",
                 {"pack", "app.json", "-o", "app.json"},
                 "app.json",
                 "error: app.json: output is the same file as input app.json\n"},
        SameFile{"TwoOutputsOneFile",
                 {"report", "report.dovaprof", "--trace", "x", "--svg", "x"},
                 "report.dovaprof",
                 "error: x: given as two outputs\n"},
        // One file that does not exist yet, by two names: the second output would replace the
        // first.
        SameFile{"TwoNamesOfOneNewFile",
                 {"report", "report.dovaprof", "--trace", "x", "--svg", "./sub/../x"},
                 "report.dovaprof",
                 "error: ./sub/../x: given as two outputs\n"},
        SameFile{"ALinkToAMissingFileAndThatFile",
                 {"report", "report.dovaprof", "--trace", "dangling", "--svg", "target.svg"},
                 "report.dovaprof",
                 "error: target.svg: given as two outputs\n"},
        SameFile{"TwoOutputsOnStandardOutput",
                 {"report", "report.dovaprof", "--trace", "-", "--svg", "-"},
                 "report.dovaprof",
                 "error: standard output: given as two outputs\n"},
        SameFile{"FileAndViewOnStandardOutput",
                 {"report", "report.dovaprof", "--json", "--svg", "-"},
                 "report.dovaprof",
                 "error: standard output: given as two outputs\n"},
        // A table asked for by name is a view as --json is: it is not dropped for the file.
        SameFile{"FileAndGroupsOnStandardOutput",
                 {"report", "report.dovaprof", "--by", "kernel", "--trace", "-"},
                 "report.dovaprof",
                 "error: standard output: given as two outputs\n"},
        SameFile{"FileAndImbalanceOnStandardOutput",
                 {"report", "report.dovaprof", "--imbalance", "--perfetto", "-"},
                 "report.dovaprof",
                 "error: standard output: given as two outputs\n"}),
    case_name);

// Standard output appended to an input (`>>`; `1<>` would overwrite it in place) is refused by
// every command that prints its data there, before anything is printed.
TEST_F(Safety, StandardOutputOntoAnInputIsRefused) {
  std::filesystem::copy_file(path("report.dovaprof"), path("other.dovaprof"));
  struct Case {
    std::vector<std::string> args;
    const char* input;
    int status;
  };
  const Case cases[] = {
      {{"validate", "app.dovapkg"}, "app.dovapkg", 1},
      {{"inspect", "app.dovapkg"}, "app.dovapkg", 1},
      {{"inspect", "app.dovapkg", "--json"}, "app.dovapkg", 1},
      {{"diff", "app.dovapkg", "app.dovapkg"}, "app.dovapkg", 2},
      {{"compare", "report.dovaprof", "other.dovaprof", "--csv"}, "other.dovaprof", 1},
      {{"report", "report.dovaprof"}, "report.dovaprof", 1},
      {{"report", "report.dovaprof", "--by", "kernel"}, "report.dovaprof", 1},
      {{"report", "report.dovaprof", "--imbalance", "--svg", "t.svg"}, "report.dovaprof", 1},
      {{"report", "report.dovaprof", "--csv"}, "report.dovaprof", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::vector<std::uint8_t> before = read_bytes(path(c.input));
    const ToolRun result = run_tool_appending(path(c.input), c.args, dir_);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(
        result.err,
        fmt::format("error: standard output: output is the same file as input {}\n", c.input));
    EXPECT_EQ(read_bytes(path(c.input)), before);
  }
  EXPECT_FALSE(fs::exists(path("t.svg")));
  // An input named "-" is a file, not standard output: printing into another file is no conflict.
  fs::copy_file(path("app.dovapkg"), path("-"));
  write_text(path("listing.txt"), "");
  const ToolRun dash = run_tool_appending(path("listing.txt"), {"inspect", "-"}, dir_);
  EXPECT_EQ(dash.status, 0) << dash.err;
  // With nothing printed there, standard output may be anything.
  const ToolRun quiet = run_tool_appending(
      path("report.dovaprof"), {"report", "report.dovaprof", "-q", "--svg", "t.svg"}, dir_);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
}

// A named output that is also the file behind standard output (`--trace t.json > t.json`) would
// get the file and the printed view one after the other: refused, the file as it was.
TEST_F(Safety, ANamedOutputThatIsStandardOutputIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* shared;
  };
  const Case cases[] = {
      {{"report", "report.dovaprof", "--trace", "t.json"}, "t.json"},
      {{"report", "report.dovaprof", "--by", "kind", "--svg", "./t.svg"}, "t.svg"},
      {{"report", "report.dovaprof", "--json", "--perfetto", "t.pftrace"}, "t.pftrace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    write_text(path(c.shared), "kept");
    const ToolRun result = run_tool_appending(path(c.shared), c.args, dir_);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, fmt::format("error: {}: is standard output too: given as two outputs\n",
                                      c.args.back()));
    EXPECT_EQ(read_text(path(c.shared)), "kept");
  }
  // demo prints its walkthrough while it writes its files into the directory.
  fs::create_directory(path("d"));
  write_text(path("d/trace.json"), "kept");
  const ToolRun demo = run_tool_appending(path("d/trace.json"), {"demo", "--out", "d"}, dir_);
  EXPECT_EQ(demo.status, 1);
  EXPECT_EQ(demo.err, "error: d/trace.json: is standard output too: given as two outputs\n");
  EXPECT_EQ(read_text(path("d/trace.json")), "kept");
  EXPECT_FALSE(fs::exists(path("d/demo.dovapkg")));
  // Standard output in another file is no conflict.
  write_text(path("listing.txt"), "");
  const ToolRun apart = run_tool_appending(
      path("listing.txt"), {"report", "report.dovaprof", "--trace", "t.json"}, dir_);
  EXPECT_EQ(apart.status, 0) << apart.err;
}

TEST_F(Safety, ReplacedFilesKeepTheirPermissionBits) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    write_text(path("t.bin"), "old");
    ASSERT_EQ(::chmod(path("t.bin").c_str(), mode), 0);
    ASSERT_EQ(run({"tile-image", "app.dovapkg", "--tile", "0", "-o", "t.bin"}).status, 0);
    EXPECT_EQ(read_bytes(path("t.bin")), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(mode_of("t.bin"), mode);
  }
  // A new file gets the usual permissions: read and write for all, less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(run({"tile-image", "app.dovapkg", "--tile", "0", "-o", "new.bin"}).status, 0);
  EXPECT_EQ(mode_of("new.bin"), 0666 & ~mask);
}

TEST_F(Safety, ReplacedFilesKeepTheirOwnerWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  write_text(path("t.bin"), "old");
  ASSERT_EQ(::chown(path("t.bin").c_str(), NOBODY, NOGROUP), 0);
  ASSERT_EQ(::chmod(path("t.bin").c_str(), 0640), 0);
  ASSERT_EQ(run({"tile-image", "app.dovapkg", "--tile", "0", "-o", "t.bin"}).status, 0);
  struct stat info {};
  ASSERT_EQ(::stat(path("t.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, NOBODY);
  EXPECT_EQ(info.st_gid, NOGROUP);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Root may write any file, so the refusal is tested as another user, in a folder open to all.
TEST_F(Safety, AFileTheUserCouldNotWriteIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  write_text(path("theirs.bin"), "not yours");
  ASSERT_EQ(::chmod(path("theirs.bin").c_str(), 0444), 0);
  const ToolRun refused = run_tool_as(
      NOBODY, NOGROUP, {"tile-image", "app.dovapkg", "--tile", "0", "-o", "theirs.bin"}, dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: theirs.bin: Io(Permission denied)\n");
  EXPECT_EQ(read_text(path("theirs.bin")), "not yours");
  EXPECT_TRUE(entries_starting(".theirs").empty());

  // A file the user may write is replaced, with its permission bits.
  write_text(path("shared.bin"), "anyone's");
  ASSERT_EQ(::chmod(path("shared.bin").c_str(), 0666), 0);
  const ToolRun replaced = run_tool_as(
      NOBODY, NOGROUP, {"tile-image", "app.dovapkg", "--tile", "0", "-o", "shared.bin"}, dir_);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(read_bytes(path("shared.bin")).size(), 8u);
  EXPECT_EQ(mode_of("shared.bin"), 0666u);
}

class Interrupted : public Safety, public ::testing::WithParamInterface<int> {};

// A signal that arrives while a large output is being written removes the temporary file, and
// the process ends as that signal ends it.
TEST_P(Interrupted, RemovesTheTemporaryFile) {
  const int signal = GetParam();
  // simulate writes the outputs end to end: a 128 MiB output makes a long write.
  dp::Application app = profiled_app();
  app.outputs.insert(app.outputs.begin(),
                     dp::Binding{.name = "large",
                                 .slices = {{.tile = 0,
                                             .tile_address = 0x4c000,
                                             .file_offset = std::uint64_t{128} << 20,
                                             .size = 16}}});
  write_record("large.dovapkg", app);

  const std::optional<int> status = interrupt(
      {"simulate", "large.dovapkg", "-o", "out.bin"}, signal,
      [&] { return !entries_starting(".out.bin.").empty(); }, [&] { fs::remove(path("out.bin")); });
  ASSERT_TRUE(status) << "the write was never seen in progress";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
  EXPECT_EQ(entries_starting(".out.bin."), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(path("out.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
      return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Hup");
    });

// A signal from a write ends the run as it would, temporary files removed: SIGXFSZ past the file
// size limit, and SIGPIPE on standard output whose reader has gone (`| true` is gone before
// the trace, larger than a pipe holds, is written after the picture's temporary file).
TEST_F(Safety, ASignalFromAWriteLeavesNoTemporaryFile) {
  ASSERT_EQ(run({"demo", "--out", "demo"}).status, 0);
  const std::pair<std::string, int> cases[] = {
      {"(ulimit -f 1; exec '" + std::string(DOVAPKG_PATH) +
           "' report demo/report.dovaprof --trace t.json)",
       128 + SIGXFSZ},
      {"'" + std::string(DOVAPKG_PATH) +
           "' report demo/report.dovaprof --trace - --svg x.svg | true; exit \\${PIPESTATUS[0]}",
       128 + SIGPIPE}};
  for (const auto& [command, signal_status] : cases) {
    SCOPED_TRACE(command);
    const std::string shell =
        "bash -c \"cd '" + dir_.string() + "' && " + command + "\" 2> /dev/null";
    const int status = std::system(shell.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // The pipe's reader may, rarely, still be there for the whole trace: then the run succeeds.
    EXPECT_TRUE(WEXITSTATUS(status) == signal_status || WEXITSTATUS(status) == 0)
        << WEXITSTATUS(status);
    EXPECT_EQ(entries_starting(".t.json."), std::vector<std::string>{});
    EXPECT_EQ(entries_starting(".x.svg."), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path("t.json")));
  }
}

// The directories tile-image makes for its images go again when the run is interrupted, with the
// images written so far, so nothing of the run is left.
TEST_F(Safety, AnInterruptedTileImageRunLeavesNoDirectory) {
  // 200 tiles of 624 KiB images: a small package, a long write.
  write_record("wide.dovapkg", wide_application(200, 0x9c000));
  const std::optional<int> status = interrupt(
      {"tile-image", "wide.dovapkg", "--all", "-o", "out/images"}, SIGINT,
      [&] {
        std::error_code code;
        return fs::exists(path("out/images"), code) && !fs::is_empty(path("out/images"), code);
      },
      [&] { fs::remove_all(path("out")); });
  ASSERT_TRUE(status) << "the run was never seen in progress";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_FALSE(fs::exists(path("out")));
}

// Memory running out anywhere in a tile-image run (the address space capped at each size from too
// small to start to enough) ends it with its images or an error, never a signal, and leaves
// nothing behind. A digest taken on the second thread used to abort the process (std::bad_alloc
// there) or crash in the crypto library's setup, leaving the temporary images.
TEST_F(Safety, TileImagesEndCleanlyWhereMemoryRunsOut) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer's own mappings need more than these caps";
  write_record("four.dovapkg", wide_application(4, 0x18000));
  // From the smallest cap under which the tool starts at all (below it the loader fails).
  std::uint64_t start = 16;
  while (start < 256 && run_tool_capped(start << 20, {"--version"}, dir_).status != 0) ++start;
  int failed = 0;
  for (std::uint64_t mib = start; mib <= start + 48; ++mib) {
    SCOPED_TRACE(fmt::format("{} MiB", mib));
    const ToolRun run = run_tool_capped(
        mib << 20, {"tile-image", "four.dovapkg", "--all", "-o", "out/images"}, dir_);
    ASSERT_NE(run.status, -1) << run.err;
    if (run.status == 0) {
      EXPECT_TRUE(fs::exists(path("out/images/tile-0.bin"))) << run.err;
      fs::remove_all(path("out"));
    } else {
      ++failed;
      EXPECT_FALSE(fs::exists(path("out"))) << run.err;
    }
    EXPECT_TRUE(entries_starting(".").empty());
  }
  EXPECT_GT(failed, 0) << "no cap was small enough to fail";
}

// One pipe given as two inputs: the first reader takes a byte past its message to tell whether
// more follows, so the second read one byte short. Refused before anything is read; a regular
// file may be given twice.
TEST_F(Safety, OnePipeGivenAsTwoInputsIsRefused) {
  const int status =
      shell_status("validate /dev/stdin /dev/stdin < <(cat app.dovapkg app.dovapkg) 2> err.txt");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_text(path("err.txt")),
            "error: /dev/stdin: the same pipe as /dev/stdin, which can be read only once\n");
  const int profile = shell_status(
      "profile /dev/stdin /dev/stdin --clock-hz 1GHz -o r.dovaprof < <(cat app.dovapkg "
      "output.bin) 2> err.txt");
  ASSERT_TRUE(WIFEXITED(profile));
  EXPECT_EQ(WEXITSTATUS(profile), 1) << read_text(path("err.txt"));
  EXPECT_FALSE(fs::exists(path("r.dovaprof")));
  EXPECT_EQ(run({"validate", "app.dovapkg", "app.dovapkg"}).status, 0);
}

// A pipe is opened for writing only once a reader comes, which may be never: meanwhile Ctrl-C
// and the other signals still end the command.
TEST_F(Safety, APipeWithoutAReaderCanBeInterrupted) {
  ASSERT_EQ(::mkfifo(path("out.fifo").c_str(), 0600), 0);
  const int child = start_tool({"sample", "-o", "out.fifo"}, dir_);
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // waiting on the pipe by now
  ::kill(child, SIGINT);
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 500 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    // Still waiting: a reader lets it finish, so the test does not hang.
    const int reader = ::open(path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    done = ::waitpid(child, &status, 0);
    if (reader >= 0) ::close(reader);
    FAIL() << "the signal did not end the command";
  }
  ASSERT_EQ(done, child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

struct AllOrNone {
  const char* name;
  std::vector<std::string> args;
  const char* error;
};

void PrintTo(const AllOrNone& value, std::ostream* out) { *out << value.name; }

class SeveralOutputs : public Safety, public ::testing::WithParamInterface<AllOrNone> {};

TEST_P(SeveralOutputs, AreWrittenAllOrNone) {
  // Fresh targets stay absent; existing ones keep their contents.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing targets" : "fresh targets");
    if (existing) {
      write_text(path("t.json"), "old trace");
      write_text(path("t.svg"), "old svg");
      write_text(path("t.pftrace"), "old protobuf trace");
    }
    const ToolRun result = run(GetParam().args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, GetParam().error);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(fs::exists(path("t.json")), existing);
    EXPECT_EQ(fs::exists(path("t.svg")), existing);
    EXPECT_EQ(fs::exists(path("t.pftrace")), existing);
    if (existing) {
      EXPECT_EQ(read_text(path("t.json")), "old trace");
      EXPECT_EQ(read_text(path("t.svg")), "old svg");
      EXPECT_EQ(read_text(path("t.pftrace")), "old protobuf trace");
    }
    EXPECT_TRUE(entries_starting(".t.").empty());
  }
  // With every output writable, all are written.
  ASSERT_EQ(run({"report", "report.dovaprof", "--trace", "t.json", "--perfetto", "t.pftrace",
                 "--svg", "t.svg"})
                .status,
            0);
  EXPECT_TRUE(parse_json(read_text(path("t.json"))));
  EXPECT_EQ(xml_error(read_text(path("t.svg"))), std::nullopt);
  EXPECT_FALSE(read_bytes(path("t.pftrace")).empty());
  EXPECT_NE(read_text(path("t.pftrace")), "old protobuf trace");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeveralOutputs,
    ::testing::Values(
        AllOrNone{"SecondFails",
                  {"report", "report.dovaprof", "--trace", "t.json", "--svg", "bad/dir/x.svg"},
                  "error: bad/dir/x.svg: Io(No such file or directory)\n"},
        AllOrNone{"FirstFails",
                  {"report", "report.dovaprof", "--trace", "bad/dir/x.json", "--svg", "t.svg"},
                  "error: bad/dir/x.json: Io(No such file or directory)\n"},
        AllOrNone{"PerfettoFailsLast",
                  {"report", "report.dovaprof", "--trace", "t.json", "--svg", "t.svg", "--perfetto",
                   "bad/dir/x.pftrace"},
                  "error: bad/dir/x.pftrace: Io(No such file or directory)\n"},
        AllOrNone{
            "FailsAfterPerfetto",
            {"report", "report.dovaprof", "--perfetto", "t.pftrace", "--svg", "bad/dir/x.svg"},
            "error: bad/dir/x.svg: Io(No such file or directory)\n"},
        AllOrNone{"ADirectory",
                  {"report", "report.dovaprof", "--trace", "t.json", "--svg", "."},
                  "error: .: Io(Is a directory)\n"}),
    case_name);

struct ToStandardOutput {
  const char* name;
  std::vector<std::string> args;
  const char* file_form;  // the same command's output file, written with the file's name
  const char* status;     // standard error
};

void PrintTo(const ToStandardOutput& value, std::ostream* out) { *out << value.name; }

class StandardOutput : public Safety, public ::testing::WithParamInterface<ToStandardOutput> {};

// "-" (or /dev/stdout) sends the data to standard output, and only the data: status goes to
// standard error. No file named "-" appears.
TEST_P(StandardOutput, CarriesOnlyTheData) {
  std::vector<std::string> args = GetParam().args;
  const ToolRun piped = run(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, GetParam().status);
  EXPECT_FALSE(fs::exists(path("-")));
  for (std::string& arg : args) {
    if (arg == "-" || arg == "/dev/stdout") arg = GetParam().file_form;
  }
  ASSERT_EQ(run(args).status, 0);
  const std::vector<std::uint8_t> expected = read_bytes(path(GetParam().file_form));
  EXPECT_EQ(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()), expected);
  EXPECT_FALSE(expected.empty());
}

// A command whose data never reached standard output (here a full device) fails instead of
// reporting success with the data lost.
TEST_F(Safety, DataLostOnStandardOutputIsAnError) {
  ASSERT_EQ(run({"demo", "--out", "demo"}).status, 0);
  // --help and --version fail as usage does (2): never 1, which diff gives for "different".
  const std::pair<std::string, int> cases[] = {{"inspect app.dovapkg", 1},
                                               // larger than the stream's buffer: written at once
                                               {"inspect demo/demo.dovapkg --all", 1},
                                               {"report report.dovaprof --csv", 1},
                                               // flushed before the gate's decision is printed
                                               {"compare --fail-above 1 report.dovaprof "
                                                "report.dovaprof",
                                                1},
                                               {"--help", 2},
                                               {"--version", 2},
                                               {"diff --help", 2}};
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    const std::string shell = "cd '" + dir_.string() + "' && '" + DOVAPKG_PATH + "' " + command +
                              " > /dev/full 2> err.txt";
    const int status = std::system(shell.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), expected);
    EXPECT_EQ(read_text(path("err.txt")), "error: standard output: Io(No space left on device)\n");
  }
  // A report's files are replaced only once its view reached standard output: all or none.
  for (const std::string view : {"--json", "--csv", "--by kind", ""}) {
    SCOPED_TRACE(view);
    write_text(path("keep.json"), "old\n");
    const std::string shell = "cd '" + dir_.string() + "' && '" + DOVAPKG_PATH +
                              "' report report.dovaprof --trace keep.json " + view +
                              " > /dev/full 2> err.txt";
    const int status = std::system(shell.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_text(path("keep.json")), "old\n");
    EXPECT_EQ(entries_starting(".keep.json."), std::vector<std::string>{});
  }
}

// Standard error that cannot be written (a full device, closed, a pipe whose reader has gone)
// loses the status lines, warnings and errors, never the command: it aborted (status 134) at its
// first line, or died of SIGPIPE, before writing its output where a warning came first.
TEST_F(Safety, AStandardErrorThatCannotBeWrittenChangesNothingElse) {
  ASSERT_EQ(run({"demo", "--out", "demo"}).status, 0);
  const std::pair<std::string, int> cases[] = {
      {"sample -o s.dovapkg", 0},
      // A clock of 1 Hz is warned about before the report is written.
      {"profile demo/demo.dovapkg demo/output.bin --clock-hz 1 -o r.dovaprof", 0},
      {"report missing.dovaprof", 1},
      {"validate s.dovapkg r.dovaprof", 1}};
  for (const std::string redirect :
       {"> out.txt 2> /dev/full", "> out.txt 2>&-", "2>&1 > out.txt | true"}) {
    for (const auto& [command, expected] : cases) {
      SCOPED_TRACE(command + " " + redirect);
      const int status = shell_status(command + " " + redirect);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), expected);
    }
    // The outputs are whole: a file opened in place of a closed standard error would have taken
    // the status lines.
    EXPECT_EQ(run({"validate", "s.dovapkg"}).status, 0);
    EXPECT_EQ(run({"report", "r.dovaprof", "--csv"}).status, 0);
    std::filesystem::remove(path("s.dovapkg"));
    std::filesystem::remove(path("r.dovaprof"));
  }
  // A closed standard output is still an error for data sent there, not a success with the data
  // gone (standard output is held open where nothing can be written).
  const int closed = shell_status("sample -o - >&- 2> err.txt");
  ASSERT_TRUE(WIFEXITED(closed));
  EXPECT_EQ(WEXITSTATUS(closed), 1);
  EXPECT_EQ(read_text(path("err.txt")), "error: standard output: Io(Bad file descriptor)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardOutput,
    ::testing::Values(
        ToStandardOutput{"Sample",
                         {"sample", "-o", "-"},
                         "s.dovapkg",
                         "wrote standard output (1 tile, compiler 0.1.0)\n"},
        ToStandardOutput{"Pack",
                         {"pack", "app.json", "-o", "-"},
                         "p.dovapkg",
                         "wrote standard output (1 tile, compiler 0.1.0)\n"},
        ToStandardOutput{"TileImage",
                         {"tile-image", "app.dovapkg", "--tile", "3", "-o", "-"},
                         "t.bin",
                         "tile 3: load base 0x4c000, 8 bytes, sha256 "
                         "e25f9f0a2c2664632d1be5e2f25b2794c371091b61eb762ad98861da3a2221ee, "
                         "written to standard output\n"},
        ToStandardOutput{"TileImageDevStdout",
                         {"tile-image", "app.dovapkg", "--tile", "3", "-o", "/dev/stdout"},
                         "t.bin",
                         "tile 3: load base 0x4c000, 8 bytes, sha256 "
                         "e25f9f0a2c2664632d1be5e2f25b2794c371091b61eb762ad98861da3a2221ee, "
                         "written to /dev/stdout\n"},
        ToStandardOutput{"Simulate",
                         {"simulate", "app.dovapkg", "-o", "-", "--seed", "3"},
                         "s.bin",
                         "wrote standard output (44 bytes, 7 readings of 2 profiled tiles, seed "
                         "3)\n"},
        ToStandardOutput{"Profile",
                         {"profile", "app.dovapkg", "output.bin", "--clock-hz", "1GHz", "-o", "-"},
                         "r.dovaprof",
                         "wrote standard output (2 tiles, 5 steps, clock 1 GHz)\n"},
        ToStandardOutput{"ReportTrace",
                         {"report", "report.dovaprof", "--trace", "-"},
                         "t.json",
                         "wrote trace standard output\n"},
        // Named by its device path, standard output still carries only the trace: no summary.
        ToStandardOutput{"ReportTraceDevStdout",
                         {"report", "report.dovaprof", "--trace", "/dev/stdout"},
                         "t.json",
                         "wrote trace /dev/stdout\n"},
        ToStandardOutput{"ReportSvg",
                         {"report", "report.dovaprof", "--svg", "-"},
                         "t.svg",
                         "wrote timeline standard output\n"},
        // The protobuf trace is binary, as are packages and images sent to "-".
        ToStandardOutput{"ReportPerfetto",
                         {"report", "report.dovaprof", "--perfetto", "-"},
                         "t.pftrace",
                         "wrote trace standard output\n"}),
    case_name);

}  // namespace
}  // namespace dovapkg::testing
