#pragma once
// Direct work on this computer: one allowed program started in its folder as
// a bounded child, its output followed live, kept (the first MiB) and logged
// (the first 8 MiB), ended by the person's cancel or the run's time limit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "platform/job_limits.h"
#include "threads/clock.h"

namespace elvast::devices {

// What every direct run is bounded by: its processes (the kernel counts their
// threads too) and their memory together.
inline constexpr JobLimits kDirectRunLimits{.tasks = 64, .memory_bytes = kJobMemoryLimitBytes, .cpus = 0};
// The label a direct run's limits are checked under when no run is going.
inline constexpr std::string_view kDirectRunLimitsLabel = "Direct work";

inline constexpr std::size_t kDirectKeptBytes = 1 << 20;
inline constexpr std::uint64_t kDirectLogBytes = 8ull << 20;

struct DirectRunSpec {
  std::string label;  // names the program in a start failure
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path folder;
  std::chrono::milliseconds time_limit{0};
};

struct DirectRunResult {
  std::string output;  // the kept bytes, as UTF-8 with replacement
  std::optional<int> exit_code;  // none after a cancel or a time-out
  std::uint64_t output_bytes = 0;
  double seconds = 0;
  bool truncated = false;
  bool timed_out = false;
  bool canceled = false;
};

// What one run has captured so far; the pipe readers add to it under its lock.
struct DirectRunCapture {
  std::optional<int> log;  // an open descriptor of the log, when it could be made
  std::string kept;
  std::uint64_t total = 0;
  std::uint64_t logged = 0;
  bool truncated = false;
};

// Adds one chunk: counted whole, kept up to the first MiB, logged raw up to
// the first 8 MiB (a failed log write is dropped).
void host_run_output_sink(DirectRunCapture& capture, std::string_view chunk);

// Each chunk as it arrives, decoded by itself as UTF-8 with replacement.
using DirectOutputSink = std::function<void(std::string_view text)>;

// Runs the program to its end and only then returns. The child sees only the
// allow-listed environment plus ELVAST_DIRECT_RUN, TERM=dumb, NO_COLOR and
// CI, reads nothing, and lives in a group that is ended when the run ends,
// whichever way it ends. Refusals: 409 "The folder for this run is missing.";
// the 503 failures of a bounded start.
std::expected<DirectRunResult, ApiError> start_direct_run(const DirectRunSpec& spec, const std::atomic<bool>& cancel,
                                                          const std::filesystem::path& log_path,
                                                          const DirectOutputSink& on_output,
                                                          Clock& clock = system_clock());

// Whole milliseconds to seconds in tenths, halves away from zero.
double tenths_of_seconds(std::chrono::milliseconds elapsed);

}  // namespace elvast::devices
