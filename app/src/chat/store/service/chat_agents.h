#pragma once
// What chat needs of the agents store. Its operations take the Memory
// store's lock themselves, and that lock does not re-enter: chat calls them
// only while it does not hold the lock.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// An agent's summary as chat uses it.
struct AgentRecord {
  std::string id{};
  std::string name = "Agent";
  std::string revision{};
  std::optional<std::string> canvas_id{};
  Json personality{};  // from the agent's document
};

// One source placed on the agent's Canvas, as its preparation saw it.
struct CanvasSource {
  std::string record_id{};
  std::string title{};
  std::string mode{};    // the placement mode, copied as it is
  std::string status{};  // "supplied", "available", "omitted" or "unavailable"
  std::optional<std::string> revision{};
  std::optional<std::string> text{};  // for a supplied source, possibly empty
  std::optional<std::string> reason{};
};

// An immutable snapshot of what the agent brings to a turn, saved by the
// agents store when the turn is prepared.
struct PreparedContext {
  std::optional<std::string> id{};
  std::string instructions{};
  std::optional<std::string> agent_revision{};
  std::optional<std::string> canvas_id{};
  std::optional<std::string> canvas_revision{};
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  bool memory_blocked = false;  // the Canvas grants Memory neither "read" nor "write"
  std::vector<CanvasSource> sources{};
  Json revisions = Json::object();  // record id -> prepared revisions of each supplied source
};

class ChatAgents {
 public:
  virtual ~ChatAgents() = default;
  // 404 "Agent not found in this local profile." for an unknown id.
  virtual std::expected<AgentRecord, ApiError> agent(std::string_view id) = 0;
  virtual std::expected<std::vector<AgentRecord>, ApiError> agents() = 0;
  // The profile's main agent, marked or made when there is none; none only
  // when the agents store answers that it has no such agent.
  virtual std::expected<std::optional<AgentRecord>, ApiError> main_agent() = 0;
  // Nothing when the sender may consult the recipient, else the refusal.
  virtual std::expected<void, ApiError> consult_access(std::string_view sender_id, std::string_view recipient_id) = 0;
  // Appends one operation reference to the agent's activity history; 400
  // for an entry that is not a bounded reference of a known kind. Chat goes
  // on whatever the outcome: activity is a record, not a condition.
  virtual std::expected<void, ApiError> record_activity(std::string_view agent_id, const Json& entry) = 0;
  // Saves a preparation snapshot of the agent for a turn of that purpose.
  virtual std::expected<PreparedContext, ApiError> prepare_context(std::string_view agent_id,
                                                                   std::string_view purpose) = 0;
  // Nothing when the turn's manifest still matches the agent, its Canvas and
  // the notes it was prepared with; else why the turn must not run.
  virtual std::expected<void, ApiError> verify_preparation(std::string_view agent_id, const Json& manifest) = 0;
  // "write", "read" or "none".
  virtual std::expected<std::string, ApiError> memory_access(std::string_view agent_id) = 0;
  // The main agent's id without creating one.
  virtual std::expected<std::optional<std::string>, ApiError> main_agent_id() = 0;
  // The profile's builder agent, made when there is none.
  virtual std::expected<std::optional<AgentRecord>, ApiError> builder_agent() = 0;
  // Nothing when the agent's Canvas lets it run project work (in the project,
  // when one is given); else 403 with the reason.
  virtual std::expected<void, ApiError> check_work_access(std::string_view agent_id,
                                                          const std::optional<std::string>& project_id) = 0;
  // Sets the agent's Canvas access so that it may run project work.
  virtual std::expected<void, ApiError> allow_project_work(std::string_view agent_id) = 0;
};

}  // namespace elvast::chat
