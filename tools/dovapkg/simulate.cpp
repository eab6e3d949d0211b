#include "simulate.hpp"

#include <fmt/format.h>

#include <limits>

#include "dova/package/runtime_output.hpp"
#include "dova/package/wire.hpp"
#include "error_hints.hpp"
#include "profile_math.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// SplitMix64: small and fully specified, so a seed gives the same readings on every platform
// (the standard library's distributions are not specified exactly).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [low, high]; the modulo bias is irrelevant for made-up readings.
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    return low + static_cast<std::uint32_t>(next() % (std::uint64_t{high} - low + 1));
  }

 private:
  std::uint64_t state_;
};

struct StepLength {
  std::uint32_t low;
  std::uint32_t high;
};

// Cycles a step of each kind plausibly takes, in STEP_KINDS order: exchanges move a few
// kilobytes, compute runs kernels, synchronisations are short, idle gaps vary.
constexpr std::array<StepLength, STEP_KINDS.size()> STEP_LENGTHS{
    {{1500, 9000}, {3000, 25000}, {150, 1200}, {800, 6000}}};

}  // namespace

ToolResult<std::vector<std::uint8_t>> simulate_output(const dp::Application& app,
                                                      std::uint64_t seed) {
  const auto total = dp::runtime_output_size(app);
  if (!total) return tl::unexpected(tool_error(explain_error(app, total.error())));
  if (*total > MAX_SIMULATED_OUTPUT) {
    return tl::unexpected(tool_error(fmt::format(
        "the runtime output would be larger than {} bytes; simulate refuses to build it",
        MAX_SIMULATED_OUTPUT)));
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(*total), 0);

  // The library places the readings exactly as it will read them when the report is computed;
  // its refusal is passed on with the tool's hint.
  auto layout = dp::profile_readings(app, buffer.size());
  if (!layout) return tl::unexpected(tool_error(explain_error(app, layout.error())));

  Random random(seed);
  for (std::size_t p = 0; p < app.profile_tiles.size(); ++p) {
    std::uint8_t* reading = buffer.data() + (*layout)[p].offset;
    auto cycle = static_cast<std::uint32_t>(random.next());
    dp::store_le32(reading, cycle);
    for (const dp::ProfileStep& step : app.profile_tiles[p].steps) {
      const StepLength range = STEP_LENGTHS[kind_index(step.kind)];
      cycle += random.between(range.low, range.high);  // wraps past 2^32 like the counter
      reading += dp::PROFILE_READING_BYTES;
      dp::store_le32(reading, cycle);
    }
  }
  return buffer;
}

}  // namespace dovapkg
