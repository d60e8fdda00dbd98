#pragma once
// What `--open` and a desktop shortcut may name: the games room, or a
// built-in application by its id.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

struct LaunchTarget {
  enum class Kind { game, app };
  Kind kind = Kind::game;
  std::string target;  // "room" for a game; the application id for an app

  bool operator==(const LaunchTarget&) const = default;
  // The canonical text: "game:room" or "app:<id>".
  std::string argument() const;
};

// "games" or "game:room"; or "app:" and 1 to 40 of a-z, 0-9 and "-". Anything else is none.
std::optional<LaunchTarget> parse_launch_target(std::string_view text);

// The desktop shortcut answer {ok, targetPath, arguments: ["--open", <canonical target>],
// window: "dedicated", runtime: "shared"}, its keys in that order, or "That
// launch target is not supported.".
std::expected<OrderedJson, std::string> resolve_launch_target(std::string_view program_path, std::string_view text);

}  // namespace elvast
