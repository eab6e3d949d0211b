#pragma once

// The JSON form of applications and profile reports: one object per record, keys exactly the
// record's field names in declaration order, numbers as JSON numbers (64-bit values exact), texts
// as strings, bytes as lowercase hexadecimal strings and enumerations by the name of their value.
// Reading accepts the same form: a missing key takes the field's default; an unknown or repeated
// key, a wrong type, a number out of its field's range or bad hexadecimal is refused with a
// message that begins with the JSON path of the value at fault.

#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "dova/package.hpp"
#include "tool_error.hpp"

namespace dovapkg {

using Json = nlohmann::ordered_json;

Json to_json(const dova::package::Application& application);
Json to_json(const dova::package::ProfileReport& report);

// The same forms written as they go, for records too large to hold twice.
class JsonStream;
void write_json(JsonStream& out, const dova::package::Application& application);
void write_json(JsonStream& out, const dova::package::ProfileReport& report);
// Only the record's keys and values, into an object the caller has begun: a document may put
// keys of its own before or after them.
void write_json_members(JsonStream& out, const dova::package::Application& application);
void write_json_members(JsonStream& out, const dova::package::ProfileReport& report);
// A document held as a tree, written through the stream (for small parts of a larger document).
void write_json(JsonStream& out, const Json& json);

// The documents may carry a top-level "format" key (json_format.hpp), which is checked; an
// application's may carry "digests", which is ignored. The document is taken, not copied: it may
// hold a package's worth of segment data.
ToolResult<dova::package::Application> application_from_json(Json json);
ToolResult<dova::package::ProfileReport> report_from_json(Json json);

// How parse_json() holds strings. CompactHex holds a long string of lowercase hexadecimal digits
// (segment data) as the bytes it spells, half its size and without a string's overhead; the
// readers above take it exactly as the string, but other uses of the tree see a binary value.
enum class JsonStrings { AsText, CompactHex };

// Parses a JSON text, refusing repeated keys in one object.
ToolResult<Json> parse_json(std::string_view text, JsonStrings strings = JsonStrings::AsText);
// The same, reading the text as it goes; a read error shows as a text cut short.
ToolResult<Json> parse_json(std::istream& text, JsonStrings strings = JsonStrings::AsText);

// `text` as a JSON string, quoted and escaped, for messages; invalid UTF-8 is replaced. Of a long
// text, its start and its length.
std::string json_quoted(std::string_view text);

// The text of a string value, also of one parse_json() holds as bytes (CompactHex); none for any
// other value.
std::optional<std::string> string_text(const Json& json);

// The text of a JSON value with a final newline: indented by `indent` spaces per level, or on one
// line when `indent` is negative. Invalid UTF-8 in strings is replaced, never thrown about.
std::string dump_json(const Json& json, int indent = 2);

}  // namespace dovapkg
