// The C++ side of the Python benchmark: times Application::read from a span of the package file,
// and Application::profile_report over a runtime output file, fastest of several runs, and
// prints the seconds as `read_span S` and `profile_report S`.
// Usage: dova_python_bench_baseline PACKAGE [OUTPUT CLOCK_HZ] [REPETITIONS]

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "dova/package.hpp"

namespace dp = dova::package;

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class Call>
double fastest(int repetitions, Call&& call) {
  double best = 1e300;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!result) {
      std::cerr << "error: " << result.error() << '\n';
      std::exit(1);
    }
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 4 && argc != 5) {
    std::cerr << "usage: dova_python_bench_baseline PACKAGE [OUTPUT CLOCK_HZ] [REPETITIONS]\n";
    return 2;
  }
  const int repetitions = argc == 3 || argc == 5 ? std::atoi(argv[argc - 1]) : 5;
  const std::vector<std::uint8_t> package = read_file(argv[1]);
  std::cout << "read_span " << fastest(repetitions, [&] { return dp::Application::read(package); })
            << '\n';
  if (argc >= 4) {
    const auto app = dp::Application::read(package);
    const std::vector<std::uint8_t> output = read_file(argv[2]);
    const std::uint64_t clock = std::strtoull(argv[3], nullptr, 10);
    std::cout << "profile_report "
              << fastest(repetitions, [&] { return app->profile_report(output, clock); }) << '\n';
  }
}
