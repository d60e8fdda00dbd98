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

class ChatAgents {
 public:
  virtual ~ChatAgents() = default;
  // 404 "Agent not found in this local profile." for an unknown id.
  virtual std::expected<AgentRecord, ApiError> agent(std::string_view id) = 0;
  virtual std::expected<std::vector<AgentRecord>, ApiError> agents() = 0;
  // None when the agents store has no main agent to give.
  virtual std::expected<std::optional<AgentRecord>, ApiError> main_agent() = 0;
  // Nothing when the sender may consult the recipient, else the refusal.
  virtual std::expected<void, ApiError> consult_access(std::string_view sender_id, std::string_view recipient_id) = 0;
  // One activity entry of the agent; chat ignores how it went.
  virtual void record_activity(std::string_view agent_id, const Json& entry) = 0;
};

}  // namespace elvast::chat
