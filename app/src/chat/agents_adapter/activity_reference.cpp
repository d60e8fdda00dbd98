/*
 * Checks an activity entry in steps, from its shape to its single values: known keys, then kind
 * and size, then UUIDs, then the job id. The first step that fails decides the text of the 400.
 * The values of `status` and `actor` are bounded by the total size alone.
 */
#include "chat/agents_adapter/activity_reference.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "agents/store/agent_activity.h"
#include "core/uuid.h"

namespace elvast::chat {
namespace {

// Serves both known_key and the value check, so a key added here is accepted and must hold a UUID.
constexpr std::array<std::string_view, 7> kUuidKeys = {"conversationId", "turnId",   "contextId", "consultationId",
                                                        "otherAgentId",   "recordId", "revision"};

constexpr std::array<std::string_view, 10> kKinds = {
    "job.created",      "turn.failed",          "turn.supplied",        "turn.prepared",       "turn.completed",
    "document.changed", "conversation.created", "consultation.created", "consultation.failed", "consultation.completed"};

constexpr std::size_t kMostBytes = 4096;

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool known_key(std::string_view key) {
  return key == "kind" || key == "status" || key == "actor" || key == "jobId" || among(kUuidKeys, key);
}

ApiError refused(std::string_view message) { return api_error(400, std::string(message)); }

}  // namespace

std::expected<void, ApiError> check_activity_reference(const Json& entry) {
  // An empty object passes, since all_of holds for no items; it is refused next for having no
  // kind.
  const bool only_known = entry.is_object() && std::all_of(entry.items().begin(), entry.items().end(),
                                                           [](const auto& item) { return known_key(item.key()); });
  if (!only_known) return std::unexpected(refused("Record an operation reference only."));
  const auto kind = entry.find("kind");
  // The `replace` handler keeps dump from throwing on invalid UTF-8. Exactly 4096 bytes still
  // pass.
  if (kind == entry.end() || !kind->is_string() || !among(kKinds, kind->get_ref<const std::string&>()) ||
      entry.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMostBytes) {
    return std::unexpected(refused("Use a bounded recorded operation reference."));
  }
  for (std::string_view key : kUuidKeys) {
    const auto value = entry.find(key);
    // An absent key is fine, but a key present with null is refused.
    if (value != entry.end() && !(value->is_string() && is_uuid_text(value->get_ref<const std::string&>()))) {
      return std::unexpected(refused("Operation references use UUIDs."));
    }
  }
  if (const auto job = entry.find("jobId");
      job != entry.end() && !(job->is_string() && agents::is_delivery_job_id(job->get_ref<const std::string&>()))) {
    return std::unexpected(refused("Use the canonical delivery job ID."));
  }
  return {};
}

}  // namespace elvast::chat
