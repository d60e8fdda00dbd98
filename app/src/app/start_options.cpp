/*
 * Turns the command line into a StartOptions record and derives from it what to open and how to
 * restart. read_start_options walks the arguments once, finds value flags in a table and judges
 * the `--open` target only after the walk. launch_target_of and windowed_arguments work from the
 * finished record, while find_runner_argument scans the raw arguments by itself.
 */
#include "app/start_options.h"

#include "core/launch_target.h"
#include "core/text.h"

namespace elvast {
namespace {

enum class ValueKind { text, path };

// One row of the flag table. `kind` decides which member pointer apply_value follows, without a
// null check, so a new row must set the pointer that matches its kind.
struct ValueFlag {
  std::string_view name;
  ValueKind kind;
  std::optional<std::string> StartOptions::* text = nullptr;
  std::optional<std::filesystem::path> StartOptions::* path = nullptr;
};

constexpr ValueFlag kValueFlags[] = {
    {"--open", ValueKind::text, &StartOptions::open_target, nullptr},
    {"--fixture", ValueKind::path, nullptr, &StartOptions::test_folder},
    {"--automation", ValueKind::text, &StartOptions::automation_action, nullptr},
    {"--report", ValueKind::path, nullptr, &StartOptions::report_file},
    {"--screenshot", ValueKind::path, nullptr, &StartOptions::screenshot_file},
    {"--account", ValueKind::text, &StartOptions::account_id, nullptr},
};

const ValueFlag* find_value_flag(std::string_view argument) {
  for (const auto& flag : kValueFlags) {
    if (flag.name == argument) return &flag;
  }
  return nullptr;
}

// Sets the flag's field from its value, or clears it when there is no value
// or a text value is not UTF-8 (the later flag wins even when it clears).
void apply_value(StartOptions& options, const ValueFlag& flag, const std::string_view* value) {
  if (flag.kind == ValueKind::path) {
    auto& field = options.*flag.path;
    field = value ? std::optional<std::filesystem::path>(std::string(*value)) : std::nullopt;
    return;
  }
  auto& field = options.*flag.text;
  field = value && is_valid_utf8(*value) ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

}  // namespace

StartOptions read_start_options(std::span<const std::string_view> arguments) {
  StartOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto argument = arguments[i];
    // Skips this one argument only; what follows it is still read as a possible flag.
    if (!is_valid_utf8(argument)) continue;
    if (argument == "--games") {
      options.open_games = true;
      continue;
    }
    const auto* flag = find_value_flag(argument);
    if (!flag) continue;
    const bool has_value = i + 1 < arguments.size();
    apply_value(options, *flag, has_value ? &arguments[i + 1] : nullptr);
    // Steps over the value so that it is not read as a flag itself: in `--open --games` the second
    // argument is the target, and open_games stays false.
    if (has_value) ++i;
  }
  // Waits for the end of the walk, because a later `--open` may have replaced or cleared a Games
  // target that must then leave no trace.
  if (options.open_target) {
    const auto target = parse_launch_target(*options.open_target);
    if (target && target->kind == LaunchTarget::Kind::game) options.open_games = true;
  }
  return options;
}

std::optional<std::string> launch_target_of(const StartOptions& options) {
  // A target that does not parse falls through, so with `--games` also given the answer is still
  // "games".
  if (options.open_target && parse_launch_target(*options.open_target)) return options.open_target;
  if (options.open_games) return "games";
  return std::nullopt;
}

std::vector<std::string> windowed_arguments(const StartOptions& options) {
  std::vector<std::string> arguments;
  if (options.test_folder) arguments.insert(arguments.end(), {"--fixture", options.test_folder->string()});
  if (options.open_target) arguments.insert(arguments.end(), {"--open", *options.open_target});
  // Repeats what a Games target already implies; reading both flags back gives the same record.
  if (options.open_games) arguments.emplace_back("--games");
  return arguments;
}

std::optional<std::string> find_runner_argument(std::span<const std::string_view> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--runner") continue;
    if (i + 1 == arguments.size()) return std::nullopt;
    return std::string(arguments[i + 1]);
  }
  return std::nullopt;
}

}  // namespace elvast
