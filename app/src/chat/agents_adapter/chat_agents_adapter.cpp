#include "chat/agents_adapter/chat_agents_adapter.h"

#include "agents/canvas_edits/canvas_edits.h"
#include "agents/context/preparation_snapshot.h"
#include "agents/documents/agent_documents.h"
#include "agents/documents/builtin_agents.h"
#include "agents/store/agent_activity.h"
#include "chat/agents_adapter/activity_reference.h"
#include "chat/store/requests/context_verification.h"
#include "core/json_member.h"
#include "core/try.h"

namespace elvast::chat {

using agents::load_agent;
using agents::load_agents;
using agents::record_agent_activity;
using agents::text_member;
namespace {

AgentRecord record_of(const Json& agent) {
  AgentRecord record;
  record.id = text_member(agent, "id");
  if (auto name = text_member(agent, "name"); !name.empty()) record.name = std::move(name);
  record.revision = text_member(agent, "revision");
  if (auto personality = agent.find("personality"); personality != agent.end()) record.personality = *personality;
  for (const Json* holder : {&agent, static_cast<const Json*>(&record.personality)}) {
    if (const std::string* canvas = json_text_member(*holder, "canvasId")) {
      record.canvas_id = *canvas;
      break;
    }
  }
  return record;
}

bool archived(const Json& agent) { return text_member(agent, "status") == "archived"; }

// An agent the store does not have is no agent; every other failure passes.
std::expected<std::optional<AgentRecord>, ApiError> none_when_missing(const std::expected<Json, ApiError>& agent) {
  if (agent) return record_of(*agent);
  if (agent.error().status == 404) return std::nullopt;
  return std::unexpected(agent.error());
}

PreparedContext chat_context_of(agents::PreparedContext snapshot) {
  PreparedContext context;
  context.id = std::move(snapshot.preparation_id);
  context.instructions = std::move(snapshot.instructions);
  context.agent_revision = std::move(snapshot.agent_revision);
  context.canvas_id = std::move(snapshot.canvas_id);
  context.canvas_revision = std::move(snapshot.canvas_revision);
  context.provider = std::move(snapshot.provider);
  context.model = std::move(snapshot.model);
  context.effort = std::move(snapshot.effort);
  context.memory_blocked = snapshot.memory_unavailable;
  for (auto& source : snapshot.chat_sources) {
    context.sources.push_back(CanvasSource{std::move(source.record_id), std::move(source.title), std::move(source.mode),
                                           std::move(source.kind), std::move(source.revision), std::move(source.text),
                                           std::move(source.reason)});
  }
  context.revisions = Json::object();
  for (auto& [record, revisions] : snapshot.included_revisions) context.revisions[record] = std::move(revisions);
  return context;
}

class StoreChatAgents final : public ChatAgents {
 public:
  explicit StoreChatAgents(std::shared_ptr<AgentsStore> store) : store_(std::move(store)) {}

  std::expected<AgentRecord, ApiError> agent(std::string_view id) override { return record_of(TRY(read(id))); }

  std::expected<std::vector<AgentRecord>, ApiError> agents() override {
    auto held = store_->memory->lock();
    std::vector<AgentRecord> records;
    for (const auto& agent : TRY(load_agents(*store_, held.connection()))) {
      records.push_back(record_of(TRY(agents::agent_json(*store_, held.connection(), agent))));
    }
    return records;
  }

  // The profile's main agent, marked or made when there is none, so that a
  // message always has an agent to answer it or to say why it cannot.
  std::expected<std::optional<AgentRecord>, ApiError> main_agent() override {
    return none_when_missing(agents::ensure_main_agent(*store_));
  }

  // Both agents as their Canvases make them now: the consulting agent's own
  // access card decides, whatever its stored document once said.
  std::expected<void, ApiError> consult_access(std::string_view sender_id, std::string_view recipient_id) override {
    if (sender_id == recipient_id) return std::unexpected(api_error(400, "An agent cannot consult itself."));
    const Json sender = TRY(read(sender_id));
    const Json recipient = TRY(read(recipient_id));
    if (archived(sender) || archived(recipient)) {
      return std::unexpected(api_error(409, "An archived agent takes no part in a consultation."));
    }
    const Json level = access_of(sender).value("agents", Json());
    if (level != "ask" && level != "create") {
      return std::unexpected(api_error(403, "This agent's Canvas does not allow consultations."));
    }
    return {};
  }

  // The agent as it stands: its instructions, provider settings and Memory
  // access. Canvas sources join once the agents store prepares them.
  // Every prepared turn stores its own immutable snapshot of the agent's
  // context, so what the turn was given can be shown and checked later.
  std::expected<PreparedContext, ApiError> prepare_context(std::string_view agent_id, std::string_view) override {
    return chat_context_of(TRY(agents::save_preparation_snapshot(*store_, agent_id)));
  }

  std::expected<void, ApiError> verify_preparation(std::string_view agent_id, const Json& manifest) override {
    auto agent = TRY(read(agent_id));
    if (archived(agent)) return std::unexpected(api_error(403, "This agent is archived and cannot answer."));
    const Json preparation = manifest.is_object() ? manifest.value("preparation", Json()) : Json();
    const bool read_then = preparation.is_object() && preparation.value("status", Json()) == "read";
    const Json stored_revision = manifest.is_object() ? manifest.value("agentRevision", Json()) : Json();
    if (!read_then || stored_revision != agent.value("revision", Json())) {
      return std::unexpected(api_error(409,
                                       "The agent's preparation has changed or was unavailable. Send a new message to "
                                       "use its current Canvas; this turn's history is preserved."));
    }
    TRY(verify_projected_notes(*store_->memory, manifest, agent));
    return verify_prepared_context(*store_->memory, manifest, agent);
  }

  std::expected<std::string, ApiError> memory_access(std::string_view agent_id) override {
    return memory_access_of(TRY(read(agent_id)));
  }

  std::expected<std::optional<std::string>, ApiError> main_agent_id() override {
    auto held = store_->memory->lock();
    for (const auto& agent : TRY(load_agents(*store_, held.connection()))) {
      if (agent.is_object() && agent.value("main", Json(false)) == true && !archived(agent)) {
        return optional_text(agent, "id");
      }
    }
    return std::nullopt;
  }

  std::expected<std::optional<AgentRecord>, ApiError> builder_agent() override {
    return none_when_missing(store_->memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
      return agents::agent_json(*store_, c, TRY(agents::ensure_builder_agent(*store_, c)));
    }));
  }

  std::expected<void, ApiError> check_work_access(std::string_view agent_id,
                                                  const std::optional<std::string>& project_id) override {
    const Json agent = TRY(read(agent_id));
    if (archived(agent) || access_of(agent).value("projects", Json()) != "run") {
      return std::unexpected(api_error(403, "This agent's Canvas does not allow project work."));
    }
    if (!project_id) return {};
    const Json repositories = access_of(agent).value("repositories", Json("all"));
    if (repositories == "all") return {};
    if (repositories.is_array() && std::find(repositories.begin(), repositories.end(), Json(*project_id)) !=
                                       repositories.end()) {
      return {};
    }
    return std::unexpected(api_error(403, "This project is outside the agent's selected access."));
  }

  // Gives the agent's Canvas project work through its access card, keeping
  // every other level the card sets. The card is written at the revision
  // the Canvas was read at, so a Canvas changed in between refuses it and
  // nothing is written.
  std::expected<void, ApiError> allow_project_work(std::string_view agent_id) override {
    const Json agent = TRY(read(agent_id));
    if (archived(agent)) return std::unexpected(api_error(409, "This agent is archived."));
    if (access_of(agent).value("projects", Json()) == "run") return {};
    const std::optional<std::string> canvas_id = record_of(agent).canvas_id;
    if (!canvas_id) return std::unexpected(api_error(409, "This agent has no personality Canvas."));
    const Json canvas = TRY(agents::read_canvas(*store_, *canvas_id));
    Json access = Json::object();
    for (const Json& card : canvas.value("cards", Json::array())) {
      if (card.is_object() && card.value("setting", Json()) == "access" && card.value("value", Json()).is_object()) {
        access = card["value"];
        break;
      }
    }
    access["projects"] = "run";
    const std::string* revision = json_text_member(canvas, "revision");
    TRY(agents::add_canvas_card(*store_, *canvas_id, Json{{"setting", "access"}, {"value", access}},
                                revision ? std::optional(*revision) : std::nullopt));
    return {};
  }

  std::expected<void, ApiError> record_activity(std::string_view agent_id, const Json& entry) override {
    TRY(check_activity_reference(entry));
    return store_->memory->write([&](DbConnection& connection) -> std::expected<void, ApiError> {
      TRY(load_agent(*store_, connection, agent_id));
      TRY(record_agent_activity(*store_, connection, agent_id, entry));
      return {};
    });
  }

 private:
  // The agent as the agents store shows it: its personality is the one its
  // Canvas sets, with every access area the Canvas leaves out at its default
  // level, so an agent with default access reads Memory as it should.
  std::expected<Json, ApiError> read(std::string_view agent_id) {
    auto held = store_->memory->lock();
    return agents::agent_json(*store_, held.connection(), TRY(load_agent(*store_, held.connection(), agent_id)));
  }

  // The access object of the agent's settings; empty when it has none.
  static Json access_of(const Json& agent) {
    const Json* level = &agent;
    for (const char* key : {"personality", "access"}) {
      if (!level->is_object() || !level->contains(key)) return Json::object();
      level = &(*level)[key];
    }
    return level->is_object() ? *level : Json::object();
  }

  static std::string memory_access_of(const Json& agent) {
    const Json* level = &agent;
    for (const char* key : {"personality", "access", "memory"}) {
      if (!level->is_object() || !level->contains(key)) return "none";
      level = &(*level)[key];
    }
    if (*level == "write") return "write";
    if (*level == "read") return "read";
    return "none";
  }

  static std::optional<std::string> optional_text(const Json& agent, std::string_view key) {
    auto found = agent.find(key);
    if (found == agent.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }

  std::shared_ptr<AgentsStore> store_;
};

}  // namespace

std::shared_ptr<ChatAgents> chat_agents_over(std::shared_ptr<AgentsStore> store) {
  return std::make_shared<StoreChatAgents>(std::move(store));
}

}  // namespace elvast::chat
