#pragma once
// The catalogue the Chat page chooses models from. It never fails: a missing
// file, a missing tool or a probe that does not answer is reported inside it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace elvast::chat {

// A model id a turn or job ran as, or "limit:" and the compact JSON of a
// rate-limit object Claude Code reported, with the report's time.
struct ModelReport {
  std::string key;
  std::string reported_at;
};

using ProgramFinder = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

inline constexpr std::string_view kDefaultModelNote =
    "Without a choice, Claude Code's own default model answers and builds; the model it ran as is reported on every "
    "turn and job.";

// {providers: [Claude Code, Codex CLI], models, checkedAt, default}. May run
// `claude auth status` and `codex login status`, each for at most 8 s.
Json model_catalog(const std::filesystem::path& models_file, const std::vector<ModelReport>& reports,
                   const ProgramFinder& find_program);

// The file's JSON value, whatever kind it is; {} when unreadable or invalid.
Json read_json_object_file(const std::filesystem::path& file);

// Runs the program with two arguments under the Claude Code child
// environment, input closed, for at most `limit`; its standard output, a
// line feed and its standard error (invalid UTF-8 replaced), or none when it
// could not be started or read.
std::optional<std::string> probe_cli(const std::filesystem::path& program, std::string_view first,
                                     std::string_view second,
                                     std::chrono::milliseconds limit = std::chrono::seconds(8));

// The `auth` object of Claude Code from its status output.
Json claude_auth_from_output(const std::optional<std::string>& output);

}  // namespace elvast::chat
