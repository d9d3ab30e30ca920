// Runs the benchmarks, then prints each target as a ratio of figures measured
// in this same run (and writes them beside the JSON results when
// --benchmark_out is given).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/ratios.h"

int main(int argc, char** argv) {
  std::string out_path;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_out=", 16) == 0) out_path = argv[i] + 16;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::vector<bench::Ratio> ratios = bench::target_ratios(reporter.figures());
  bench::print_ratios(std::cout, ratios);
  if (!out_path.empty()) {
    const std::string ratio_path = out_path.substr(0, out_path.rfind('/') + 1) + "ratios.json";
    std::ofstream f(ratio_path);
    bench::write_ratios_json(f, ratios);
    std::cout << "Ratios written to " << ratio_path << "\n";
  }
  return 0;
}
