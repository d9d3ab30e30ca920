// The targets as ratios: a console reporter that also keeps each benchmark's
// figures, and the arithmetic that turns them into "measured / allowed".
// Benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// What one benchmark measured, per iteration, in seconds; counters as the
// library reports them (rates already divided by time).
struct Figure {
  double real_s = 0;
  double cpu_s = 0;
  std::map<std::string, double> counters;
};

// Shows the usual table and keeps the figures by benchmark name ("BM_x/100").
// With repetitions the median is kept.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  const std::map<std::string, Figure>& figures() const { return figures_; }

 private:
  std::map<std::string, Figure> figures_;
};

// One target: a measured cost set against a floor measured in the same run
// (or a fixed budget), and the factor the target allows. ok when
// measured <= allowed x floor.
struct Ratio {
  std::string name;
  std::string floor_name;                 // what the floor is, for the reader
  std::optional<double> measured, floor;  // seconds
  double allowed = 1;
  bool counts = false;  // measured and floor are counts, not seconds
  double factor() const { return measured && floor && *floor > 0 ? *measured / *floor : -1; }
  bool known() const { return measured && floor && *floor > 0; }
  bool ok() const { return known() && factor() <= allowed; }
};

std::vector<Ratio> target_ratios(const std::map<std::string, Figure>& figures);
void print_ratios(std::ostream& out, const std::vector<Ratio>& ratios);
void write_ratios_json(std::ostream& out, const std::vector<Ratio>& ratios);

}  // namespace bench
