/*
 * Runs a PowerShell script in a process of its own and turns what it printed into one JSON answer
 * or an ApiError. run_powershell encodes the script for the command line, sets the child's
 * variables, starts it with both outputs piped and waits up to the time limit. A second thread
 * collects the outputs meanwhile, and read_script_answer then judges them together with the exit
 * code. Both outputs pass through to_valid_utf8 before they are split into lines.
 */
#include "devices/hyperv/powershell_runner.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "platform/job_process.h"
#include "platform/process_output.h"

namespace elvast::devices {
namespace {

// Copied from this process only when set there. PATH is left out because run_powershell builds it
// itself.
constexpr const char* kCopiedVariables[] = {"SystemRoot", "SystemDrive", "windir", "TEMP", "TMP", "PATHEXT",
                                            "PSModulePath", "LOCALAPPDATA", "APPDATA", "USERPROFILE", "HOMEDRIVE",
                                            "HOMEPATH", "USERNAME", "COMPUTERNAME", "PROCESSOR_ARCHITECTURE",
                                            "NUMBER_OF_PROCESSORS"};

// Splits at line feeds and drops one carriage return before each. Text ending in a line feed
// yields a last empty line: "a\r\nb\n" gives "a", "b" and "". Empty text gives one empty line, so
// callers must expect blanks.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string powershell_program() {
  const char* root = std::getenv("SystemRoot");
  return fmt::format("{}\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", root ? root : "C:\\Windows");
}

// Decodes UTF-8 by hand and writes each UTF-16 unit low byte first. The loop reads continuation
// bytes without a bounds check, so it relies on to_valid_utf8 having run first.
std::string encode_powershell_command(std::string_view script) {
  std::string units;
  const std::string text = to_valid_utf8(script);
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload bits: for the two bytes C3 A9 it is 0x7F >> 2 = 0x1F,
    // leaving 3, and the next line gives (3 << 6) | 0x29 = 0xE9.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    const auto put = [&](char16_t unit) {
      units += static_cast<char>(unit & 0xFF);
      units += static_cast<char>(unit >> 8);
    };
    // Code points above the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // which gives 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (code >> 10)));
      put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      put(static_cast<char16_t>(code));
    }
  }
  return base64_encode(units);
}

// Searches from the end, so progress text printed before the answer does no harm. The JSON counts
// only with exit code 0; otherwise the error output supplies the detail.
std::expected<Json, ApiError> read_script_answer(std::string_view standard_output, std::string_view standard_error,
                                                 int exit_code) {
  const auto out = lines_of(to_valid_utf8(standard_output));
  for (auto line = out.rbegin(); line != out.rend(); ++line) {
    const std::string trimmed = trim_unicode(*line);
    if (!trimmed.starts_with('{')) continue;
    auto parsed = read_json(trimmed);
    if (parsed && exit_code == 0) return std::move(*parsed);
    // Only the last line starting with a brace is tried; an earlier one could be a stale or
    // partial answer.
    break;
  }
  std::string detail = "it gave no answer";
  for (const auto& line : lines_of(to_valid_utf8(standard_error))) {
    const std::string trimmed = trim_unicode(line);
    // Windows PowerShell can write a redirected error stream as "#< CLIXML" followed by XML, which
    // would mean nothing to a user, so the first plain line is taken.
    if (trimmed.empty() || trimmed.starts_with("#<") || trimmed.starts_with('<')) continue;
    detail = first_chars(trimmed, 300);
    break;
  }
  return std::unexpected(api_error(503, fmt::format("The sandbox operation failed: {}", detail)));
}

std::expected<Json, ApiError> run_powershell(std::string_view script, const ScriptEnvironment& environment,
                                             std::chrono::seconds time_limit) {
  PreparedCommand command;
  command.program = powershell_program();
  // Base64 holds no quotes, spaces or line breaks, so the script needs no command-line quoting.
  command.arguments = {"-NoProfile", "-NonInteractive", "-NoLogo", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
                       encode_powershell_command(script)};
  for (const char* name : kCopiedVariables) {
    if (const char* value = std::getenv(name)) command.set_environment(name, value);
  }
  const char* root = std::getenv("SystemRoot");
  command.set_environment("PATH", root ? fmt::format("{0}\\System32;{0};{0}\\System32\\WindowsPowerShell\\v1.0", root) : "");
  for (const auto& [name, value] : environment) command.set_environment(name, value);
  command.standard_output = StreamMode::pipe;
  command.standard_error = StreamMode::pipe;
  auto started = start_bounded_process(std::move(command));
  if (!started) {
    return std::unexpected(api_error(503, fmt::format("Windows PowerShell could not be started ({}).", started.error().reason)));
  }
  // The outputs are drained on a thread of their own while this one keeps
  // the deadline; a script past it is ended with its whole process group.
  std::promise<std::expected<ProcessOutput, std::string>> result;
  auto outcome = result.get_future();
  std::thread drain([&] { result.set_value(run_to_end(*started)); });
  const bool in_time = outcome.wait_for(time_limit) == std::future_status::ready;
  // Stopping the process lets run_to_end return; without it the join below would wait for as long
  // as the script runs.
  if (!in_time) started->stop();
  // The thread uses result and started by reference, so it must be joined before any return below.
  drain.join();
  auto finished = outcome.get();
  // Tested before the outcome, so a script that was stopped reports 504 whatever it had printed by
  // then.
  if (!in_time) return std::unexpected(api_error(504, "The sandbox operation did not finish in time."));
  if (!finished) {
    return std::unexpected(api_error(503, fmt::format("The sandbox operation could not be watched ({}).", finished.error())));
  }
  return read_script_answer(finished->output, finished->error, finished->exit_code);
}

}  // namespace elvast::devices
