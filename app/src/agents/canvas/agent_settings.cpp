/*
 * Checks the settings and responsibility links given for an agent and turns them into the JSON to
 * store. validate_setting is the gate for a single value: build_personality lays checked values
 * over default_personality, while validate_responsibilities sends each link through a check of its
 * own. The helpers test the JSON type before they read a value, so one of the wrong kind comes
 * back as a 400 error and not as an exception. The functions share no mutable state, and checking
 * stops at the first refusal.
 */
#include "agents/canvas/agent_settings.h"

#include <array>

#include <fmt/format.h>

#include "agents/canvas/canvas_cards.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/uuid.h"

namespace elvast::agents {

namespace {

// The ids an application link may carry. They are compared exactly, so "Chat" with a capital is
// refused.
constexpr std::array<std::string_view, 8> kApplications = {"chat",   "compute", "corvana", "memory",
                                                          "canvas", "agents",  "server",  "people"};

ApiError unsupported() { return api_error(400, "Use a supported setting value within the size limit."); }

template <std::size_t N>
bool one_of(const Json& value, const std::array<std::string_view, N>& allowed) {
  // The type test must come first: get_ref throws on a value that is not a string, whereas a
  // number or null should simply count as not allowed.
  return value.is_string() &&
         std::find(allowed.begin(), allowed.end(), value.get_ref<const std::string&>()) != allowed.end();
}

template <std::size_t N>
bool keys_among(const Json& value, const std::array<std::string_view, N>& allowed) {
  // An empty object passes, so a caller that needs a certain member must look for it itself.
  return value.is_object() && std::all_of(value.items().begin(), value.items().end(), [&](const auto& item) {
           return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
         });
}

bool is_model_name(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The limit counts bytes. The empty text passes because all_of holds for no characters, which
  // lets the default model "" be stored again.
  return text.size() <= 100 && std::all_of(text.begin(), text.end(), [](char c) {
           // isalnum is undefined for negative values, which a plain char can hold for bytes above
           // 127; hence the cast.
           return std::isalnum(static_cast<unsigned char>(c)) ||
                  std::string_view("-./:@_").find(c) != std::string_view::npos;
         });
}

// Checks only the areas that are present, so {"memory": "write"} alone is valid and nothing is
// filled in. The repositories area stays out of the level table because it takes "all" or a list.
std::expected<void, ApiError> check_access(const Json& value) {
  constexpr std::array<std::string_view, 5> kAreas = {"memory", "canvas", "projects", "agents", "repositories"};
  if (!keys_among(value, kAreas)) {
    return std::unexpected(api_error(400, "Use the Memory, Canvas, projects and agents access fields."));
  }
  const std::array<std::pair<std::string_view, std::array<std::string_view, 3>>, 4> levels = {{
      {"memory", {"none", "read", "write"}},
      {"canvas", {"none", "read", "write"}},
      {"projects", {"none", "read", "run"}},
      {"agents", {"none", "ask", "create"}},
  }};
  for (const auto& [area, allowed] : levels) {
    if (value.contains(area) && !one_of(value.at(area), allowed)) {
      return std::unexpected(api_error(400, "Use one of the offered access levels."));
    }
  }
  if (value.contains("repositories")) {
    const Json& repositories = value.at("repositories");
    // Short-circuiting keeps the size and element tests to arrays. An empty list passes, as do 50
    // IDs; 51 are refused.
    const bool listed = repositories.is_array() && repositories.size() <= 50 &&
                        std::all_of(repositories.begin(), repositories.end(), [](const Json& id) {
                          return id.is_string() && is_uuid_text(id.get_ref<const std::string&>());
                        });
    if (repositories != "all" && !listed) {
      return std::unexpected(api_error(400, "Select all repositories or up to 50 project IDs."));
    }
  }
  return {};
}

// Returns the link unchanged once its keys, the id that fits its kind and the length of a text
// name have passed. Refusing other keys matters because the whole object is handed back for
// storing.
std::expected<Json, ApiError> checked_link(const Json& link) {
  if (!keys_among(link, std::array<std::string_view, 3>{"kind", "id", "name"})) {
    return std::unexpected(api_error(400, "Responsibility links have kind, id and an optional name."));
  }
  const Json& kind = json_member(link, "kind");
  const Json& id = json_member(link, "id");
  const bool project = kind == "project" && id.is_string() && is_uuid_text(id.get_ref<const std::string&>());
  const bool application = kind == "application" && one_of(id, kApplications);
  const Json& name = json_member(link, "name");
  if ((!project && !application) || (name.is_string() && char_count(name.get_ref<const std::string&>()) > 80)) {
    return std::unexpected(api_error(400, "Link a known application or a project ID."));
  }
  return link;
}

}  // namespace

// Each branch only sets fits, except access, which returns its own more exact error. An unknown
// key leaves fits false and is refused just like a bad value.
std::expected<Json, ApiError> validate_setting(std::string_view key, const Json& value) {
  bool fits = false;
  if (key == "instructions") {
    fits = value.is_string() && char_count(value.get_ref<const std::string&>()) <= 8000;
  } else if (key == "model") {
    fits = is_model_name(value);
  } else if (key == "effort") {
    fits = one_of(value, std::array<std::string_view, 5>{"low", "medium", "high", "xhigh", "max"});
  } else if (key == "provider") {
    fits = one_of(value, std::array<std::string_view, 3>{"", "chatgpt", "claude-code"});
  } else if (key == "tools") {
    fits = value == "all" || (value.is_array() && value.empty());
  } else if (key == "access") {
    if (auto checked = check_access(value); !checked) return std::unexpected(checked.error());
    fits = true;
  }
  if (!fits) return std::unexpected(unsupported());
  // Measures the compact JSON with its quotes and escapes, so a text within the character limit
  // can still be too long in bytes. The replace handler keeps dump from throwing on invalid UTF-8,
  // as the default handler would.
  if (value.dump(-1, ' ', false, Json::error_handler_t::replace).size() > static_cast<std::size_t>(kSettingBytes)) {
    return std::unexpected(unsupported());
  }
  // Both accepted forms, "all" and [], end up as [], so the setting has a single stored form.
  if (key == "tools") return Json::array();
  return value;
}

// Each value here would itself pass validate_setting. effective_canvas_settings starts from the
// same object, so a change here also shifts the settings of a Canvas that has no card for them.
Json default_personality() {
  return {{"instructions", ""},
          {"provider", ""},
          {"model", ""},
          {"effort", "medium"},
          {"tools", Json::array()},
          {"access",
           {{"memory", "read"}, {"canvas", "read"}, {"projects", "read"}, {"agents", "ask"}, {"repositories", "all"}}}};
}

std::expected<Json, ApiError> build_personality(const std::optional<Json>& personality, const Json& instructions) {
  Json settings = default_personality();
  auto checked = validate_setting("instructions", instructions);
  if (!checked) return std::unexpected(checked.error());
  settings["instructions"] = *checked;
  if (!personality) return settings;
  // instructions is not among these keys: validate_setting would accept it, and the loop below
  // would then overwrite the text checked above.
  if (!keys_among(*personality, std::array<std::string_view, 5>{"provider", "model", "effort", "tools", "access"})) {
    return std::unexpected(api_error(400, "A personality names provider, model, effort, tools and access."));
  }
  for (const auto& [key, value] : personality->items()) {
    auto stored = validate_setting(key, value);
    if (!stored) return std::unexpected(stored.error());
    settings[key] = *stored;
  }
  return settings;
}

std::expected<Json, ApiError> validate_responsibilities(const std::optional<Json>& responsibilities) {
  Json links = Json::array();
  if (!responsibilities) return links;
  // The limit applies before repeats are dropped, so 31 copies of one link are refused.
  if (!responsibilities->is_array() || responsibilities->size() > 30) {
    return std::unexpected(api_error(400, "Use up to 30 application or project responsibility links."));
  }
  for (const Json& link : *responsibilities) {
    auto checked = checked_link(link);
    if (!checked) return std::unexpected(checked.error());
    // Links are compared whole, so the same project under two different names is kept twice. Of
    // equal links the first keeps its place.
    if (std::find(links.begin(), links.end(), *checked) == links.end()) links.push_back(*checked);
  }
  return links;
}

std::string access_summary_text(const Json& personality) {
  const Json& access = json_member(personality, "access");
  // An area that is missing or not text gives an empty string.
  auto level = [&](std::string_view area) {
    const Json& value = json_member(access, area);
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  return fmt::format(
      "Memory {}; Canvas {}; projects {}; agents {}. Execution requires a separate person action and existing grants.",
      level("memory"), level("canvas"), level("projects"), level("agents"));
}

}  // namespace elvast::agents
