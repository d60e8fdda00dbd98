/*
 * Creates an agent as two linked documents, the agent and its Canvas, and builds the view that
 * joins them again. Creation checks the request and the agent limit before it writes anything,
 * then saves both documents and an activity entry on the caller's connection. Settings such as
 * instructions and model live in Canvas cards and not in the agent document, so the view has to
 * load the Canvas to show them.
 */
#include "agents/documents/agent_documents.h"

#include <array>

#include "agents/canvas/agent_settings.h"
#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "agents/store/agent_activity.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::agents {

namespace {

// Tells an absent member from one that is present but null: the first gives none, the second a
// null value, and the validators that receive it can treat the two differently.
std::optional<Json> optional_member(const Json& value, std::string_view key) {
  if (!value.is_object() || !value.contains(key)) return std::nullopt;
  return value.at(key);
}

// Refuses unknown keys outright, so a misspelt member gives a 400 and is not silently dropped.
// Personality and responsibilities are only allowed by name here; create_agent has their contents
// checked later.
std::expected<void, ApiError> check_create_request(const Json& request) {
  constexpr std::array<std::string_view, 6> kKeys = {"name",        "drafted",      "connector",
                                                     "personality", "instructions", "responsibilities"};
  const bool known = request.is_object() && std::all_of(request.items().begin(), request.items().end(), [&](const auto& item) {
                       return std::find(kKeys.begin(), kKeys.end(), item.key()) != kKeys.end();
                     });
  if (!known) return std::unexpected(api_error(400, "Provide a name, instructions, personality and responsibility links."));
  const std::string name = trim_unicode(text_member(request, "name"));
  const std::string instructions = text_member(request, "instructions");
  const std::size_t name_chars = char_count(name);
  // The name is counted after trimming, so "  Ada " has 3 characters. Instructions must hold more
  // than whitespace, but their length is counted untrimmed: 8,000 letters and a trailing space
  // make 8,001 and are refused.
  if (name_chars < 1 || name_chars > 80 || trim_unicode(instructions).empty() || char_count(instructions) > 8000) {
    return std::unexpected(api_error(400, "Use a name of 1 to 80 characters and instructions of 1 to 8,000 characters."));
  }
  // The connector may be left out; when given it must match the one value that create_agent stores
  // in any case.
  if (request.contains("connector") && request["connector"] != "local-claude-code") {
    return std::unexpected(api_error(400, "Only local Claude Code is supported on this computer."));
  }
  return {};
}

}  // namespace

// Places the cards row by row. From index 0, five names fill columns 0, 1 and 2 of row 0 and
// columns 0 and 1 of row 1; index 4 gives x = 1 step and y = 1 step. Passing a later `first`
// continues the grid after cards already placed.
Json agent_setting_cards(std::initializer_list<std::string_view> names, const Json& source, int first) {
  Json cards = Json::array();
  std::int64_t index = first;
  for (std::string_view name : names) {
    cards.push_back({{"id", new_uuid_string()},
                     {"setting", name},
                     {"value", json_member(source, name)},
                     {"x", (index % 3) * kGridStepX},
                     {"y", (index / 3) * kGridStepY}});
    ++index;
  }
  return cards;
}

// Writes up to three things without a transaction of its own, so the caller must roll back on an
// error: a failed Canvas save would otherwise leave an agent that points to no Canvas.
std::expected<Json, ApiError> create_agent(const AgentsStore& store, DbConnection& connection, const Json& request,
                                           std::optional<std::string_view> starter) {
  TRY(check_create_request(request));
  // Counted on the caller's connection before the insert: with 99 agents the new one becomes the
  // hundredth, with 100 it is refused.
  if (TRY(load_agents(store, connection)).size() >= kAgentLimit) {
    return std::unexpected(api_error(409, "This profile already has 100 agents."));
  }
  const Json settings =
      TRY(build_personality(optional_member(request, "personality"), json_member(request, "instructions")));
  const Json responsibilities = TRY(validate_responsibilities(optional_member(request, "responsibilities")));
  // Both ids are made before either document, because each refers to the other: the agent through
  // canvasId, the Canvas through its anchor.
  const std::string agent_id = new_uuid_string();
  const std::string canvas_id = new_uuid_string();
  const std::string now = now_timestamp();
  // The name is trimmed again because the check worked on its own copy. One timestamp serves both
  // documents, so their creation and update times are equal at the start.
  const Json agent{{"id", agent_id},
                   {"name", trim_unicode(text_member(request, "name"))},
                   {"revision", new_uuid_string()},
                   {"canvasId", canvas_id},
                   {"createdAt", now},
                   {"updatedAt", now},
                   {"kind", "basic"},
                   {"status", "configured"},
                   {"main", false},
                   {"parentId", nullptr},
                   {"createdBy", "person"},
                   {"connector", "local-claude-code"},
                   {"responsibilities", responsibilities},
                   {"starter", starter ? Json(*starter) : Json(nullptr)}};
  const Json canvas{{"id", canvas_id},
                    {"anchor", {{"kind", "agent"}, {"id", agent_id}}},
                    {"revision", new_uuid_string()},
                    {"cards", agent_setting_cards({"instructions", "model", "effort", "tools", "access"}, settings, 0)},
                    {"createdAt", now},
                    {"updatedAt", now}};
  TRY(save_agent(store, connection, agent));
  TRY(save_canvas(store, connection, canvas));
  // Records the revisions of both documents as first saved, which ties the entry to that exact
  // state.
  TRY(record_agent_activity(store, connection, agent_id,
                            Json{{"kind", "agent.created"},
                                 {"actor", {{"kind", "person"}}},
                                 {"agentRevision", agent["revision"]},
                                 {"canvasId", canvas_id},
                                 {"canvasRevision", canvas["revision"]}}));
  return agent;
}

// Works on a copy and writes nothing. The settings are worked out from the Canvas on each call, so
// an edited card shows in the next view without a change to the agent document. An agent whose
// Canvas cannot be loaded gives that error instead of a partial view.
std::expected<Json, ApiError> agent_json(const AgentsStore& store, DbConnection& connection, const Json& agent) {
  Json view = agent;
  const Json canvas = TRY(load_canvas(store, connection, text_member(agent, "canvasId")));
  const Json settings = effective_canvas_settings(canvas);
  view["instructions"] = json_member(settings, "instructions");
  view["personality"] = {{"provider", json_member(settings, "provider")},
                         {"model", json_member(settings, "model")},
                         {"effort", json_member(settings, "effort")},
                         {"tools", Json::array()},
                         {"access", json_member(settings, "access")},
                         {"accessText", access_summary_text(settings)},
                         {"limited", Json::array()},
                         {"canvasId", json_member(canvas, "id")},
                         {"connector", "local-claude-code"}};
  view["children"] = Json::array();
  view["runs"] = nullptr;
  return view;
}

}  // namespace elvast::agents
