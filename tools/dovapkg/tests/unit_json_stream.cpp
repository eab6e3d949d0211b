// The streaming JSON writer against the JSON library's dump: same bytes for the same document,
// whatever the strings hold, in both layouts.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json_form.hpp"
#include "json_stream.hpp"
#include "reference.hpp"

namespace dovapkg {
namespace {

std::string streamed(const Json& json, int indent) {
  std::string text;
  StringSink sink(text);
  {
    TextOutput out(sink, 1);  // the smallest buffer, so flushes fall everywhere
    JsonStream stream(out, indent);
    write_json(stream, json);
    out.put('\n');
  }
  return text;
}

void expect_same(const Json& json) {
  for (int indent : {-1, 0, 2, 4}) {
    EXPECT_EQ(streamed(json, indent), dump_json(json, indent)) << "indent " << indent;
  }
}

TEST(JsonStream, LayoutMatchesTheLibrary) {
  expect_same(Json::object());
  expect_same(Json::array());
  expect_same(Json("top"));
  expect_same(Json(std::uint64_t{18446744073709551615u}));
  expect_same(Json::parse(R"({"a": [], "b": {}, "c": [1, [2, []], {"d": {}}], "e": {"f": [{}]},
                              "g": -5, "h": 0, "i": true, "j": false, "k": null})"));
}

TEST(JsonStream, NumbersMatchTheLibrary) {
  Json list = Json::array();
  for (double value : {0.0, -0.0, 1.0, 0.1, 0.206, 1e-5, 1.5e-7, 123456789012345678.0, 1e15, 1e16,
                       1e17, 14.576470588235294, 2.5e300, 5e-324}) {
    list.push_back(value);
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    list.push_back(static_cast<double>(random() % 100000000) / 1.5e9 * 1e6);
  }
  expect_same(list);
}

TEST(JsonStream, StringsMatchTheLibrary) {
  // Escapes, characters beyond ASCII and every kind of ill-formed UTF-8: stray continuation
  // bytes, overlong forms, surrogates, beyond U+10FFFF, sequences cut short (also at the end).
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("\b\f\n\r\t\x01\x1f\x7f", 8),
      std::string("nul \0 inside", 12),
      "\xc3\xbc \xe2\x82\xac \xf0\x9d\x84\x9e",
      "\x80",
      "a\xbf\xbf"
      "b",
      "\xc0\xaf",
      "\xc1\xbf",
      "\xe0\x80\xaf",
      "\xe0\x9f\xbf",
      "\xed\xa0\x80",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf5\x80",
      "\xff\xfe",
      "\xe2\x82",
      "\xe2\x82x",
      "\xf0\x9d\x84",
      "\xf0\x9d",
      "\xc3",
      "\xc3\xc3\xbc",
      "ok\xe2\x82\xac\xe2",
  };
  for (const std::string& text : cases) expect_same(Json{{text, text}});

  // Random bytes weighted toward the interesting ones.
  std::mt19937_64 random(11);
  const unsigned char pool[] = {'a',  '"',  '\\', 0x01, 0x7f, 0x80, 0x8f, 0x9f, 0xa0, 0xbf,
                                0xc2, 0xc3, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5};
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = static_cast<char>(pool[random() % sizeof pool]);
    ASSERT_EQ(streamed(Json(text), -1), dump_json(Json(text), -1)) << testing::PrintToString(text);
  }
}

TEST(JsonStream, StringInPiecesEqualsTheWhole) {
  std::string text;
  StringSink sink(text);
  {
    TextOutput out(sink, 1);
    JsonStream stream(out, -1);
    stream.begin_array();
    stream.begin_string();
    for (const char* piece : {"ab\"", "", "\xc3\xbc", "\n"}) stream.string_piece(piece);
    stream.end_string();
    stream.value("next");
    stream.end_array();
  }
  EXPECT_EQ(text, R"(["ab\"ü\n","next"])");
}

// The records' streamed JSON form against the document form, for a package whose segment data is
// long enough to be written in pieces and a report with every kind of field.
TEST(JsonStream, RecordsMatchTheirDocumentForm) {
  namespace dp = dova::package;
  dp::Application app = dp::reference::extended_sample();
  app.tiles[0].segments[0].data.resize(10'001);
  for (std::size_t i = 0; i < app.tiles[0].segments[0].data.size(); ++i) {
    app.tiles[0].segments[0].data[i] = static_cast<std::uint8_t>(i * 7);
  }
  app.compiler_version = "quote \" and \xc3\xbc";
  dp::ProfileReport report{.clock_hz = 0, .tiles = {{.physical_tile = 4, .samples = {}}}};
  for (const dp::TileProfilePlan& plan : app.profile_tiles) {
    dp::TileProfile tile{.physical_tile = plan.physical_tile, .samples = {}};
    for (const dp::ProfileStep& step : plan.steps) tile.samples.push_back({step, 10, 4});
    report.tiles.push_back(tile);
  }
  const auto streamed_form = [](const auto& record) {
    std::string text;
    StringSink sink(text);
    {
      TextOutput out(sink);
      JsonStream stream(out, 2);
      write_json(stream, record);
      out.put('\n');
    }
    return text;
  };
  EXPECT_EQ(streamed_form(app), dump_json(to_json(app)));
  EXPECT_EQ(streamed_form(report), dump_json(to_json(report)));
}

}  // namespace
}  // namespace dovapkg
