#include "chat/store/service/conversation_activity.h"

#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_json.h"
#include "chat/store/tables/chat_turn.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {
namespace {

int active_rank(const Json& state) {
  if (state == "thinking") return 1;
  if (state == "working") return 2;
  if (state == "waiting") return 3;
  return 0;
}

// A new entry replaces the held one only when its time reads and the held
// one's does not, or is earlier.
bool newer(const Json& held, const Json& offered) {
  auto offered_at = parse_utc_timestamp(offered["at"].get_ref<const std::string&>());
  if (!offered_at) return false;
  const Json& at = held["at"];
  if (!at.is_string()) return true;
  auto held_at = parse_utc_timestamp(at.get_ref<const std::string&>());
  return !held_at || *held_at < *offered_at;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

void activity_json(ActivitySlots& slots, std::string_view state, std::string_view detail, std::string_view at,
                   const std::optional<std::string>& turn_id, const std::optional<std::string>& job_id) {
  Json entry = {{"state", state}, {"detail", detail}, {"at", at}, {"turnId", optional_json(turn_id)},
                {"jobId", optional_json(job_id)}};
  const int rank = active_rank(entry["state"]);
  auto& slot = rank > 0 ? slots.active : slots.latest;
  if (!slot) {
    slot = std::move(entry);
    return;
  }
  if (rank > 0) {
    const int held = active_rank(slot->at("state"));
    if (rank > held) slot = std::move(entry);
    if (rank != held) return;
  }
  if (newer(*slot, entry)) slot = std::move(entry);
}

Json chosen_activity(const ActivitySlots& slots) {
  if (slots.active) return *slots.active;
  if (slots.latest) return *slots.latest;
  return {{"state", "idle"}, {"detail", ""}, {"at", nullptr}, {"turnId", nullptr}, {"jobId", nullptr}};
}

std::expected<Json, ApiError> conversation_activity(ChatService& service, DbConnection& connection,
                                                    std::string_view conversation_id) {
  ActivitySlots slots;
  auto turns = TRY(memory::from_database(query_rows(
      connection,
      "SELECT * FROM chat_turns WHERE account_id=?1 AND conversation_id=?2 AND (state IN ('queued','running') OR "
      "instr(manifest, 'awaiting-permission') > 0) ORDER BY created_at, rowid",
      chat_turn_from_row, service.account_id, conversation_id)));
  for (const auto& turn : turns) {
    const Json& status = member_or_null(member_or_null(turn.manifest, "work"), "status");
    if (status == "awaiting-permission") {
      activity_json(slots, "waiting", "The agent's proposed work awaits your permission.", turn.updated_at, turn.id,
                    std::nullopt);
    } else if (is_active_turn_state(turn.state)) {
      activity_json(slots, "thinking", turn.message, turn.updated_at, turn.id, std::nullopt);
    }
  }
  if (!service.delivery) return chosen_activity(slots);
  for (const auto& link : TRY(list_conversation_jobs(connection, service.account_id, conversation_id))) {
    auto job = service.delivery->get_project_job(link.project_id, link.job_id);
    if (!job) continue;
    if (job->state == "waiting-input") {
      activity_json(slots, "waiting", job->message, job->updated_at, link.turn_id, job->id);
    } else if (job->state == "running" || job->state == "queued") {
      activity_json(slots, "working", job->message, job->updated_at, link.turn_id, job->id);
    } else {
      activity_json(slots, job->state, job->message, job->ended_at.value_or(job->updated_at), link.turn_id, job->id);
    }
  }
  return chosen_activity(slots);
}

}  // namespace elvast::chat
