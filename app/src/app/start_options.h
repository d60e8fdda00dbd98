#pragma once
// The start flags of the windowed process, and the runner role's folder.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

// What the start flags of the windowed role produce. Text fields hold valid
// UTF-8 only; path fields hold the argument bytes unchanged.
struct StartOptions {
  std::optional<std::string> open_target{};            // --open <target>
  std::optional<std::filesystem::path> test_folder{};  // --fixture <folder>
  std::optional<std::string> automation_action{};      // --automation <action>
  std::optional<std::filesystem::path> report_file{};  // --report <file>
  std::optional<std::filesystem::path> screenshot_file{};  // --screenshot <file>
  std::optional<std::string> account_id{};             // --account <id>
  bool open_games = false;                           // --games, or a Games --open target

  bool operator==(const StartOptions&) const = default;
};

// Walks the arguments after the program path. Flags match whole and
// case-sensitively; a value flag consumes the next argument whatever it looks
// like; a later flag wins; anything else is skipped without a message.
StartOptions read_start_options(std::span<const std::string_view> arguments);

// The launch target a start opens: `--open`'s when it is a valid one (anything
// else is dropped silently), else "games" for `--games` alone, else none.
std::optional<std::string> launch_target_of(const StartOptions& options);

// The arguments that start the windowed program as these options do, without
// the flags that belong to one automation run (--automation, --report,
// --account, --screenshot): what a restart after an update is given.
std::vector<std::string> windowed_arguments(const StartOptions& options);

// The argument after the first one that is exactly "--runner" among the
// arguments after the program path; none when there is none or it is the last.
std::optional<std::string> find_runner_argument(std::span<const std::string_view> arguments);

}  // namespace elvast
