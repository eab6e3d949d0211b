#pragma once

// A stream buffer between a JSON text and the parser that ends the text early, with a reason,
// where the parser would otherwise go wrong: at a NUL byte, which the parser takes for the end of
// the text (so whatever follows it was ignored), and after a run of whitespace outside strings
// longer than MAX_JSON_WHITESPACE_RUN, which the parser holds whole (an endless run of blank lines
// took memory without bound, and ten times that for its error message).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace dovapkg {

inline constexpr std::size_t MAX_JSON_WHITESPACE_RUN = std::size_t{1} << 20;

class JsonTextGuard : public std::streambuf {
 public:
  // Reads `source`, which must outlive the guard, in blocks.
  explicit JsonTextGuard(std::streambuf& source);

  // Why the text was ended early, as the error message's text, once its reader asked for bytes
  // past the cut: a reader that stopped before it (at a syntax error) has its own reason. The
  // guard reads ahead of its reader, a block at a time.
  std::optional<std::string> fault() const { return reached_ ? cut_ : std::nullopt; }

 protected:
  int_type underflow() override;

 private:
  // Passes on the block's bytes up to the first that ends the text; records why.
  std::size_t scan(std::size_t size);

  std::streambuf& source_;
  std::vector<char> block_;
  std::uint64_t offset_ = 0;  // of the block's first byte in the text
  bool in_string_ = false;
  bool escaped_ = false;  // the byte before was a backslash inside a string
  std::size_t whitespace_run_ = 0;
  std::optional<std::string> cut_;  // why the bytes passed on end early
  bool reached_ = false;            // the reader asked for more past the cut
};

}  // namespace dovapkg
