/*
 * Supplies the built-in agents and answers which agent is the main one. The finders work on a list
 * that is already loaded, the ensure functions create what is missing, and main_agent_id only
 * reads. ensure_builder_agent joins a transaction that the caller holds, whereas
 * ensure_main_agent, main_agent_id and list_agents open their own through the store. Built-in
 * agents are recognised by their starter marker and not by name, so the person can rename them.
 */
#include "agents/documents/builtin_agents.h"

#include "agents/documents/agent_documents.h"
#include "agents/store/stored_document.h"
#include "core/json_member.h"
#include "core/try.h"

namespace elvast::agents {

namespace {

// This text is used when an assistant is created; one that exists keeps its stored instructions
// when this changes. It repeats the name set in builtin_agent_request and refers to Builder by
// name, so the three must change together.
constexpr std::string_view kAssistantInstructions =
    "You are Tibrel, the person's assistant in Elvast: their main conversation, the coordinator of their agents and "
    "the curator of their Memory. You talk with them plainly, help them think, and keep their Memory organized: when "
    "they ask you to create a project or to save, organize or link notes, decisions and documents, you do it with "
    "the Memory tools this conversation offers and name what you made. You keep the person's own words as they "
    "wrote them. When they explicitly ask to create or change an application, you hand the work to Builder (Elvast "
    "does this when you end your reply with the work block this conversation offers), tell them what will be built, "
    "follow the job, and report the outcome. Routine decisions inside the person's grant are made for them; "
    "anything new is asked. You never claim work is going or done when the record says otherwise. Keep replies "
    "short.";

constexpr std::string_view kBuilderInstructions =
    "You are Builder, the agent that makes and changes applications on this computer. When the Assistant hands you "
    "a request, build exactly what the person asked for: a small, complete web application that runs inside Elvast, "
    "with checks that prove each requested behaviour. Make routine engineering choices yourself; do not ask whether "
    "to proceed. Keep what exists working when you change it. When you finish, say in a few plain lines what the "
    "application does and which checks prove it.";

bool is_main(const Json& agent) { return json_member(agent, "main") == true; }

}  // namespace

bool is_archived(const Json& agent) { return json_member(agent, "status") == "archived"; }

// Any kind but "builder" gives the assistant. The access levels differ with the work: the
// assistant may write Memory but only read projects, while the Builder may run projects but only
// read Memory.
Json builtin_agent_request(std::string_view kind) {
  if (kind == "builder") {
    return {{"name", "Builder"},
            {"instructions", kBuilderInstructions},
            {"personality",
             {{"access",
               {{"memory", "read"}, {"canvas", "read"}, {"projects", "run"}, {"agents", "none"}, {"repositories", "all"}}}}},
            {"responsibilities", {{{"kind", "application"}, {"id", "corvana"}, {"name", "Corvana"}}}}};
  }
  return {{"name", "Tibrel"},
          {"instructions", kAssistantInstructions},
          {"personality",
           {{"access",
             {{"memory", "write"}, {"canvas", "read"}, {"projects", "read"}, {"agents", "ask"}, {"repositories", "all"}}}}}};
}

// Archived Builders are passed over, so ensure_builder_agent makes a new one after the old one was
// archived. The result is a copy; changing it does not change the list.
std::optional<Json> find_builder_agent(const std::vector<Json>& agents) {
  for (const Json& agent : agents) {
    if (json_member(agent, "starter") == "builder" && !is_archived(agent)) return agent;
  }
  return std::nullopt;
}

// Unlike find_builder_agent, this accepts archived agents. ensure_manager_agents relies on that: a
// manager the person archived counts as present and is not made again.
std::optional<Json> find_starter_agent(const std::vector<Json>& agents, std::string_view starter) {
  for (const Json& agent : agents) {
    const Json& marker = json_member(agent, "starter");
    if (marker.is_string() && marker.get_ref<const std::string&>() == starter) return agent;
  }
  return std::nullopt;
}

std::expected<Json, ApiError> ensure_builder_agent(const AgentsStore& store, DbConnection& connection) {
  if (auto builder = find_builder_agent(TRY(load_agents(store, connection)))) return *builder;
  // The starter given here must be the value find_builder_agent looks for, or each call would
  // create another Builder.
  return create_agent(store, connection, builtin_agent_request("builder"), "builder");
}

std::expected<Json, ApiError> ensure_main_agent(const AgentsStore& store) {
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    // The list is loaded inside the write transaction, so the decision and the creation that may
    // follow rest on the same state.
    const std::vector<Json> agents = TRY(load_agents(store, c));
    for (const Json& agent : agents) {
      // A marked agent is returned as it is, without a write and without a look at its status.
      // archive_agent clears the mark, so an archived agent normally does not get this far.
      if (is_main(agent)) return agent_json(store, c, agent);
    }
    // Reached when no agent is marked. The first active agent is promoted, and no built-in agent
    // is added then. Creation happens only when none is active, which covers an empty profile as
    // well as one with archived agents only.
    auto active = std::find_if(agents.begin(), agents.end(), [](const Json& agent) { return !is_archived(agent); });
    Json chosen;
    if (active != agents.end()) {
      chosen = *active;
    } else {
      chosen = TRY(create_agent(store, c, builtin_agent_request("assistant"), "assistant"));
      TRY(ensure_builder_agent(store, c));
    }
    chosen["main"] = true;
    touch_agent_record(chosen);
    TRY(save_agent(store, c, chosen));
    return agent_json(store, c, chosen);
  });
}

// Stricter than ensure_main_agent, as a marked agent must also be active. An empty optional means
// that there is no such agent, while a failed read comes back as an error.
std::expected<std::optional<std::string>, ApiError> main_agent_id(const AgentsStore& store) {
  const std::vector<Json> agents = TRY(store.memory->read([&](DbConnection& c) { return load_agents(store, c); }));
  for (const Json& agent : agents) {
    if (is_main(agent) && !is_archived(agent)) return text_member(agent, "id");
  }
  return std::nullopt;
}

std::expected<Json, ApiError> list_agents(const AgentsStore& store) {
  // The emptiness test, the creation and the listing are separate store calls, because
  // ensure_main_agent opens a write transaction of its own. The list is therefore loaded again
  // below and includes the agents just made.
  if (TRY(store.memory->read([&](DbConnection& c) { return load_agents(store, c); })).empty()) {
    TRY(ensure_main_agent(store));
  }
  Json views = TRY(store.memory->read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    Json list = Json::array();
    // One view that fails fails the whole list; no partial list is returned.
    for (const Json& agent : TRY(load_agents(store, c))) list.push_back(TRY(agent_json(store, c, agent)));
    return list;
  }));
  return Json{{"agents", std::move(views)},
              {"limit", kAgentLimit},
              {"executionAvailable", false},
              {"local", true},
              {"connectors", {{{"id", "local-claude-code"}, {"name", "Claude Code on this computer"}}}}};
}

}  // namespace elvast::agents
