#pragma once
// The automation actions of test mode: one action word from the command
// line runs one operation of the games library and gives back a JSON value
// or the sentence of why it failed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "games/lib/games_library.h"
#include "games/player/player_process.h"

namespace elvast {

struct AutomationOptions {
  std::optional<PlayerPlacement> placement;
  std::optional<std::string> account;
  std::optional<std::filesystem::path> screenshot;
};

// The client name a sign-in of the automation gives.
inline constexpr std::string_view kAutomationClientName = "Elvast for Windows (automation)";

// Runs `play`, `check`, `status`, `update`, `sign-in`, `sign-out`,
// `use-previous`, `renew-sign-in` or `refresh-sign-in`; any other word fails
// with "Unknown action <word>.". Blocks for the whole action.
std::expected<Json, std::string> run_automation(Games& games, std::string_view action, const AutomationOptions& options);

}  // namespace elvast
