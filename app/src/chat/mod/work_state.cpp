/*
 * Gathers a conversation's standing by walking its job links and asking delivery about each job,
 * then settling on one project. Later links override earlier ones for the report and the project,
 * and a readable project chosen in the conversation's settings overrides both. Releases come from
 * the conversation's own jobs first, with the project's full list as the fallback. The stage
 * report is built from its arguments alone, so the clock and the runner check stay with the
 * caller.
 */
#include "chat/mod/work_state.h"

#include <fmt/format.h>

#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"

namespace elvast::chat {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;

bool is_going(std::string_view state) { return state == "queued" || state == "running" || state == "waiting-input"; }

bool project_readable(ChatService& service, std::string_view project_id) {
  return service.delivery->read_project_detail(project_id).has_value();
}

// None when the release cannot be read or has no text name; the caller then leaves the release
// out.
std::optional<std::string> release_name(ChatService& service, std::string_view project_id, std::string_view release_id) {
  auto release = service.delivery->read_release_json(project_id, release_id);
  if (!release) return std::nullopt;
  return json_text_copy(*release, "name");
}

// A failed or malformed listing gives an empty list, not an error, and an entry without both id
// and name is skipped. Delivery's order is kept.
std::vector<std::pair<std::string, std::string>> listed_releases(ChatService& service, std::string_view project_id) {
  std::vector<std::pair<std::string, std::string>> releases;
  auto listed = service.delivery->list_releases(project_id);
  if (!listed) return releases;
  const Json& entries = json_member(*listed, "releases");
  if (!entries.is_array()) return releases;
  for (const auto& entry : entries) {
    auto id = json_text_copy(entry, "id");
    auto name = json_text_copy(entry, "name");
    if (id && name) releases.emplace_back(*id, *name);
  }
  return releases;
}

}  // namespace

// Adds one clause for each fact that is present, so a job without activity still gets a name and a
// state. A step whose time does not parse is reported without an age.
std::string stage_report(const DeliveryJob& job, bool runner_alive, std::int64_t now_ms) {
  std::string report = "\u201c" + job.name.value_or("the work") + "\u201d: state " + job.state;
  const Json& activity = job.activity;
  if (const auto stage = json_text_copy(activity, "stage")) report += ", stage " + *stage;
  if (const auto step = json_text_copy(activity, "lastStep")) {
    report += ", last step \u201c" + *step + "\u201d";
    const auto at = json_text_copy(activity, "lastStepAt");
    if (const auto when = at ? parse_utc_timestamp(*at) : std::nullopt) {
      // A step stamped in the future (another computer's clock) is recent.
      const std::int64_t age = now_ms - *when;
      // Whole minutes, rounded down: 179,999 ms gives "2 min ago" and 59,999 ms "under a minute
      // ago".
      report += age >= kMinuteMs ? fmt::format(" {} min ago", age / kMinuteMs) : std::string(" under a minute ago");
    }
  }
  if (job.state == "waiting-input") {
    // Without a pending list the job still waits for something, so one request is assumed.
    const std::size_t waiting = job.pending.is_array() ? job.pending.size() : 1;
    report += fmt::format(", waiting for the person to answer {} request{}", waiting, waiting == 1 ? "" : "s");
  } else if (!runner_alive) {
    // Not said of a waiting job, which is held up by the person whether the runner goes or not.
    report += ", but Elvast's runner is not going, so nothing is actually running";
  }
  const Json& attempt = json_member(json_member(activity, "attempt"), "number");
  // A first attempt is not worth a mention, and a number stored as 2.0 is not an integer and is
  // ignored.
  if (attempt.is_number_integer() && attempt.get<std::int64_t>() >= 2) {
    report += fmt::format(", attempt {}", attempt.get<std::int64_t>());
  }
  return report;
}

std::expected<ConversationWorkState, ApiError> conversation_work_state(ChatService& service, DbConnection& connection,
                                                                       std::string_view conversation_id) {
  ConversationWorkState state;
  // Returns before the conversation is looked up, so an unknown id gives no error here.
  if (!service.delivery) return state;
  for (const auto& link : TRY(list_conversation_jobs(connection, service.account_id, conversation_id))) {
    auto job = service.delivery->get_project_job(link.project_id, link.job_id);
    if (!job) continue;
    if (is_going(job->state)) {
      state.active = true;
      // With several going jobs the last link's report stays, while active remains true once set.
      state.report = stage_report(*job, service.delivery->runner_alive().alive, system_now_ms());
    }
    if (project_readable(service, link.project_id)) state.project_id = link.project_id;
    if (job->state == "released" && job->release_id) {
      if (auto name = release_name(service, link.project_id, *job->release_id)) {
        state.project_id = link.project_id;
        state.releases.emplace_back(*job->release_id, *name);
      }
    }
  }
  auto conversation = TRY(find_conversation(connection, service.account_id, conversation_id));
  auto chosen = json_text_copy(conversation.settings, "projectId");
  // Releases collected from jobs belong to another project at this point, so they are cleared and
  // the chosen project's list is read below. If the chosen project is the one already found, the
  // jobs' releases stay.
  if (chosen && !chosen->empty() && chosen != state.project_id && project_readable(service, *chosen)) {
    state.project_id = *chosen;
    state.releases.clear();
  }
  if (!state.project_id) return state;
  if (state.releases.empty()) state.releases = listed_releases(service, *state.project_id);
  if (auto detail = service.delivery->read_project_detail(*state.project_id)) {
    // The name may sit under a "project" member or at the top level of the detail; both shapes are
    // accepted.
    state.project_name = json_text_copy(json_member(*detail, "project").is_object() ? (*detail)["project"] : *detail,
                                     "name");
  }
  return state;
}

}  // namespace elvast::chat
