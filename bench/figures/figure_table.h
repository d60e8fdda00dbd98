#pragma once
// A figure is an operation of the program measured beside its baseline in
// the same run. Benchmarks are named "Ours/<operation>/<size>" and
// "Baseline/<operation>/<size>"; the reporter pairs them by name and, after
// the runs, prints one row per pair: operation, size, both times, their
// ratio and the goal the ratio must meet. Each time is the median of the
// benchmark's repetitions; repeated with random interleaving, ours and its
// baseline take turns, so a machine that grows busier (or a disk that syncs
// slower) for a while slows both alike instead of one of them. Rows start
// with "figure\t" so `make bench` can gather the rows of every program into
// one table.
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

// Initialises Google Benchmark, runs what was registered and prints the
// figures with their goal; the body of every benchmark program's main.
// Unless the command line says otherwise, each benchmark runs `repetitions`
// times, interleaved at random with the others.
struct FigureOptions {
  std::string goal = "-";
  int repetitions = 1;
};
int run_figures(int argc, char** argv, const FigureOptions& options = {});

}  // namespace elvast::bench
