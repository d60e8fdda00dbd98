#include "figures/figure_table.h"

#include <cstdio>

namespace elvast::bench {
namespace {

constexpr std::string_view kOurs = "Ours/";
constexpr std::string_view kBaseline = "Baseline/";

// "12.3 µs" style, three significant figures.
std::string readable(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.3g ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof text, "%.3g us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.3g ns", ns);
  }
  return text;
}

}  // namespace

std::string figure_name(const char* side, const std::string& operation, const std::string& size) {
  return std::string(side) + "/" + operation + "/" + size;
}

void FigureReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.iterations <= 0 || run.run_type != Run::RT_Iteration) continue;
    std::string name = run.run_name.function_name;
    if (!mean_ns_.contains(name)) order_.push_back(name);
    // A benchmark measured in wall time (a server on another thread) is read
    // so; the rest by the CPU time of the measuring thread, which a loaded
    // machine disturbs far less.
    const bool wall = run.run_name.time_type == "real_time";
    mean_ns_[name] = (wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) * 1e9 /
                     benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
  ConsoleReporter::ReportRuns(runs);
}

void FigureReporter::print_figures() const {
  for (const std::string& name : order_) {
    if (!name.starts_with(kOurs)) continue;
    const std::string key = name.substr(kOurs.size());
    const auto baseline = mean_ns_.find(std::string(kBaseline) + key);
    if (baseline == mean_ns_.end() || baseline->second <= 0) continue;
    const std::size_t slash = key.rfind('/');
    const double ours = mean_ns_.at(name);
    std::printf("figure\t%s\t%s\t%s\t%s\t%.2f\n", key.substr(0, slash).c_str(), key.substr(slash + 1).c_str(),
                readable(ours).c_str(), readable(baseline->second).c_str(), ours / baseline->second);
  }
  std::fflush(stdout);
}

int run_figures(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_figures();
  benchmark::Shutdown();
  return 0;
}

}  // namespace elvast::bench
