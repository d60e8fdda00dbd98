#pragma once
// A figure is an operation of the program measured beside its baseline in
// the same run. Benchmarks are named "Ours/<operation>/<size>" and
// "Baseline/<operation>/<size>"; the reporter pairs them by name and, after
// the runs, prints one row per pair: operation, size, both times, their
// ratio and the goal the ratio must meet. A pair registered in rounds
// (`register_rounds`) runs as short turns of ours and its baseline side by
// side, and its ratio is the median of the rounds' own ratios: a machine that
// grows busier (or a disk that syncs slower) for a while slows both sides of
// a round alike, where medians of runs apart in time moved a ratio by a
// third from one run to the next. Each time shown is the median of its
// side's turns. Rows start with "figure\t" so `make bench` can gather the
// rows of every program into one table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace elvast::bench {

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the figure rows are read by a script after the runs.
  FigureReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints the rows of every pair that ran, in the order they ran, each
  // with `goal` (a bound on the ratio, such as "≤ 1.2"; "-" for none).
  void print_figures(const std::string& goal) const;

 private:
  std::vector<std::string> ordered_names() const;
  std::map<std::string, std::vector<double>> times_ns_;
  std::vector<std::string> order_;
};

// "Ours/<operation>/<size>" or "Baseline/<operation>/<size>".
std::string figure_name(const char* side, const std::string& operation, const std::string& size);

// Registers ours and its baseline to run `rounds` times each, in turns of
// at least `turn_seconds`, one side right after the other; which side goes
// first alternates, so neither always finds the caches the other left.
// Many short turns: the disk's syncs slow a write for a second or so at a
// time, and nine turns of a tenth of a second let one such spell move a
// write's ratio by a tenth, where forty-five turns of a fiftieth put both
// sides of nearly every round in the same spell. An operation slower than a
// turn runs once per turn.
struct Rounds {
  int rounds = 45;
  double turn_seconds = 0.02;
};
template <class Ours, class Baseline>
void register_rounds(const std::string& operation, const std::string& size, Ours ours, Baseline baseline,
                     const Rounds& rounds = {}) {
  const std::string ours_name = figure_name("Ours", operation, size);
  const std::string baseline_name = figure_name("Baseline", operation, size);
  for (int round = 0; round < rounds.rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == ours_first) {
        benchmark::RegisterBenchmark(ours_name.c_str(), ours)->MinTime(rounds.turn_seconds);
      } else {
        benchmark::RegisterBenchmark(baseline_name.c_str(), baseline)->MinTime(rounds.turn_seconds);
      }
    }
  }
}

// Initialises Google Benchmark, runs what was registered and prints the
// figures with their goal; the body of every benchmark program's main.
struct FigureOptions {
  std::string goal = "-";
};
int run_figures(int argc, char** argv, const FigureOptions& options = {});

}  // namespace elvast::bench
