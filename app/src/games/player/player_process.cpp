#include "games/player/player_process.h"

#include <fmt/format.h>

namespace elvast {
namespace {

// The variables a graphical program needs on this system; nothing else of
// this program's environment (its PATH included) reaches the player.
constexpr std::string_view kPassedVariables[] = {
    "HOME",    "USER",           "LOGNAME",         "LANG",           "LC_ALL",
    "TMPDIR",  "XDG_RUNTIME_DIR", "XDG_DATA_HOME",  "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",     "PULSE_SERVER"};
// The system's own program folders.
constexpr std::string_view kPlayerPath = "/usr/bin:/bin";

constexpr std::chrono::milliseconds kExitPoll{50};

std::uint32_t at_least_64(std::uint32_t side) { return side < 65 ? 64 : side; }

// The system's reason inside the bounded start's "<label> could not be
// started (<reason>).", or its whole sentence when it has no reason.
std::string start_reason(const std::string& message, std::string_view label) {
  const std::string prefix = fmt::format("{} could not be started (", label);
  if (message.starts_with(prefix) && message.ends_with(").")) {
    return message.substr(prefix.size(), message.size() - prefix.size() - 2);
  }
  return message;
}

}  // namespace

PreparedCommand player_command(const PlayerSettings& settings, const PlayerLaunch& launch,
                               const EnvironmentLookup& environment) {
  PreparedCommand command;
  command.program = settings.path;
  // A player that could draw on Wayland or on an X server beside it
  // (Xwayland) is given the X server alone: only there can the room find
  // its window and size it to the stage.
  const bool x_server = environment("DISPLAY").has_value();
  for (auto name : kPassedVariables) {
    if (name == "WAYLAND_DISPLAY" && x_server) continue;
    if (auto value = environment(name)) command.set_environment(name, *value);
  }
  command.set_environment("PATH", kPlayerPath);
  auto& args = command.arguments;
  if (launch.headless) args.push_back("--headless");
  if (launch.log) args.insert(args.end(), {"--log-file", launch.log->string()});
  if (settings.max_fps) args.insert(args.end(), {"--max-fps", std::to_string(*settings.max_fps)});
  if (const auto& place = launch.placement) {
    args.insert(args.end(), {"--wid", std::to_string(place->window)});
    args.insert(args.end(), {"--position", fmt::format("{},{}", place->x, place->y)});
    args.insert(args.end(), {"--resolution", fmt::format("{}x{}", at_least_64(place->width), at_least_64(place->height))});
  }
  args.push_back("--");
  args.push_back("--elvast-pack=" + launch.pack.string());
  args.push_back("--elvast-status=" + launch.status.string());
  args.push_back("--elvast-save=" + launch.save.string());
  if (launch.autoplay) args.push_back(fmt::format("--elvast-autoplay={}", *launch.autoplay));
  if (launch.screenshot) args.push_back("--elvast-screenshot=" + launch.screenshot->string());
  command.working_folder = launch.save.parent_path();
  return command;
}

std::expected<JobProcess, std::string> spawn_player(const PlayerSettings& settings, const PlayerLaunch& launch) {
  constexpr std::string_view kLabel = "The player";
  // Bounded only in that every player ends with the program, however it ends.
  PreparedCommand command = player_command(settings, launch);
  command.limits = JobLimits{};
  auto process = spawn_bounded_process(std::move(command), kLabel);
  if (!process) return std::unexpected(start_reason(process.error().message, kLabel));
  return std::move(*process);
}

std::optional<std::uint32_t> wait_for_player_exit(JobProcess& player, std::chrono::milliseconds limit, Clock& clock) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (auto code = player.exit_code_if_ended()) return exit_code_bits(*code);
    if (clock.now() >= deadline) break;
    clock.sleep_for(kExitPoll);
  }
  player.stop();
  return std::nullopt;
}

std::string exit_text(std::uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::uint32_t exit_code_bits(int code) { return static_cast<std::uint32_t>(code); }

}  // namespace elvast
