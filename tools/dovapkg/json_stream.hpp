#pragma once

// A JSON writer that writes as it goes: no document is built, each value goes to the output as
// it is given. Its bytes are exactly those of the JSON library's dump (json_form.hpp's dump_json)
// for the same document: the same layout for an indent, the same number forms, and the same
// escaping of strings, with bytes that are not UTF-8 replaced by U+FFFD one ill-formed sequence
// at a time.
//
// The caller keeps the structure: a key before each value in an object, each begin matched by
// its end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text_output.hpp"

namespace dovapkg {

class JsonStream {
 public:
  // `indent` spaces per level, or one line without spaces when negative.
  JsonStream(TextOutput& out, int indent);

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void value(std::uint64_t number);
  void value(std::int64_t number);
  void value(std::uint32_t number) { value(std::uint64_t{number}); }
  void value(int number) { value(std::int64_t{number}); }
  void value(double number);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(bool flag);
  void null();

  // A string given in pieces, each escaped on its own: a piece must not split a UTF-8 sequence.
  void begin_string();
  void string_piece(std::string_view text);
  void end_string();

  // A key and its value.
  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  template <class Integer>
  void integer(Integer number);
  void open(char bracket);
  void close(char bracket);
  // Separator and indentation before a value or a key.
  void next_item();
  void newline_and_indent(std::size_t depth);

  TextOutput& out_;
  int indent_;
  std::string spaces_;
  std::vector<bool> empty_;  // per open container: nothing written into it yet
  bool after_key_ = false;
};

// Writes `text` as a JSON string, quotes included.
void write_json_string(TextOutput& out, std::string_view text);
// The same without the quotes.
void write_json_escaped(TextOutput& out, std::string_view text);

}  // namespace dovapkg
