/*
 * Reads and changes agent documents on behalf of the person. update_agent, make_main_agent and
 * archive_agent share one path inside a store write: load the document, check the revision the
 * caller sent, alter the JSON in memory, touch it, save it and record an activity. That order
 * matters, because the activity copies the revision that the touched document carries.
 * Instructions and access levels live in cards on the agent's canvas, so changes to them are saved
 * there and not in the agent document. Failures travel as ApiError through TRY, which leaves the
 * surrounding function or lambda at once.
 */
#include "agents/documents/agent_edits.h"

#include <array>

#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "agents/canvas_edits/canvas_edits.h"
#include "agents/store/agent_activity.h"
#include "agents/documents/agent_documents.h"
#include "agents/canvas/agent_settings.h"
#include "agents/store/stored_document.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast::agents {

namespace {

// The result points into `value` and is valid only as long as that object is. Null means a missing
// key or a value that is no object; a key that is present with JSON null still gives a pointer, so
// callers treat it as sent.
const Json* find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::string text_or_empty(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Call this after touch_agent_record, so that the entry names the new revision and not the one the
// person started from. `at` throws when the agent has no revision.
Json person_activity(std::string_view kind, const Json& agent) {
  return {{"kind", kind}, {"actor", {{"kind", "person"}}}, {"agentRevision", agent.at("revision")}};
}

// Applies just the fields that the body contains; an absent field keeps its value. The agent is
// altered in memory only, and the caller must touch and save it. Instructions are the exception:
// they go to the canvas, which is saved here over the same connection and so within the caller's
// transaction.
std::expected<void, ApiError> change_fields(const AgentsStore& store, DbConnection& connection, Json& agent,
                                            const Json& body) {
  if (const Json* name = find_member(body, "name")) {
    // A name that is not a string becomes empty here and is refused by the length check. The
    // length is taken after trimming: "  Ada  " is stored as "Ada" and counts as 3 characters.
    const std::string trimmed = trim_unicode(text_or_empty(name));
    const std::size_t characters = char_count(trimmed);
    if (characters < 1 || characters > 80) return std::unexpected(api_error(400, "Use a name of 1 to 80 characters."));
    agent["name"] = trimmed;
  }
  if (const Json* links = find_member(body, "responsibilities")) {
    agent["responsibilities"] = TRY(validate_responsibilities(*links));
  }
  // The connector is checked but not stored. Accepting the one supported value lets a page send
  // its whole form back unchanged.
  if (const Json* connector = find_member(body, "connector"); connector && *connector != "local-claude-code") {
    return std::unexpected(api_error(400, "Only local Claude Code is supported."));
  }
  if (const Json* instructions = find_member(body, "instructions")) {
    const Json value = TRY(validate_setting("instructions", *instructions));
    // The canvas is loaded inside the transaction, just before the card is put in, so its other
    // cards are saved as they stand now. It is touched separately because it has a revision of its
    // own.
    Json canvas = TRY(load_canvas(store, connection, text_or_empty(find_member(agent, "canvasId"))));
    put_instructions_card(canvas, value);
    touch_agent_record(canvas);
    TRY(save_canvas(store, connection, canvas));
  }
  return {};
}

}  // namespace

std::expected<Json, ApiError> read_agent(const AgentsStore& store, std::string_view agent_id) {
  return store.memory->read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json agent = TRY(load_agent(store, c, agent_id));
    return agent_json(store, c, agent);
  });
}

std::expected<Json, ApiError> update_agent(const AgentsStore& store, std::string_view agent_id, const Json& body,
                                           const std::optional<std::string>& revision) {
  constexpr std::array<std::string_view, 4> kKeys = {"name", "connector", "instructions", "responsibilities"};
  // An unknown key refuses the whole request before the store is opened, so no part of a mixed
  // request is applied. An empty object passes, and the agent is then touched and saved with its
  // fields unchanged.
  const bool known = body.is_object() && std::all_of(body.items().begin(), body.items().end(), [&](const auto& item) {
                       return std::find(kKeys.begin(), kKeys.end(), item.key()) != kKeys.end();
                     });
  if (!known) {
    return std::unexpected(
        api_error(400, "Change the name, instructions or responsibility links. Edit personality on Canvas."));
  }
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    Json agent = TRY(load_agent(store, c, agent_id));
    // The check must come before change_fields, which may already write the canvas.
    TRY(check_item_revision(agent, revision));
    TRY(change_fields(store, c, agent, body));
    touch_agent_record(agent);
    TRY(save_agent(store, c, agent));
    TRY(record_agent_activity(store, c, agent_id, person_activity("agent.updated", agent)));
    return agent_json(store, c, agent);
  });
}

std::expected<Json, ApiError> create_agent_from_body(const AgentsStore& store, const Json& body) {
  Json request = body;
  if (const Json* text = find_member(body, "text")) {
    // A description stands alone: {"text": ..., "name": ...} has two members and is refused, since
    // the name would otherwise be dropped silently when the request is replaced below.
    if (body.size() != 1) return std::unexpected(api_error(400, "Describe the agent in text only."));
    const std::string description = text_or_empty(text);
    // Trimming serves only the test for blank text. The length limit and the stored instructions
    // use the text as it was sent, so 8,000 characters plus a final line break are refused.
    if (trim_unicode(description).empty() || char_count(description) > 8000) {
      return std::unexpected(api_error(400, "Describe the agent in 1 to 8,000 characters."));
    }
    request = {{"name", "New agent"}, {"instructions", description}, {"drafted", "description"}};
  }
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json agent = TRY(create_agent(store, c, request, std::nullopt));
    return agent_json(store, c, agent);
  });
}

// Moves the main mark to this agent in one transaction, so that readers do not see a state between
// the old and the new main agent. Only the chosen agent's revision is checked; the agents that
// lose the mark are changed whatever the caller knew of them.
std::expected<Json, ApiError> make_main_agent(const AgentsStore& store, std::string_view agent_id,
                                              const std::optional<std::string>& revision) {
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    Json agent = TRY(load_agent(store, c, agent_id));
    TRY(check_item_revision(agent, revision));
    if (agent.value("status", Json(nullptr)) == "archived") {
      return std::unexpected(api_error(409, "Choose an active agent as the main agent."));
    }
    for (Json other : TRY(load_agents(store, c))) {
      const Json& id = other.value("id", Json(nullptr));
      // The chosen agent is skipped even when it is main already, because its own copy in `agent`
      // is marked, touched and saved after the loop.
      if (other.value("main", Json(nullptr)) != true || (id.is_string() && id.get_ref<const std::string&>() == agent_id)) {
        continue;
      }
      other["main"] = false;
      touch_agent_record(other);
      TRY(save_agent(store, c, other));
    }
    agent["main"] = true;
    touch_agent_record(agent);
    TRY(save_agent(store, c, agent));
    TRY(record_agent_activity(store, c, agent_id, person_activity("agent.main", agent)));
    return agent_json(store, c, agent);
  });
}

// Takes several store calls, not one transaction: read the view, read the canvas, send the card,
// read the view again. An agent that already has write access is returned without any change.
std::expected<Json, ApiError> allow_agent_memory_writes(const AgentsStore& store, std::string_view agent_id) {
  const Json view = TRY(read_agent(store, agent_id));
  if (view.value("status", Json(nullptr)) == "archived") return std::unexpected(api_error(409, "This agent is archived."));
  if (view["personality"]["access"].value("memory", Json(nullptr)) == "write") return view;
  const Json canvas = TRY(read_canvas(store, text_or_empty(find_member(view, "canvasId"))));
  // The access value is sent as a whole, so the existing levels are copied first. With {"memory":
  // "read", "projects": "run"} on the card, the value sent is {"memory": "write", "projects":
  // "run"}. Without a usable access card, it holds the memory level alone.
  Json access = Json::object();
  for (const Json& card : canvas.value("cards", Json::array())) {
    if (!card.is_object() || card.value("setting", Json(nullptr)) != "access") continue;
    if (card.value("value", Json(nullptr)).is_object()) access = card["value"];
    break;
  }
  access["memory"] = "write";
  // The revision read together with the cards goes along with the change, which ties it to the
  // canvas that the levels were copied from.
  const Json& canvas_revision = canvas.value("revision", Json(nullptr));
  TRY(add_canvas_card(store, text_or_empty(find_member(view, "canvasId")), Json{{"setting", "access"}, {"value", access}},
                      canvas_revision.is_string() ? std::optional<std::string>(canvas_revision.get<std::string>())
                                                  : std::nullopt));
  return read_agent(store, agent_id);
}

// Keeps the document and only changes its status. The main mark is cleared in the same save, and
// no successor is chosen here; ensure_main_agent picks one when it is next called.
std::expected<void, ApiError> archive_agent(const AgentsStore& store, std::string_view agent_id,
                                            const std::optional<std::string>& revision) {
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    Json agent = TRY(load_agent(store, c, agent_id));
    TRY(check_item_revision(agent, revision));
    agent["status"] = "archived";
    agent["main"] = false;
    touch_agent_record(agent);
    TRY(save_agent(store, c, agent));
    TRY(record_agent_activity(store, c, agent_id, person_activity("agent.archived", agent)));
    return {};
  });
}

}  // namespace elvast::agents
