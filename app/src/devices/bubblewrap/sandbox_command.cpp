/*
 * Runs one outside program under a deadline and turns what goes wrong into an ApiError. A program
 * that ends by itself counts as a success whatever its exit code, so callers must look at the code
 * in the returned ProcessOutput; sandbox_operation_failure turns error output into a message. The
 * path check works on the text of the paths alone and asks the file system nothing.
 */
#include "devices/bubblewrap/sandbox_command.h"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/text.h"

namespace elvast::devices {

std::expected<ProcessOutput, ApiError> run_sandbox_command(const std::filesystem::path& program,
                                                           std::vector<std::string> arguments,
                                                           std::chrono::milliseconds time_limit,
                                                           std::vector<std::pair<int, UniqueFd>> passed) {
  PreparedCommand command;
  command.passed_descriptors = std::move(passed);
  command.program = program;
  command.arguments = std::move(arguments);
  command.set_environment("PATH", "/usr/bin:/bin");
  command.set_environment("LANG", "C.UTF-8");
  command.standard_output = StreamMode::pipe;
  command.standard_error = StreamMode::pipe;
  auto started = start_bounded_process(std::move(command));
  if (!started) {
    return std::unexpected(
        api_error(503, fmt::format("The sandbox program could not be started ({}).", started.error().reason)));
  }
  // The outputs drain on a thread of their own while this one keeps the
  // deadline; a command past it is ended with every process it started.
  std::promise<std::expected<ProcessOutput, std::string>> result;
  auto outcome = result.get_future();
  // The lambda holds `result` and `started` by reference, so the join below must come before
  // either leaves scope.
  std::thread drain([&] { result.set_value(run_to_end(*started)); });
  const bool in_time = outcome.wait_for(time_limit) == std::future_status::ready;
  if (!in_time) started->stop();
  drain.join();
  auto finished = outcome.get();
  // The deadline is judged before the result: a command that ran late yields 504 even if its
  // outputs were drained whole, and they are dropped.
  if (!in_time) return std::unexpected(api_error(504, "The sandbox operation did not finish in time."));
  if (!finished) {
    return std::unexpected(api_error(503, fmt::format("The sandbox operation could not be watched ({}).", finished.error())));
  }
  return std::move(*finished);
}

ApiError sandbox_operation_failure(std::string_view error_output) {
  std::string detail = "it gave no answer";
  const std::string text = to_valid_utf8(error_output);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim_unicode(std::string_view(text).substr(start, end - start));
    // A last line without a newline has `end` at text.size(), so this steps past it and the loop
    // ends.
    start = end + 1;
    if (line.empty()) continue;
    detail = first_chars(line, 300);
    break;
  }
  return api_error(503, fmt::format("The sandbox operation failed: {}", detail));
}

std::expected<void, ApiError> require_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Normalizing first resolves "..": under /data/sandboxes, the path /data/sandboxes/a/../../b
  // becomes /data/b and is refused. The root itself is refused too, as are relative paths.
  const auto normal = path.lexically_normal();
  if (!path.is_absolute() || !root.is_absolute() || !lies_within(normal, root.lexically_normal()) ||
      normal == root.lexically_normal()) {
    return std::unexpected(api_error(400, "Refusing a path outside the sandbox folder."));
  }
  return {};
}

}  // namespace elvast::devices
