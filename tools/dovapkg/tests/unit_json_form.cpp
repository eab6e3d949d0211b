#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "demo_app.hpp"
#include "json_form.hpp"
#include "json_text_guard.hpp"
#include "reference.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

ToolResult<dp::Application> app_from_text(const std::string& text,
                                          JsonStrings strings = JsonStrings::AsText) {
  auto json = parse_json(text, strings);
  if (!json) return tl::unexpected(json.error());
  return application_from_json(std::move(*json));
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(JsonForm, ApplicationsComeBackEqual) {
  for (const dp::Application& app :
       {dp::reference::sample(), dp::reference::extended_sample(), demo_application()}) {
    // Through the text as well, as `inspect --json` and `pack` go.
    const auto back = app_from_text(dump_json(to_json(app)));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, app);
  }
}

TEST(JsonForm, ReportComesBackEqual) {
  const dp::ProfileReport report = dp::reference::profile_report();
  const auto json = parse_json(dump_json(to_json(report)));
  ASSERT_TRUE(json);
  const auto back = report_from_json(*json);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, report);
}

TEST(JsonForm, KeysFollowDeclarationOrderAndValuesTheirForms) {
  const Json json = to_json(dp::reference::extended_sample());
  EXPECT_EQ(keys_of(json),
            (std::vector<std::string>{"compiler_version", "tiles", "inputs", "outputs", "weights",
                                      "host_exchange", "entry_points", "device_config_writes",
                                      "profile_tiles", "debug_symbols", "debug_regions"}));
  const Json& segment = json["tiles"][0]["segments"][0];
  EXPECT_EQ(keys_of(segment),
            (std::vector<std::string>{"address", "memory_size", "data", "flags"}));
  EXPECT_EQ(segment["address"], 0x4C000);
  EXPECT_EQ(segment["data"], "01020304");
  const Json& step = json["profile_tiles"][0]["steps"][0];
  EXPECT_EQ(step["kind"], "Compute");
  EXPECT_EQ(step["exchange_activities"][1]["kind"], "PartnerBusy");
  EXPECT_EQ(json["debug_regions"][0]["physical_tile"], 4294967295u);
  EXPECT_EQ(json["device_config_writes"][0]["value"], 0xC000000Du);
}

TEST(JsonForm, HexIsLowercaseAndSixtyFourBitNumbersExact) {
  dp::Application app = dp::reference::sample();
  app.tiles[0].segments[0].data = {0xAB, 0x00, 0xFF};
  app.host_exchange.pages = {{.index = 0, .size = 18446744073709551615u}};
  const std::string text = dump_json(to_json(app));
  EXPECT_NE(text.find("\"ab00ff\""), std::string::npos);
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
  const auto back = app_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->host_exchange.pages[0].size, 18446744073709551615u);
}

TEST(JsonForm, MissingKeysTakeDefaultsAndHexMayBeUppercase) {
  const auto app = app_from_text(R"({"tiles": [{"segments": [{"data": "0A0b"}]}]})");
  ASSERT_TRUE(app) << app.error().text();
  dp::Application expected;
  expected.tiles = {dp::TileImage{.segments = {dp::Segment{.data = {0x0A, 0x0B}}}}};
  EXPECT_EQ(*app, expected);
  EXPECT_EQ(app->compiler_version, "0.1.0");
  EXPECT_EQ(app->host_exchange.calls.size(), 0u);
}

TEST(JsonForm, MinusZeroIsZero) {
  // JSON writes 0 with a sign too; it is no negative number.
  const auto app =
      app_from_text(R"({"tiles": [{"physical_tile": -0, "segments": [{"address": -0}]}]})");
  ASSERT_TRUE(app) << app.error().text();
  dp::Application expected;
  expected.tiles = {dp::TileImage{.segments = {dp::Segment{}}}};
  EXPECT_EQ(*app, expected);
}

TEST(JsonForm, HostCallInvocationsDefaultToOne) {
  const auto app = app_from_text(R"({"host_exchange": {"calls": [{"name": "c"}]}})");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->host_exchange.calls.at(0).invocations, 1u);
}

struct Refusal {
  const char* json;
  const char* message;  // the whole error text: the path, then what is wrong
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const Refusal& value, std::ostream* out) { *out << value.json; }

class JsonRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(JsonRefuses, NamingThePath) {
  for (const JsonStrings strings : {JsonStrings::AsText, JsonStrings::CompactHex}) {
    const auto app = app_from_text(GetParam().json, strings);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().text(), GetParam().message);
  }
}

// A number too large to read is shown by its start: it may be megabytes of digits.
TEST(JsonRefuses, AnEndlessNumberIsShownByItsStart) {
  const std::string digits(100'000, '9');
  const auto app = app_from_text(R"({"tiles": [{"physical_tile": )" + digits + "}]}");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text(),
            "tiles[0].physical_tile: 9999999999999999999999999999999999999999... (100000 "
            "characters) is too large a number to read");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefuses,
    ::testing::Values(
        Refusal{R"({"tiles": [{}, {"segments": [{}, {"address": 4294967296}]}]})",
                "tiles[1].segments[1].address: 4294967296 is out of range for a 32-bit field "
                "(0 to 4294967295)"},
        // An integer beyond 64 bits is named so, not by the rounded double it parses to; one
        // too large for a double at all by its start and length.
        Refusal{R"({"host_exchange": {"command_offset": 18446744073709551616}})",
                "host_exchange.command_offset: an integer beyond 64 bits is out of range for a "
                "64-bit field (0 to 18446744073709551615)"},
        Refusal{R"({"tiles": [{}, {"physical_tile": -9223372036854775809}]})",
                "tiles[1].physical_tile: a negative integer beyond 64 bits is out of range for a "
                "32-bit field (0 to 4294967295)"},
        Refusal{R"({"tiles": [{"segments": [7, 1e400]}]})",
                "tiles[0].segments[1]: 1e400 is too large a number to read"},
        // Where a text is expected, such a number is one like any other.
        Refusal{R"({"compiler_version": 99999999999999999999})",
                "compiler_version: expected a string, found number"},
        // A number written with a fraction or an exponent is no integer, however large.
        Refusal{R"({"host_exchange": {"command_offset": 1e20}})",
                "host_exchange.command_offset: 1e+20 is out of range for a 64-bit field (0 to "
                "18446744073709551615)"},
        Refusal{
            R"({"tiles": [{"physical_tile": -2.5}]})",
            "tiles[0].physical_tile: -2.5 is out of range for a 32-bit field (0 to 4294967295)"},
        Refusal{R"({"tiles": [{"physical_tile": -1}]})",
                "tiles[0].physical_tile: -1 is out of range for a 32-bit field (0 to 4294967295)"},
        Refusal{R"({"tiles": [{"physical_tile": 1.5}]})",
                "tiles[0].physical_tile: expected an unsigned integer, found 1.5"},
        Refusal{R"({"tiles": [{"physical_tile": "3"}]})",
                "tiles[0].physical_tile: expected an unsigned integer, found string"},
        Refusal{R"({"compiler_version": null})", "compiler_version: expected a string, found null"},
        Refusal{R"({"tiles": {}})", "tiles: expected an array, found object"},
        Refusal{R"({"tiles": [[]]})", "tiles[0]: expected an object, found array"},
        Refusal{R"([])", "(top level): expected an object, found array"},
        Refusal{R"({"tiles": [{"segments": [{"adress": 1}]}]})",
                "tiles[0].segments[0].adress: unknown key"},
        Refusal{R"({"tiles": [{"segments": [{"data": "012"}]}]})",
                "tiles[0].segments[0].data: odd number of hexadecimal digits (3)"},
        Refusal{R"({"tiles": [{"segments": [{"data": "01zz"}]}]})",
                "tiles[0].segments[0].data: invalid hexadecimal digit \"z\" at position 2"},
        Refusal{R"({"tiles": [{"segments": [{"data": [1, 2]}]}]})",
                "tiles[0].segments[0].data: expected a hexadecimal string, found array"},
        Refusal{R"({"inputs": [{"shape": [1, 4294967296]}]})",
                "inputs[0].shape[1]: 4294967296 is out of range for a 32-bit field "
                "(0 to 4294967295)"},
        Refusal{R"({"profile_tiles": [{"steps": [{"kind": "Sleep"}]}]})",
                "profile_tiles[0].steps[0].kind: expected one of Exchange, Compute, "
                "Synchronization or Idle, found \"Sleep\""},
        Refusal{R"({"profile_tiles": [{"steps": [{"kind": 1}]}]})",
                "profile_tiles[0].steps[0].kind: expected one of Exchange, Compute, "
                "Synchronization or Idle, found 1"},
        Refusal{R"({"profile_tiles": [{"steps": [{"exchange_activities": [{"kind": "send"}]}]}]})",
                "profile_tiles[0].steps[0].exchange_activities[0].kind: expected one of Send, "
                "Receive or PartnerBusy, found \"send\""},
        Refusal{R"({"tiles": [], "tiles": []})",
                "(top level): repeated key \"tiles\" in one object"},
        // Deeper down, the object is named by its path.
        Refusal{R"({"tiles": [{}, {"segments": [{"flags": 5, "flags": 6}]}]})",
                "tiles[1].segments[0]: repeated key \"flags\" in one object"},
        Refusal{R"({"a b": {"x": 1, "x": 2}})", "\"a b\": repeated key \"x\" in one object"},
        // Keys that are not plain names stand quoted in the path: they cannot forge a message.
        Refusal{R"({"a\nfake: line": 1})", R"("a\nfake: line": unknown key)"},
        Refusal{R"({"tiles": [{"": 1}]})", R"(tiles[0]."": unknown key)"},
        Refusal{R"({"tiles": [{"\u001b[31m": 1}]})", R"(tiles[0]."\u001b[31m": unknown key)"},
        Refusal{R"({"tiles": [)",
                "invalid JSON: parse error at line 1, column 12: syntax error while parsing "
                "value - unexpected end of input; expected '[', '{', or a literal"}));

// A long text in a message is shown by its start, cut at a whole character, and its length.
TEST(JsonForm, LongTextsInMessagesAreCut) {
  std::string key = "a";
  for (int i = 0; i < 100; ++i) key += "\u00e9";  // two bytes each: 201 bytes
  const auto app = app_from_text("{\"" + key + "\": 1}");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text(), "\"" + key.substr(0, 99) + "\"... (201 bytes): unknown key");
  EXPECT_EQ(json_quoted(std::string(120, 'x')), "\"" + std::string(120, 'x') + "\"");
}

// Nesting is refused past 64 levels, where no document of the tool goes, before anything could
// walk it recursively (a copy of the tree once did, and ran out of stack with more keys after the
// deep value); within that, a wrong value is refused as any other.
TEST(JsonForm, DeepNestingIsRefusedNotACrash) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::string too_deep = "invalid JSON: nested more than 64 levels deep";
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {nested(64), "(top level): expected an object, found array"},
      {nested(65), too_deep},
      {R"({"tiles": )" + nested(63) + "}", "tiles[0]: expected an object, found array"},
      {R"({"tiles": )" + nested(64) + "}", too_deep},
      {nested(300'000), too_deep},
      {R"({"tools": )" + nested(300'000) + R"(, "format": 1, "tiles": []})", too_deep},
  };
  for (const Case& c : cases) {
    const auto app = app_from_text(c.json);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, c.message) << c.json.substr(0, 80);
  }
}

// The parser takes a NUL byte for the end of the text, and holds a run of whitespace between
// tokens whole: a NUL ends the text with an error wherever it stands (what followed one was
// ignored), as does whitespace past the limit between tokens, though not inside a string. The
// state of a string carries over from one block of the stream to the next.
TEST(JsonForm, NulBytesAndEndlessWhitespaceAreRefused) {
  using namespace std::string_literals;
  const std::string nul_after = "invalid JSON: a NUL byte at offset 2, which JSON text never holds";
  const std::string blank_run =
      fmt::format("invalid JSON: more than {} bytes of whitespace in a row, at offset {}",
                  MAX_JSON_WHITESPACE_RUN, MAX_JSON_WHITESPACE_RUN + 1);
  const std::string spaces(MAX_JSON_WHITESPACE_RUN, ' ');
  // A backslash as the last byte of the stream's first 64 KiB block, escaping the quote after it.
  const std::string long_key = "{\"" + std::string((std::size_t{1} << 16) - 3, 'k');
  struct Case {
    std::string name;
    std::string json;
    std::string message;  // empty: parses
  };
  const Case cases[] = {
      {"after the text", "{}\0{\"tiles\": 1, not JSON"s, nul_after},
      {"last byte", "{}\0"s, nul_after},
      {"first byte", "\0{}"s, "invalid JSON: a NUL byte at offset 0, which JSON text never holds"},
      {"inside a string", "{\"a\0\": 1}"s,
       "invalid JSON: a NUL byte at offset 3, which JSON text never holds"},
      {"whitespace at the limit", "{" + spaces + "}", ""},
      {"whitespace past it", "{ " + spaces + "}", blank_run},
      {"blank lines only", std::string(MAX_JSON_WHITESPACE_RUN + 5, '\n'),
       fmt::format("invalid JSON: more than {} bytes of whitespace in a row, at offset {}",
                   MAX_JSON_WHITESPACE_RUN, MAX_JSON_WHITESPACE_RUN)},
      {"spaces in a string", "{\"" + spaces + spaces + "\": {}}", ""},
      {"after an escaped quote", "{\"\\\"" + spaces + spaces + "\": {}}", ""},
      {"after an escaped backslash", "{\"\\\\\" " + spaces + "}", blank_run.substr(0, 60)},
      {"escape across blocks", long_key + "\\\"" + spaces + spaces + "\": {}}", ""},
      // The guard reads a block ahead: a syntax error before its cut is the parser's to report.
      {"syntax error before a NUL", "{\"a\": x}\0"s, "invalid JSON: parse error"},
      {"syntax error before whitespace", "{\"a\": x}" + spaces + " ", "invalid JSON: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream stream(c.json);
    for (const auto& parsed : {parse_json(c.json), parse_json(stream)}) {
      if (c.message.empty()) {
        EXPECT_TRUE(parsed) << parsed.error().text();
      } else {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message.substr(0, c.message.size()), c.message);
      }
    }
  }
}

// Long hexadecimal strings held as bytes read exactly as the strings would, wherever they stand:
// as segment data, as a text, and in the messages about a value of the wrong kind.
TEST(JsonForm, CompactedHexReadsAsTheString) {
  std::string hex;
  for (int i = 0; i < 1024; ++i) hex += fmt::format("{:02x}", (i * 37) & 0xff);
  const std::string quoted = "\"" + hex + "\"";
  const std::string shown = "\"" + hex.substr(0, 100) + "\"... (2048 bytes)";  // in messages
  const std::string upper = "\"" + std::string(2048, 'A') + "\"";
  struct Case {
    std::string json;
    bool binary;  // held as bytes
    std::string message;
  };
  const std::vector<Case> cases{
      {R"({"tiles": [{"segments": [{"data": )" + quoted + "}]}]}", true, ""},
      {R"({"compiler_version": )" + quoted + "}", true, ""},
      {R"({"compiler_version": )" + upper + "}", false, ""},
      {R"({"tiles": [{"segments": [{"data": "0a0b"}]}]})", false, ""},
      {R"({"tiles": [{"physical_tile": )" + quoted + "}]}", true,
       "tiles[0].physical_tile: expected an unsigned integer, found string"},
      {R"({"profile_tiles": [{"steps": [{"kind": )" + quoted + "}]}]}", true,
       "profile_tiles[0].steps[0].kind: expected one of Exchange, Compute, Synchronization or "
       "Idle, found " +
           shown},
      {R"({"format": )" + quoted + "}", true,
       "format: " + shown + " is not a format name such as \"dova_package.application/1\""},
  };
  for (const Case& c : cases) {
    const auto tree = parse_json(c.json, JsonStrings::CompactHex);
    ASSERT_TRUE(tree);
    bool binary = false;
    const std::function<void(const Json&)> find = [&](const Json& json) {
      binary = binary || json.is_binary();
      if (json.is_structured()) {
        for (const Json& element : json) find(element);
      }
    };
    find(*tree);
    EXPECT_EQ(binary, c.binary) << c.json.substr(0, 40);
    const auto compact = app_from_text(c.json, JsonStrings::CompactHex);
    const auto text = app_from_text(c.json);
    if (c.message.empty()) {
      ASSERT_TRUE(compact) << compact.error().text();
      ASSERT_TRUE(text);
      EXPECT_EQ(*compact, *text);
    } else {
      ASSERT_FALSE(compact);
      EXPECT_EQ(compact.error().text(), c.message);
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().text(), c.message);
    }
  }
}

// Read as it goes, a text gives the same tree, and the same complaint, as when it is whole.
TEST(JsonForm, StreamedTextParsesAsTheWholeText) {
  const std::string good = dump_json(to_json(dp::reference::extended_sample()));
  for (const std::string& text : {good, good.substr(0, good.size() / 2), std::string("{} x")}) {
    std::istringstream stream(text);
    const auto streamed = parse_json(stream);
    const auto whole = parse_json(text);
    ASSERT_EQ(streamed.has_value(), whole.has_value());
    if (whole) {
      EXPECT_EQ(*streamed, *whole);
    } else {
      EXPECT_EQ(streamed.error().text(), whole.error().text());
    }
  }
}

TEST(JsonForm, ReportRefusalsNameThePathToo) {
  const auto json = parse_json(R"({"tiles": [{"samples": [{"step": {"kind": "Compute"},
                                   "start_cycle": 4294967296}]}]})");
  ASSERT_TRUE(json);
  const auto report = report_from_json(*json);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(),
            "tiles[0].samples[0].start_cycle: 4294967296 is out of range for a 32-bit field "
            "(0 to 4294967295)");
}

}  // namespace
}  // namespace dovapkg
