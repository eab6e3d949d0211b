#include "text_form.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <ios>

#include "dova/package/fields.hpp"
#include "dova/package/profile.hpp"
#include "dova/package/records.hpp"
#include "dova/package/step.hpp"
#include "enum_names.hpp"

namespace dova::package {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

void fail_stream(std::ostream& out) {
  const bool raise = (out.exceptions() & std::ios::badbit) != 0;
  try {
    out.setstate(std::ios::badbit);
  } catch (const std::ios::failure&) {
    // The exception being handled is the one to pass on, not the stream's own.
  }
  if (raise) throw;
}

namespace {

static_assert(numbered_in_order(PROFILE_STEP_KINDS));
static_assert(numbered_in_order(EXCHANGE_ACTIVITY_KINDS));

constexpr std::array<std::string_view, PROFILE_STEP_KINDS.size()> STEP_KIND_NAMES{
    "Exchange", "Compute", "Synchronization", "Idle"};
constexpr std::array<std::string_view, EXCHANGE_ACTIVITY_KINDS.size()> ACTIVITY_KIND_NAMES{
    "Send", "Receive", "PartnerBusy"};

}  // namespace

std::string_view to_string(ProfileStepKind kind) {
  return name_of(kind, STEP_KIND_NAMES, "Unknown");
}

std::string_view to_string(ExchangeActivityKind kind) {
  return name_of(kind, ACTIVITY_KIND_NAMES, "Unknown");
}

std::ostream& operator<<(std::ostream& out, ProfileStepKind kind) { return out << to_string(kind); }

std::ostream& operator<<(std::ostream& out, ExchangeActivityKind kind) {
  return out << to_string(kind);
}

std::ostream& operator<<(std::ostream& out, const ProfileMetadata& v) {
  return write_record(out, "ProfileMetadata", v);
}

std::ostream& operator<<(std::ostream& out, const ProfileExchangeActivity& v) {
  return write_record(out, "ProfileExchangeActivity", v);
}

std::ostream& operator<<(std::ostream& out, const ProfileStep& v) {
  return write_record(out, "ProfileStep", v);
}

std::ostream& operator<<(std::ostream& out, const CycleSample& v) {
  return write_record(out, "CycleSample", v);
}

std::ostream& operator<<(std::ostream& out, const TileProfile& v) {
  return write_record(out, "TileProfile", v);
}

std::ostream& operator<<(std::ostream& out, const ProfileReport& v) {
  return write_record(out, "ProfileReport", v);
}

std::ostream& operator<<(std::ostream& out, const Segment& v) {
  return write_record(out, "Segment", v);
}

std::ostream& operator<<(std::ostream& out, const TileImage& v) {
  return write_record(out, "TileImage", v);
}

std::ostream& operator<<(std::ostream& out, const RegionSlice& v) {
  return write_record(out, "RegionSlice", v);
}

std::ostream& operator<<(std::ostream& out, const Binding& v) {
  return write_record(out, "Binding", v);
}

std::ostream& operator<<(std::ostream& out, const HostPage& v) {
  return write_record(out, "HostPage", v);
}

std::ostream& operator<<(std::ostream& out, const HostSlice& v) {
  return write_record(out, "HostSlice", v);
}

std::ostream& operator<<(std::ostream& out, const HostCall& v) {
  return write_record(out, "HostCall", v);
}

std::ostream& operator<<(std::ostream& out, const HostExchange& v) {
  return write_record(out, "HostExchange", v);
}

std::ostream& operator<<(std::ostream& out, const EntryPoint& v) {
  return write_record(out, "EntryPoint", v);
}

std::ostream& operator<<(std::ostream& out, const DeviceConfigWrite& v) {
  return write_record(out, "DeviceConfigWrite", v);
}

std::ostream& operator<<(std::ostream& out, const DebugSymbol& v) {
  return write_record(out, "DebugSymbol", v);
}

std::ostream& operator<<(std::ostream& out, const DebugRegion& v) {
  return write_record(out, "DebugRegion", v);
}

std::ostream& operator<<(std::ostream& out, const TileProfilePlan& v) {
  return write_record(out, "TileProfilePlan", v);
}

std::ostream& operator<<(std::ostream& out, const Application& v) {
  return write_record(out, "Application", v);
}

}  // namespace dova::package
