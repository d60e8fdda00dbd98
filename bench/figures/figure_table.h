#pragma once
// A figure is an operation of the program measured beside its baseline in
// the same run. Benchmarks are named "Ours/<operation>/<size>" and
// "Baseline/<operation>/<size>"; the reporter pairs them by name and, after
// the runs, prints one row per pair: operation, size, both mean times and
// their ratio. Rows start with "figure\t" so `make bench` can gather the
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
  // Prints the rows of every pair that ran, in the order they ran.
  void print_figures() const;

 private:
  std::map<std::string, double> mean_ns_;
  std::vector<std::string> order_;
};

// "Ours/<operation>/<size>" or "Baseline/<operation>/<size>".
std::string figure_name(const char* side, const std::string& operation, const std::string& size);

// Initialises Google Benchmark, runs what was registered and prints the
// figures; the body of every benchmark program's main.
int run_figures(int argc, char** argv);

}  // namespace elvast::bench
