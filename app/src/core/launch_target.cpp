#include "core/launch_target.h"

namespace elvast {
namespace {

bool is_app_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::string LaunchTarget::argument() const { return kind == Kind::game ? "game:" + target : "app:" + target; }

std::optional<LaunchTarget> parse_launch_target(std::string_view text) {
  if (text == "games" || text == "game:room") return LaunchTarget{LaunchTarget::Kind::game, "room"};
  constexpr std::string_view kAppPrefix = "app:";
  if (text.size() < 5 || text.size() > 44 || !text.starts_with(kAppPrefix)) return std::nullopt;
  std::string_view id = text.substr(kAppPrefix.size());
  for (char c : id) {
    if (!is_app_id_char(c)) return std::nullopt;
  }
  return LaunchTarget{LaunchTarget::Kind::app, std::string(id)};
}

std::expected<OrderedJson, std::string> resolve_launch_target(std::string_view program_path, std::string_view text) {
  auto target = parse_launch_target(text);
  if (!target) return std::unexpected(std::string("That launch target is not supported."));
  return OrderedJson{{"ok", true},
                     {"targetPath", program_path},
                     {"arguments", OrderedJson::array({"--open", target->argument()})},
                     {"window", "dedicated"},
                     {"runtime", "shared"}};
}

}  // namespace elvast
