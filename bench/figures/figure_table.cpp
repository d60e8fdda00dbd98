#include "figures/figure_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Turns that ran in rounds are compared round by round, each side with the
// one it ran beside; a single run of each is its own round.
double ratio(const std::vector<double>& ours, const std::vector<double>& baseline) {
  if (ours.size() != baseline.size()) return median(ours) / median(baseline);
  std::vector<double> rounds;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (baseline[i] > 0) rounds.push_back(ours[i] / baseline[i]);
  }
  return rounds.empty() ? 0 : median(rounds);
}


}  // namespace

std::string figure_name(const char* side, const std::string& operation, const std::string& size) {
  return std::string(side) + "/" + operation + "/" + size;
}

void FigureReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.iterations <= 0 || run.run_type != Run::RT_Iteration) continue;
    std::string name = run.run_name.function_name;
    if (!times_ns_.contains(name)) order_.push_back(name);
    // A benchmark measured in wall time (a server on another thread) is read
    // so; the rest by the CPU time of the measuring thread, which a loaded
    // machine disturbs far less.
    const bool wall = run.run_name.time_type == "real_time";
    times_ns_[name].push_back((wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) * 1e9 /
                              benchmark::GetTimeUnitMultiplier(run.time_unit));
  }
  ConsoleReporter::ReportRuns(runs);
}

// The rows follow the operations' names, and within one operation the sizes
// from small up, whatever order they ran in.
std::vector<std::string> FigureReporter::ordered_names() const {
  std::vector<std::string> names = order_;
  const auto split = [](const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return std::pair(name.substr(0, slash), std::strtoll(name.c_str() + slash + 1, nullptr, 10));
  };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return split(a) < split(b); });
  return names;
}

void FigureReporter::print_figures(const std::string& goal) const {
  for (const std::string& name : ordered_names()) {
    if (!name.starts_with(kOurs)) continue;
    const std::string key = name.substr(kOurs.size());
    const auto baseline_times = times_ns_.find(std::string(kBaseline) + key);
    if (baseline_times == times_ns_.end()) continue;
    const std::vector<double>& ours_times = times_ns_.at(name);
    const double baseline = median(baseline_times->second);
    if (baseline <= 0) continue;
    const double ours = median(ours_times);
    const std::size_t slash = key.rfind('/');
    std::printf("figure\t%s\t%s\t%s\t%s\t%.2f\t%s\n", key.substr(0, slash).c_str(), key.substr(slash + 1).c_str(),
                readable(ours).c_str(), readable(baseline).c_str(), ratio(ours_times, baseline_times->second),
                goal.c_str());
  }
  std::fflush(stdout);
}

int run_figures(int argc, char** argv, const FigureOptions& options) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_figures(options.goal);
  benchmark::Shutdown();
  return 0;
}

}  // namespace elvast::bench
