#pragma once
// Installing and removing the Games extension from the shell: the action
// behind `games_extension`, with its progress sent to every page as
// `games-extension` and the `gamesEnabled` setting kept in step.
#include <expected>
#include <string>

#include "app/app.h"
#include "core/json.h"
#include "threads/clock.h"

namespace elvast {

inline constexpr std::chrono::milliseconds kExtensionProgressPeriod{250};

// "install" or "remove": the extension's status after the change, or a sentence.
std::expected<Json, std::string> run_games_extension_action(AppHandle& handle, App& app, const std::string& action,
                                                             Clock& clock = system_clock());

// The install step on its worker: the files beside the program first
// ("adopted"), else the published extension ("downloaded").
std::expected<std::string, std::string> install_games_extension(App& app, const std::function<void(std::uint64_t, std::uint64_t, const std::string&)>& progress);

}  // namespace elvast
