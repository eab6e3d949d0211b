// Writes the benchmarks' structure-heavy application (1,024 profile plans of 1,000 steps at full
// scale) as a package file, for the report benchmarks that run the dovapkg tool on it.
//
//   dova_bench_profile_fixture OUT.dovapkg [--scale=N]

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "fixtures.hpp"

int main(int argc, char** argv) {
  std::uint32_t divisor = 1;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--scale=")) {
      const std::string_view value = argument.substr(8);
      if (std::from_chars(value.data(), value.data() + value.size(), divisor).ec != std::errc{} ||
          divisor == 0) {
        std::fprintf(stderr, "dova_bench_profile_fixture: --scale needs a positive number\n");
        return 2;
      }
    } else if (argument.starts_with("-") || out != nullptr) {
      out = nullptr;  // --help or anything unknown: the usage, rather than a file of that name
      break;
    } else {
      out = argv[i];
    }
  }
  if (out == nullptr) {
    std::fprintf(stderr, "usage: dova_bench_profile_fixture OUT.dovapkg [--scale=N]\n");
    return 2;
  }
  const auto app = dova::bench::make_structure_heavy(dova::bench::structure_heavy_shape(divisor));
  std::vector<std::uint8_t> bytes;
  if (auto written = app.write(bytes); !written) {
    std::fprintf(stderr, "dova_bench_profile_fixture: %s\n", written.error().message().c_str());
    return 1;
  }
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    std::fprintf(stderr, "dova_bench_profile_fixture: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
