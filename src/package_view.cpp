// Opening a package view: the framing and the walk of Application::read (package_decode.hpp),
// keeping texts and segment data where they lie.

#include <cstring>
#include <memory>

#include "dova/package/package_view.hpp"
#include "framing.hpp"
#include "guarded.hpp"
#include "log_emit.hpp"
#include "message_reader.hpp"
#include "package_decode.hpp"

namespace dova::package {

// Reads only the segment table, so the size it returns is what that table states and may be larger
// than the bytes actually passed in; open clamps it.
Result<std::uint64_t> framed_message_size(std::span<const std::uint8_t> bytes) {
  auto layout = read_segment_table(bytes);
  if (!layout) return tl::unexpected(std::move(layout.error()));
  return layout->message_bytes();
}

Result<PackageView> PackageView::open(std::span<const std::uint8_t> bytes) {
  return guarded([&]() -> Result<PackageView> {
    PackageView view;
    // The message layer reads whole words: bytes that are not aligned are copied once, and the
    // view keeps the copy alive for the spans that point into it.
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint64_t) != 0) {
      // The copy is sized from the framed message rather than the whole buffer, so bytes after the
      // message are left behind.
      auto size = framed_message_size(bytes);
      if (!size) return tl::unexpected(std::move(size.error()));
      // The smaller of the stated size and the bytes on hand: a 1000-byte buffer whose table
      // claims 4096 bytes copies 1000.
      const std::size_t copied =
          static_cast<std::size_t>(std::min<std::uint64_t>(*size, bytes.size()));
      // Rounds up to whole words: 13 bytes take (13 + 7) / 8 = 2 words.
      auto words = std::shared_ptr<std::uint64_t[]>(new std::uint64_t[(copied + 7) / 8]);
      std::memcpy(words.get(), bytes.data(), copied);
      bytes = {reinterpret_cast<const std::uint8_t*>(words.get()), copied};
      // From here on, bytes points into this copy, so every text and segment span in the decoded
      // records points into owned_.
      view.owned_ = std::move(words);
    }
    auto frame = FramedMessage::from_bytes(bytes);
    if (!frame) return tl::unexpected(std::move(frame.error()));
    // Texts and segment data stay as spans into bytes, and short lists go into the arena returned
    // with the view.
    auto decoded = decode_message(*frame, decode_application<ViewForm>);
    if (!decoded) return tl::unexpected(std::move(decoded.error()));
    view.message_bytes_ = frame->message_bytes();
    // message_ is kept so that to_application can frame and decode the same bytes again.
    view.message_ = bytes.first(static_cast<std::size_t>(view.message_bytes_));
    view.application_ = std::move(decoded->application);
    view.lists_ = std::move(decoded->lists);
    return view;
  });
}

// open alone skips validation; this runs it before the view is returned.
Result<PackageView> PackageView::read(std::span<const std::uint8_t> bytes) {
  emit_event(LogLevel::Info, "reading application package");
  auto view = open(bytes);
  if (!view) return view;
  if (auto valid = view->validate(); !valid) return tl::unexpected(std::move(valid.error()));
  if (log_enabled()) {
    emit_event(LogLevel::Info, "application package read",
               {{"tiles", std::uint64_t{view->application_.tiles.size()}},
                {"compiler", view->application_.compiler_version}});
  }
  return view;
}

// Runs the owned walk of Application::read over message_ again, without that function's validate
// step, instead of copying the view's records.
Result<Application> PackageView::to_application() const {
  return guarded([&]() -> Result<Application> {
    auto frame = FramedMessage::from_bytes(message_);
    if (!frame) return tl::unexpected(std::move(frame.error()));
    return decode_message(*frame, decode_application<OwnedForm>);
  });
}

}  // namespace dova::package
