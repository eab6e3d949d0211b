/*
 * Implements the buffered TextOutput: pieces collect in a buffer of at least MIN_CAPACITY bytes,
 * which is handed to the sink whole when a piece would not fit or on flush.
 */
#include "text_output.hpp"

#include <algorithm>
#include <cstdio>

namespace dovapkg {

void StdoutSink::write(std::string_view block) {
  std::fwrite(block.data(), 1, block.size(), stdout);
}

TextOutput::TextOutput(TextSink& sink, std::size_t capacity)
    : sink_(sink),
      buffer_(new char[std::max(capacity, MIN_CAPACITY)]),
      capacity_(std::max(capacity, MIN_CAPACITY)) {}

void TextOutput::put(std::string_view text) {
  // With capacity 64 and 60 used, a 10-byte piece first flushes the 60 bytes and then fits in the
  // emptied buffer.
  if (capacity_ - used_ < text.size()) {
    flush();
    // A piece larger than the buffer goes straight through.
    if (text.size() >= capacity_) {
      sink_.write(text);
      return;
    }
  }
  text.copy(buffer_.get() + used_, text.size());
  used_ += text.size();
}

void TextOutput::flush() {
  // An empty buffer gives the sink nothing, so a second flush or the destructor's flush adds no
  // empty block.
  if (used_ == 0) return;
  sink_.write(std::string_view(buffer_.get(), used_));
  used_ = 0;
}

}  // namespace dovapkg
