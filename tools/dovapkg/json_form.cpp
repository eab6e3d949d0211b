#include "json_form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <streambuf>
#include <utility>
#include <vector>

#include "json_format.hpp"
#include "json_records.hpp"
#include "json_stream.hpp"
#include "json_text_guard.hpp"

namespace dovapkg {
namespace {

using dp::ExchangeActivityKind;
using dp::ProfileStepKind;

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// ---- records to JSON ----

// Builds a tree from the calls of a JsonStream, so that the tree and the streamed form come from
// one walk over the records (json_records.hpp).
class JsonTree {
 public:
  void begin_object() { open(Json::object()); }
  void end_object() { open_.pop_back(); }
  void begin_array() { open(Json::array()); }
  void end_array() { open_.pop_back(); }
  void key(std::string_view name) { key_ = name; }
  void value(std::string_view text) { place(std::string(text)); }
  template <class T>
  void value(const T& v) {
    place(Json(v));
  }
  void null() { place(Json()); }
  void begin_string() { string_ = &place(std::string()); }
  void string_piece(std::string_view text) { string_->get_ref<std::string&>().append(text); }
  void end_string() { string_ = nullptr; }

  Json take() { return std::move(root_); }

 private:
  // Only the containers still open are pointed at: whatever moves when a container grows is
  // already complete.
  Json& place(Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    return parent[key_] = std::move(value);
  }
  void open(Json container) { open_.push_back(&place(std::move(container))); }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  Json* string_ = nullptr;
};

template <class R>
Json encode(const R& record) {
  JsonTree tree;
  write_value(tree, record);
  return tree.take();
}

// ---- JSON to records ----

// A key as it stands in a path: a plain name as it is, any other quoted, so that a key cannot
// forge a path or put control characters into a message.
std::string path_key(std::string_view key) {
  const bool plain = !key.empty() && std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? std::string(key) : json_quoted(key);
}

std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? path_key(key) : path + "." + path_key(key);
}

std::string element_path(const std::string& path, std::size_t index) {
  return fmt::format("{}[{}]", path, index);
}

// The first failure of a read: "<path>: <message>".
using Failure = std::optional<std::string>;

void fail(Failure& failure, const std::string& path, std::string_view message) {
  if (!failure) failure = fmt::format("{}: {}", path.empty() ? "(top level)" : path, message);
}

// A long string of lowercase hexadecimal digits that parse_json() holds as the bytes it spells
// (a JSON binary value) reads as that string everywhere: in its text exactly as given, in the
// messages about it, and as bytes.
std::string compacted_text(const Json& json) {
  std::string text;
  append_hex(text, json.get_binary());
  return text;
}

// A number as a message shows it; an integer beyond 64 bits is held as an infinity (see
// TreeBuilder::number_float).
std::string number_text(const Json& json) {
  if (json.is_number_float() && std::isinf(json.get<double>())) {
    return json.get<double>() > 0 ? "an integer beyond 64 bits"
                                  : "a negative integer beyond 64 bits";
  }
  return json.dump();
}

std::string found(const Json& json) {
  return fmt::format("found {}", json.is_binary() ? "string" : json.type_name());
}

template <std::unsigned_integral T>
void decode(const Json& json, const std::string& path, T& out, Failure& failure) {
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  const auto out_of_range = [&](const std::string& value) {
    fail(failure, path,
         fmt::format("{} is out of range for a {}-bit field (0 to {})", value, sizeof(T) * 8, max));
  };
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > max) return out_of_range(std::to_string(value));
    out = static_cast<T>(value);
  } else if (json.is_number_integer()) {
    // Only a sign makes an integer signed: "-0" is 0.
    const auto value = json.get<std::int64_t>();
    if (value != 0) return out_of_range(std::to_string(value));
    out = 0;
  } else if (json.is_number_float()) {
    const double value = json.get<double>();
    if (value >= 0x1p64 || value <= -1.0) return out_of_range(number_text(json));
    fail(failure, path, fmt::format("expected an unsigned integer, found {}", json.dump()));
  } else {
    fail(failure, path, fmt::format("expected an unsigned integer, {}", found(json)));
  }
}

void decode(const Json& json, const std::string& path, std::string& out, Failure& failure) {
  std::optional<std::string> text = string_text(json);
  if (!text) return fail(failure, path, fmt::format("expected a string, {}", found(json)));
  out = std::move(*text);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void decode(const Json& json, const std::string& path, std::vector<std::uint8_t>& out,
            Failure& failure) {
  if (json.is_binary()) {
    const auto& bytes = json.get_binary();
    out.assign(bytes.begin(), bytes.end());
    return;
  }
  if (!json.is_string()) {
    return fail(failure, path, fmt::format("expected a hexadecimal string, {}", found(json)));
  }
  const auto& hex = json.get_ref<const std::string&>();
  if (hex.size() % 2 != 0) {
    return fail(failure, path, fmt::format("odd number of hexadecimal digits ({})", hex.size()));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) {
      const std::size_t at = high < 0 ? i : i + 1;
      return fail(failure, path,
                  fmt::format("invalid hexadecimal digit {} at position {}",
                              json_quoted(std::string_view(hex).substr(at, 1)), at));
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  out = std::move(bytes);
}

void decode(const Json& json, const std::string& path, std::vector<std::uint32_t>& out,
            Failure& failure) {
  if (!json.is_array())
    return fail(failure, path, fmt::format("expected an array, {}", found(json)));
  std::vector<std::uint32_t> numbers(json.size());
  for (std::size_t i = 0; i < json.size() && !failure; ++i) {
    decode(json[i], element_path(path, i), numbers[i], failure);
  }
  if (!failure) out = std::move(numbers);
}

template <class E, std::size_t N>
void decode_enum(const Json& json, const std::string& path, const std::array<E, N>& values, E& out,
                 Failure& failure) {
  std::string names;
  for (std::size_t i = 0; i < N; ++i) {
    names += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(dp::to_string(values[i]));
  }
  if (json.is_string()) {
    const auto& name = json.get_ref<const std::string&>();
    for (E value : values) {
      if (dp::to_string(value) == name) {
        out = value;
        return;
      }
    }
  }
  // A container is named by its type: its text could be a document's worth.
  const std::optional<std::string> text = string_text(json);
  fail(failure, path,
       fmt::format("expected one of {}, found {}", names,
                   text                  ? json_quoted(*text)
                   : json.is_primitive() ? number_text(json)
                                         : std::string(json.type_name())));
}

void decode(const Json& json, const std::string& path, ProfileStepKind& out, Failure& failure) {
  decode_enum(json, path, dp::PROFILE_STEP_KINDS, out, failure);
}

void decode(const Json& json, const std::string& path, ExchangeActivityKind& out,
            Failure& failure) {
  decode_enum(json, path, dp::EXCHANGE_ACTIVITY_KINDS, out, failure);
}

// Collects the field names of a record, to tell unknown keys apart.
struct KeyCollector {
  std::set<std::string_view> keys;
  template <class T>
  void operator()(std::string_view key, T&) {
    keys.insert(key);
  }
};

struct JsonReader {
  const Json& object;
  const std::string& path;
  Failure& failure;
  template <class T>
  void operator()(std::string_view key, T& field);
};

template <class R>
requires requires(JsonReader& reader, R& record) { fields(reader, record); }
void decode(const Json& json, const std::string& path, R& out, Failure& failure) {
  if (!json.is_object())
    return fail(failure, path, fmt::format("expected an object, {}", found(json)));
  R record{};
  KeyCollector known;
  fields(known, record);
  for (const auto& item : json.items()) {
    if (!known.keys.contains(item.key())) {
      return fail(failure, child_path(path, item.key()), "unknown key");
    }
  }
  JsonReader reader{json, path, failure};
  fields(reader, record);
  if (!failure) out = std::move(record);
}

template <class R>
void decode(const Json& json, const std::string& path, std::vector<R>& out, Failure& failure) {
  if (!json.is_array())
    return fail(failure, path, fmt::format("expected an array, {}", found(json)));
  std::vector<R> records(json.size());
  for (std::size_t i = 0; i < json.size() && !failure; ++i) {
    decode(json[i], element_path(path, i), records[i], failure);
  }
  if (!failure) out = std::move(records);
}

template <class T>
void JsonReader::operator()(std::string_view key, T& field) {
  if (failure) return;
  const auto found_key = object.find(key);
  if (found_key == object.end()) return;  // the field keeps its default
  decode(*found_key, child_path(path, key), field, failure);
}

template <class R>
ToolResult<R> from_json(const Json& json) {
  R record{};
  Failure failure;
  decode(json, std::string(), record, failure);
  if (failure) return tl::unexpected(tool_error(*failure));
  return record;
}

std::string strip_exception_id(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (const auto end = what.find("] ");
      !what.empty() && what.front() == '[' && end != std::string_view::npos) {
    what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

void append_hex(std::string& text, std::span<const std::uint8_t> bytes) {
  const std::size_t at = text.size();
  text.resize(at + bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[at + 2 * i] = HEX_DIGITS[bytes[i] >> 4];
    text[at + 2 * i + 1] = HEX_DIGITS[bytes[i] & 0xF];
  }
}

std::string json_quoted(std::string_view text) {
  // A message quotes the start of a long text and says how long it is: a value may be megabytes.
  constexpr std::size_t SHOWN = 100;
  if (text.size() <= SHOWN + 20) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  std::size_t cut = SHOWN;
  // At a whole character: a UTF-8 character has at most three bytes after its first.
  while (cut > SHOWN - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return Json(std::string(text.substr(0, cut)))
             .dump(-1, ' ', false, Json::error_handler_t::replace) +
         fmt::format("... ({} bytes)", text.size());
}

std::optional<std::string> string_text(const Json& json) {
  if (json.is_binary()) return compacted_text(json);
  if (json.is_string()) return json.get<std::string>();
  return std::nullopt;
}

Json to_json(const dp::Application& application) { return encode(application); }
Json to_json(const dp::ProfileReport& report) { return encode(report); }

namespace {

// The document's own fields without the keys that describe the document: "format", checked
// against `format`, and the given derived keys, which are recomputed, never read.
ToolResult<Json> record_fields(Json json, std::string_view format,
                               std::initializer_list<std::string_view> derived) {
  if (auto checked = check_format(json, format); !checked) return tl::unexpected(checked.error());
  if (json.is_object()) {
    json.erase("format");
    for (std::string_view key : derived) json.erase(std::string(key));
  }
  return json;
}

}  // namespace

void write_json(JsonStream& out, const dp::Application& application) {
  write_value(out, application);
}
void write_json(JsonStream& out, const dp::ProfileReport& report) { write_value(out, report); }

void write_json_members(JsonStream& out, const dp::Application& application) {
  write_members(out, application);
}
void write_json_members(JsonStream& out, const dp::ProfileReport& report) {
  write_members(out, report);
}

void write_json(JsonStream& out, const Json& json) {
  if (json.is_object()) {
    out.begin_object();
    for (const auto& item : json.items()) {
      out.key(item.key());
      write_json(out, item.value());
    }
    out.end_object();
  } else if (json.is_array()) {
    out.begin_array();
    for (const Json& element : json) write_json(out, element);
    out.end_array();
  } else if (json.is_string()) {
    out.value(json.get_ref<const std::string&>());
  } else if (json.is_number_unsigned()) {
    out.value(json.get<std::uint64_t>());
  } else if (json.is_number_integer()) {
    out.value(json.get<std::int64_t>());
  } else if (json.is_number_float()) {
    out.value(json.get<double>());
  } else if (json.is_boolean()) {
    out.value(json.get<bool>());
  } else {
    out.null();
  }
}

ToolResult<dp::Application> application_from_json(Json json) {
  auto fields = record_fields(std::move(json), APPLICATION_FORMAT, {"digests"});
  if (!fields) return tl::unexpected(fields.error());
  return from_json<dp::Application>(*fields);
}

ToolResult<dp::ProfileReport> report_from_json(Json json) {
  auto fields = record_fields(std::move(json), REPORT_FORMAT, {});
  if (!fields) return tl::unexpected(fields.error());
  return from_json<dp::ProfileReport>(*fields);
}

namespace {

// Strings shorter than this stay strings: the saving lies in segment data, and short texts keep
// their plain form.
constexpr std::size_t COMPACTED_LENGTH = 1024;

// The bytes a string of lowercase hexadecimal digits spells, for a string long enough to be worth
// holding so; none for any other string. Uppercase digits are left alone, so that the text read
// back from the bytes is always the text given.
std::optional<Json::binary_t> compacted(const std::string& text) {
  if (text.size() < COMPACTED_LENGTH || text.size() % 2 != 0) return std::nullopt;
  const auto lower_hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Json::binary_t bytes;
  bytes.resize(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = lower_hex(text[2 * i]);
    const int low = lower_hex(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// The parser's error id for a number that does not fit a double.
constexpr int NUMBER_OVERFLOW = 406;

// Deeper than any document of the tool: a report's exchange activity is six levels down.
constexpr std::size_t MAX_JSON_DEPTH = 64;

// Builds the tree from the parser's events. Each object's members are gathered apart and moved
// into the object once it is complete: the ordered object's entries have a constant key, so a
// growing object would copy every value it holds (deep copies, quadratic work and a recursion
// as deep as the document). A key seen twice in one object is refused, since which of the two
// values counts would otherwise be up to the parser.
class TreeBuilder {
 public:
  // Room for the deepest document from the start: a growing stack would copy the containers it
  // holds, and their contents with them.
  explicit TreeBuilder(JsonStrings strings) : strings_(strings) { open_.reserve(MAX_JSON_DEPTH); }

  bool null() { return place(Json()); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  // An integer beyond 64 bits parses as floating point, which would show it rounded
  // (18446744073709551616 as 1.8446744073709552e+19). It is kept as an infinity of its sign,
  // which no JSON number parses to, so that the field that reads it can name it for what it is
  // (or ignore it, as the digests are).
  bool number_float(Json::number_float_t value, const std::string& literal) {
    const std::size_t digits = literal.starts_with('-') ? 1 : 0;
    if (literal.find_first_not_of("0123456789", digits) == std::string::npos) {
      const double infinity = std::numeric_limits<double>::infinity();
      return place(Json(digits == 1 ? -infinity : infinity));
    }
    return place(Json(value));
  }
  bool string(std::string& text) {
    if (strings_ == JsonStrings::CompactHex) {
      if (auto bytes = compacted(text)) return place(Json::binary(std::move(*bytes)));
    }
    return place(Json(text));  // a copy: the parser's buffer keeps the capacity of its longest text
  }
  bool binary(Json::binary_t& bytes) { return place(Json::binary(std::move(bytes))); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(std::string& name) {
    Open& object = open_.back();
    if (!object.keys.insert(name).second) {
      const std::string path = open_path();
      return refuse(fmt::format("{}: repeated key {} in one object",
                                path.empty() ? "(top level)" : path, json_quoted(name)));
    }
    object.key = name;
    return true;
  }
  bool end_object() {
    Open object = std::move(open_.back());
    open_.pop_back();
    Json value = Json::object();
    auto& members = value.get_ref<Json::object_t&>();
    members.reserve(object.members.size());
    for (auto& [name, member] : object.members)
      members.emplace_back(std::move(name), std::move(member));
    return place(std::move(value));
  }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() {
    Json value = std::move(open_.back().array);
    open_.pop_back();
    return place(std::move(value));
  }
  bool parse_error(std::size_t, const std::string& token,
                   const nlohmann::detail::exception& error) {
    // A number too large for a double (1e400, an integer of hundreds of digits): valid JSON, but
    // no field takes it. Named by its path and its start, not echoed whole.
    if (error.id == NUMBER_OVERFLOW) {
      const std::string path = value_path();
      const std::string shown = token.size() <= 60 ? token
                                                   : fmt::format("{}... ({} characters)",
                                                                 token.substr(0, 40), token.size());
      return refuse(fmt::format("{}: {} is too large a number to read",
                                path.empty() ? "(top level)" : path, shown));
    }
    return refuse("invalid JSON: " + strip_exception_id(error.what()));
  }

  ToolResult<Json> take() {
    if (failure_) return tl::unexpected(tool_error(std::move(*failure_)));
    return std::move(root_);
  }

 private:
  struct Open {
    Json array;  // an array's elements; unused for an object
    std::vector<std::pair<std::string, Json>> members;
    std::set<std::string> keys;  // ordered: the standard text hash has a fixed seed
    std::string key;             // the member whose value comes next
  };

  // The path of the innermost open container, as the records' errors give it.
  std::string open_path() const {
    std::string path;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const Open& parent = open_[i];
      path = parent.array.is_array() ? element_path(path, parent.array.size())
                                     : child_path(path, parent.key);
    }
    return path;
  }

  // The path of the value the parser hands over next.
  std::string value_path() const {
    std::string path = open_path();
    if (open_.empty()) return path;
    const Open& parent = open_.back();
    return parent.array.is_array() ? element_path(path, parent.array.size())
                                   : child_path(path, parent.key);
  }

  bool open(Json::value_t type) {
    if (open_.size() == MAX_JSON_DEPTH) {
      return refuse(fmt::format("invalid JSON: nested more than {} levels deep", MAX_JSON_DEPTH));
    }
    open_.emplace_back();
    if (type == Json::value_t::array) open_.back().array = Json::array();
    return true;
  }

  bool place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Open& parent = open_.back(); parent.array.is_array()) {
      parent.array.push_back(std::move(value));
    } else {
      parent.members.emplace_back(std::move(parent.key), std::move(value));
    }
    return true;
  }

  bool refuse(std::string message) {
    if (!failure_) failure_ = std::move(message);
    return false;
  }

  JsonStrings strings_;
  std::vector<Open> open_;
  Json root_;
  std::optional<std::string> failure_;
};

// A text in memory as a stream buffer, read in place.
class MemoryText : public std::streambuf {
 public:
  explicit MemoryText(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // only ever read
    setg(begin, begin, begin + text.size());
  }
};

// Parses through `parse`, given the builder that takes the parser's events.
template <class Parse>
ToolResult<Json> parse_checked(const Parse& parse, JsonStrings strings) {
  TreeBuilder builder(strings);
  try {
    parse(builder);
  } catch (const Json::exception& error) {
    return tl::unexpected(
        tool_error(fmt::format("invalid JSON: {}", strip_exception_id(error.what()))));
  }
  return builder.take();
}

}  // namespace

ToolResult<Json> parse_json(std::string_view text, JsonStrings strings) {
  MemoryText memory(text);
  std::istream stream(&memory);
  return parse_json(stream, strings);
}

ToolResult<Json> parse_json(std::istream& text, JsonStrings strings) {
  if (text.rdbuf() == nullptr) return tl::unexpected(tool_error("invalid JSON: no text"));
  JsonTextGuard guard(*text.rdbuf());
  std::istream guarded(&guard);
  auto parsed =
      parse_checked([&](TreeBuilder& builder) { Json::sax_parse(guarded, &builder); }, strings);
  // The parser met the guard's cut: the text ended early for the guard's reason.
  if (const auto fault = guard.fault())
    return tl::unexpected(tool_error("invalid JSON: " + *fault));
  return parsed;
}

std::string dump_json(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace dovapkg
