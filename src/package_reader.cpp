// Reading a package back into an Application: framing, header, every list in a fixed order (the
// walk shared with PackageView, package_decode.hpp), then validation.

#include <istream>

#include "dova/package/records.hpp"
#include "guarded.hpp"
#include "log_emit.hpp"
#include "message_reader.hpp"
#include "package_decode.hpp"

namespace dova::package {
namespace {

Result<Application> read_framed(const Result<FramedMessage>& frame) {
  if (!frame) return tl::unexpected(frame.error());
  auto application = decode_message(*frame, decode_application<OwnedForm>);
  if (!application) return application;
  if (auto valid = application->validate(); !valid) return tl::unexpected(std::move(valid.error()));
  if (log_enabled()) {
    emit_event(LogLevel::Info, "application package read",
               {{"tiles", std::uint64_t{application->tiles.size()}},
                {"compiler", std::string_view(application->compiler_version)}});
  }
  return application;
}

}  // namespace

Result<Application> Application::read(std::span<const std::uint8_t> source) {
  emit_event(LogLevel::Info, "reading application package");
  return guarded([&] { return read_framed(FramedMessage::from_bytes(source)); });
}

Result<Application> Application::read(std::istream& source) {
  emit_event(LogLevel::Info, "reading application package");
  return guarded([&] { return read_framed(FramedMessage::from_stream(source)); });
}

}  // namespace dova::package
