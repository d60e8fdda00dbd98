#pragma once
// The automation run of test mode: one action from the command line, its
// outcome written to the report file, and the process's exit code.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/start_options.h"
#include "core/json.h"

namespace elvast {

using AutomationOutcome = std::expected<Json, std::string>;

// Runs the action against the App that start-up built (or the sentence with
// which building it failed), writes the report and gives 0 for a success and
// 1 for a failure.
int run_automation(const AppIdentity& identity, std::string_view action,
                   const std::expected<std::shared_ptr<App>, std::string>& built, const StartOptions& options);

// Writes {"ok": true, "result": value} or {"error": sentence, "ok": false},
// pretty-printed, to the report file; nothing without one. A report that
// cannot be written is ignored.
void write_report_file(const std::optional<std::filesystem::path>& report, const AutomationOutcome& outcome);

}  // namespace elvast
