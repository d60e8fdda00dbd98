/*
 * Changes the model, effort, provider and project kept in a conversation's settings. A request is
 * first turned into two checked values, a project change and an object of chosen model settings;
 * the write then merges them with the settings stored at that moment. Model, effort and provider
 * are replaced as one group, while the project is kept, cleared or set by itself. A second entry
 * point binds only a project and drops its failure. Both paths ask check_conversation_project
 * before storing a project.
 */
#include "chat/store/requests/conversation_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "chat/store/requests/chat_status.h"
#include "chat/store/requests/conversation_requests.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast::chat {
namespace {

// The order also shows to the person, because a refusal lists the levels as they stand here.
constexpr std::array<std::string_view, 5> kClaudeEfforts{"low", "medium", "high", "xhigh", "max"};
// The fallback for a model without a list of its own. It differs from the Claude list at both
// ends: "none" and "minimal" are only here, "max" only there.
constexpr std::array<std::string_view, 6> kChatgptEfforts{"none", "minimal", "low", "medium", "high", "xhigh"};

// What the project member asks: leave it, clear it, or set it to an id.
struct ProjectChange {
  // The id is filled in only for set.
  enum class Kind { keep, clear, set } kind = Kind::keep;
  std::string id;
};

// The member as text trimmed of white space; none for another type or blank text.
std::optional<std::string> trimmed_text(const Json& body, std::string_view name) {
  const Json& value = json_member(body, name);
  // A value of another type counts as absent instead of raising an error, so a numeric model is
  // dropped without a refusal.
  if (!value.is_string()) return std::nullopt;
  std::string text = trim_unicode(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

// An absent member keeps the project, null or blank text clears it, other text sets it, and any
// other type is refused. Delivery is needed only for setting.
std::expected<ProjectChange, ApiError> project_change(ChatService& service, const Json& body) {
  auto found = body.find("projectId");
  // Absence has to be settled here, since trimmed_text gives the same empty result for absent,
  // null and blank.
  if (found == body.end()) return ProjectChange{};
  if (!found->is_null() && !found->is_string()) return std::unexpected(api_error(400, "Choose a project by its id."));
  auto id = trimmed_text(body, "projectId");
  if (!id) return ProjectChange{ProjectChange::Kind::clear, {}};
  if (!service.delivery) {
    return std::unexpected(api_error(503, "Devices on this computer is not open; no project can be chosen."));
  }
  if (!service.delivery->read_project_detail(*id)) {
    return std::unexpected(api_error(404, "That project is not on this computer."));
  }
  return ProjectChange{ProjectChange::Kind::set, std::move(*id)};
}

// Allows 1 to 20 lower-case ASCII letters: "xhigh" passes, "High" and "x-high" do not. Whether the
// level is offered is decided later, by check_effort_offered.
bool is_effort_word(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The levels a ChatGPT model offers: its entry's own list when it has one.
std::vector<std::string> chatgpt_efforts(const std::optional<Json>& entry) {
  std::vector<std::string> levels;
  // The Json(nullptr) arm makes the conditional yield a temporary, which the reference keeps alive
  // until the function ends. Without an entry the value is null, and the fallback list is used.
  const Json& listed = entry ? json_member(*entry, "efforts") : Json(nullptr);
  if (!listed.is_array()) return {kChatgptEfforts.begin(), kChatgptEfforts.end()};
  // Entries that are not text are skipped. An empty array stays empty and does not bring back the
  // fallback, so no effort matches it.
  for (const auto& level : listed) {
    if (level.is_string()) levels.push_back(level.get<std::string>());
  }
  return levels;
}

// Prefers the entry's label, then its id, and appends " on ChatGPT"; without either it is plain
// "ChatGPT". Used only to word the refusal.
std::string chatgpt_label(const std::optional<Json>& entry) {
  if (!entry) return "ChatGPT";
  for (const char* name : {"label", "id"}) {
    const Json& text = json_member(*entry, name);
    if (text.is_string()) return text.get<std::string>() + " on ChatGPT";
  }
  return "ChatGPT";
}

// Judges the effort against the provider and model of the same request, not those already stored.
// Without a provider the Claude list applies: "max" alone passes, while "minimal" alone is
// refused.
std::expected<void, ApiError> check_effort_offered(ChatService& service, const Json& settings) {
  const Json& effort = json_member(settings, "effort");
  if (!effort.is_string()) return {};
  std::vector<std::string> levels;
  std::string label = "Claude Code";
  if (json_member(settings, "provider") == "chatgpt") {
    std::optional<Json> entry;
    // Without a model there is no entry, so the full ChatGPT list applies.
    if (const Json& model = json_member(settings, "model"); model.is_string()) {
      entry = find_chatgpt_model(service, model.get_ref<const std::string&>());
    }
    levels = chatgpt_efforts(entry);
    label = chatgpt_label(entry);
  } else {
    levels.assign(kClaudeEfforts.begin(), kClaudeEfforts.end());
  }
  if (std::find(levels.begin(), levels.end(), effort.get_ref<const std::string&>()) != levels.end()) return {};
  return std::unexpected(api_error(400, fmt::format("Effort {} is not offered by {}; choose {}.",
                                                    effort.get_ref<const std::string&>(), label,
                                                    fmt::join(levels, ", "))));
}

// The model, effort and provider the body asks for, each checked.
std::expected<Json, ApiError> chosen_settings(ChatService& service, const Json& body) {
  // Blank or absent members are left out, so the result may be an empty object. That is valid and,
  // when a model member was named, clears the whole group.
  Json chosen = Json::object();
  if (auto model = trimmed_text(body, "model")) {
    if (!is_model_identifier(*model)) {
      return std::unexpected(api_error(400, "Use a model identifier of up to 100 letters, digits, dots and dashes."));
    }
    chosen["model"] = *model;
  }
  if (auto effort = trimmed_text(body, "effort")) {
    if (!is_effort_word(*effort)) return std::unexpected(api_error(400, "Choose one of the offered effort levels."));
    chosen["effort"] = *effort;
  }
  if (auto provider = trimmed_text(body, "provider")) {
    if (*provider != "claude-code" && *provider != "chatgpt") {
      return std::unexpected(api_error(400, "Choose Claude Code or ChatGPT for this conversation."));
    }
    // Asked only when the request names ChatGPT, so other changes do not depend on being signed
    // in.
    if (*provider == "chatgpt" && !chatgpt_signed_in(service)) {
      return std::unexpected(api_error(409, "Connect your ChatGPT plan before choosing it for this conversation."));
    }
    chosen["provider"] = *provider;
  }
  // Must come last: the levels on offer depend on the provider and model gathered above.
  TRY(check_effort_offered(service, chosen));
  return chosen;
}

// Looks at presence, not value. A body with a null model names a choice, which tells clearing the
// settings apart from a request that only touches the project.
bool names_model_choice(const Json& body) {
  return body.contains("model") || body.contains("effort") || body.contains("provider");
}

// Builds the object from nothing, so only these four members survive. With model "a", effort
// "high" and project "p" stored, a request for model "b" alone gives model "b" and project "p";
// the old effort goes, as it was not chosen with the new model.
Json settings_to_store(const Json& current, const Json& chosen, bool model_choice, const ProjectChange& project) {
  Json stored = Json::object();
  if (model_choice) {
    stored = chosen;
  } else {
    for (const char* name : {"model", "effort", "provider"}) {
      const Json& value = json_member(current, name);
      if (!value.is_null()) stored[name] = value;
    }
  }
  // Clear matches neither branch, so the project is simply not written.
  if (project.kind == ProjectChange::Kind::set) {
    stored["projectId"] = project.id;
  } else if (project.kind == ProjectChange::Kind::keep) {
    if (const Json& kept = json_member(current, "projectId"); kept.is_string()) stored["projectId"] = kept;
  }
  return stored;
}

}  // namespace

bool is_model_identifier(std::string_view text) {
  // A leading "-" would reach Claude Code's command line as an option.
  if (text.empty() || text.size() > 100 || text.front() == '-') return false;
  // The ranges are spelled out so that the result does not vary with the locale. Spaces, quotes
  // and non-ASCII bytes are refused.
  return std::all_of(text.begin(), text.end(), [](char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || std::string_view("-./:@_").find(c) != std::string_view::npos;
  });
}

// Checks that need only the body, delivery or the ChatGPT sign-in run before the write; those that
// need the stored conversation run inside it.
std::expected<Json, ApiError> change_conversation_settings(ChatService& service, std::string_view conversation_id,
                                                           const Json& body) {
  TRY(only_members(body, {"model", "effort", "provider", "projectId"},
                   "Choose a model, an effort, a provider or a project."));
  const ProjectChange project = TRY(project_change(service, body));
  const Json chosen = TRY(chosen_settings(service, body));
  const AgentNames names = agent_names_by_id(service.agents.get());
  return service.memory().write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    if (!conversation.writable) return std::unexpected(api_error(403, "This conversation is read-only."));
    // A request that leaves the project out skips this check, so a bound conversation can still
    // change its model.
    if (project.kind != ProjectChange::Kind::keep) {
      const std::optional<std::string> wanted =
          project.kind == ProjectChange::Kind::set ? std::optional(project.id) : std::nullopt;
      // Clearing passes only for an unbound conversation: once bound, a
      // conversation keeps its project.
      TRY(check_conversation_project(c, service.account_id, conversation_id, wanted));
    }
    // Merges with the row read in this same write, so members being kept come from the current
    // settings.
    const Json stored = settings_to_store(conversation.settings, chosen, names_model_choice(body), project);
    TRY(update_conversation_settings(c, service.account_id, conversation_id, stored));
    // Read again because the earlier copy still holds the old settings, and the summary must show
    // the new ones.
    auto updated = TRY(find_conversation(c, service.account_id, conversation_id));
    return conversation_summary(service, c, updated, names);
  });
}

// Returns nothing, so the caller cannot learn from it whether the project was bound.
void bind_conversation_project(ChatService& service, std::string_view conversation_id, std::string_view project_id) {
  auto bound = service.memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    TRY(check_conversation_project(c, service.account_id, conversation_id, std::string(project_id)));
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    // Already bound to this project, so there is nothing to write.
    if (json_member(conversation.settings, "projectId") == project_id) return {};
    // Starts from a copy, so the other settings stay as they are. Settings that are not an object
    // are replaced by an empty one, which can take the member.
    Json settings = conversation.settings.is_object() ? conversation.settings : Json::object();
    settings["projectId"] = project_id;
    return update_conversation_settings(c, service.account_id, conversation_id, settings);
  });
  ignore_failure(bound, "a conversation bound to another project keeps it");
}

}  // namespace elvast::chat
