#pragma once
// The preparation snapshot chat takes when it prepares an agent's turn: the
// agent's context preparation stored whole and for good in
// local_agent_contexts (its triggers refuse updates and deletes), noted as
// "context.prepared" activity, and handed to chat as a PreparedContext.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agents/context/context_sources.h"
#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

inline constexpr std::int64_t kMaxSnapshots = 10000;

struct PreparedContext {
  std::string instructions;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> preparation_id;
  std::optional<std::string> agent_revision;
  std::optional<std::string> canvas_id;
  std::optional<std::string> canvas_revision;
  std::vector<SnapshotSource> chat_sources;
  std::map<std::string, Json> included_revisions;
  bool memory_unavailable = true;
};

// Prepares, stores and records the snapshot in one transaction of its own.
// 409 "This agent is archived.", 507 at 10,000 snapshots or a full history
// allowance, and the preparation's own failures.
std::expected<PreparedContext, ApiError> save_preparation_snapshot(const AgentsStore& store,
                                                                   std::string_view agent_id);

// The PreparedContext of a stored preparation document.
PreparedContext prepared_context_of(const Json& preparation);

}  // namespace elvast::agents
