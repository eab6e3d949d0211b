#include "application_document.hpp"

#include <utility>

#include "json_form.hpp"
#include "json_format.hpp"
#include "json_stream.hpp"
#include "package_digests.hpp"

namespace dovapkg {

ToolResult<void> write_application_document(TextOutput& out,
                                            const dova::package::Application& application,
                                            std::span<const std::uint8_t> package_bytes) {
  auto digests = digests_json(application, package_bytes);
  if (!digests) return tl::unexpected(digests.error());
  JsonStream json(out, 2);
  json.begin_object();
  json.member("format", APPLICATION_FORMAT);
  write_json_members(json, application);
  // A few entries per tile: small beside the record, so held as a tree.
  json.key("digests");
  write_json(json, *digests);
  json.end_object();
  out.put('\n');
  return {};
}

}  // namespace dovapkg
