#pragma once
// Windows PowerShell as the Hyper-V runtime drives it: a script carried as
// text, run in a fresh process without profile, fed only through environment
// variables, and read back as its last line of JSON.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::devices {

using ScriptEnvironment = std::vector<std::pair<std::string, std::string>>;

// The program file: System32\WindowsPowerShell\v1.0\powershell.exe under
// SystemRoot (C:\Windows when unset).
std::string powershell_program();

// The script's JSON answer, or 503 "Windows PowerShell could not be started
// ({})." / 504 "The sandbox operation did not finish in time." / 503 "The
// sandbox operation failed: {}".
std::expected<Json, ApiError> run_powershell(std::string_view script, const ScriptEnvironment& environment,
                                             std::chrono::seconds time_limit);

// The answer read from a finished script's outputs and exit code.
std::expected<Json, ApiError> read_script_answer(std::string_view standard_output, std::string_view standard_error,
                                                 int exit_code);

// The script text as PowerShell's -EncodedCommand takes it: UTF-16LE in base64.
std::string encode_powershell_command(std::string_view script);

}  // namespace elvast::devices
