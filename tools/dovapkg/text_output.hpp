#pragma once

// Buffered text output for the views that write as they go: a view appends small pieces to a
// TextOutput, which hands them on in large blocks to a TextSink (a file, standard output or a
// string), so no view needs its whole text in memory.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dovapkg {

// Where blocks of text go. A sink that fails remembers it and reports it when asked (for a file,
// when it is committed), so writers need not check every block.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view block) = 0;
};

// Appends to a string.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void write(std::string_view block) override { text_.append(block); }

 private:
  std::string& text_;
};

// Writes to standard output through stdio, so it keeps its place among other printed text.
class StdoutSink final : public TextSink {
 public:
  void write(std::string_view block) override;
};

class TextOutput {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = std::size_t{1} << 16;
  // A smaller capacity is raised to this, so that room() can always be given.
  static constexpr std::size_t MIN_CAPACITY = 64;

  explicit TextOutput(TextSink& sink, std::size_t capacity = DEFAULT_CAPACITY);
  // Whatever is still buffered is handed to the sink.
  ~TextOutput() { flush(); }
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  void put(char c) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = c;
  }
  void put(std::string_view text);

  // Room for `size` bytes (at most MIN_CAPACITY) at the end of the buffer; `commit` says how
  // many of them were filled.
  char* room(std::size_t size) {
    if (capacity_ - used_ < size) flush();
    return buffer_.get() + used_;
  }
  void commit(std::size_t size) { used_ += size; }

  void flush();

 private:
  TextSink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// The text that `write(out)` puts into a TextOutput, as one string: for the views that write as
// they go, when a caller wants their whole text.
template <class Write>
std::string written_text(Write write) {
  std::string text;
  StringSink sink(text);
  {
    TextOutput out(sink);
    write(out);
  }
  return text;
}

}  // namespace dovapkg
