/*
 * Wraps a record's JSON body in a versioned document, and checks the version of one read back.
 * check_format splits the found name and the expected name at their last slash into a kind and a
 * decimal major version, and refuses a mismatch in either. A non-object, or a document without the
 * key, passes.
 */
#include "json_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace dovapkg {
namespace {

struct FormatName {
  std::string_view kind;
  std::string_view major;
};

// "<kind>/<major>" with a decimal major version; none for any other text.
std::optional<FormatName> split(std::string_view name) {
  // The last slash is used, so a kind may contain slashes: "a/b/2" splits into kind "a/b" and
  // major "2". A leading slash leaves no kind and is refused.
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view major = name.substr(slash + 1);
  if (major.empty() || !std::ranges::all_of(major, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::nullopt;
  }
  return FormatName{name.substr(0, slash), major};
}

}  // namespace

Json with_format(std::string_view format, const Json& body) {
  Json document = Json::object();
  // Set before the body's keys so that the ordered JSON type keeps it first. A "format" key in the
  // body overwrites this value in place.
  document["format"] = std::string(format);
  for (const auto& item : body.items()) document[item.key()] = item.value();
  return document;
}

ToolResult<void> check_format(const Json& document, std::string_view expected) {
  if (!document.is_object()) return {};
  const auto found = document.find("format");
  if (found == document.end()) return {};
  const std::optional<std::string> name = string_text(*found);
  if (!name) {
    return tl::unexpected(
        tool_error(fmt::format("format: expected a string, found {}", found->type_name())));
  }
  const auto wanted = split(expected);
  const auto given = split(*name);
  if (!given) {
    return tl::unexpected(tool_error(fmt::format("format: {} is not a format name such as {}",
                                                 json_quoted(*name), json_quoted(expected))));
  }
  if (given->kind != wanted->kind) {
    return tl::unexpected(tool_error(fmt::format("format: {} is a {} document, not a {} document",
                                                 json_quoted(*name), given->kind, wanted->kind)));
  }
  if (given->major != wanted->major) {
    return tl::unexpected(tool_error(
        fmt::format("format: {} is version {} of {}, which this dovapkg does not read (it reads "
                    "version {})",
                    json_quoted(*name), given->major, given->kind, wanted->major)));
  }
  return {};
}

}  // namespace dovapkg
