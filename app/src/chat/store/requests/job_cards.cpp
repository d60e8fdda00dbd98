/*
 * Joins the chat's links to delivery jobs with the live state held by the delivery service. One
 * path builds the cards shown in a conversation, adding whatever the service can supply to the
 * stored link. The other looks over a conversation's jobs, restarts requested ones that were never
 * announced, and posts one message for each end it has not yet recorded. The end time stored on
 * the link is what keeps an outcome from being posted twice.
 */
#include "chat/store/requests/job_cards.h"

#include <fmt/format.h>

#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::chat {

using memory::from_database;

// No delivery service, a failed read and a name that is not text all give the same empty result;
// callers choose their own fallback.
std::optional<std::string> release_name(ChatService& service, std::string_view project_id,
                                        std::string_view release_id) {
  if (!service.delivery) return std::nullopt;
  auto release = service.delivery->read_release_json(project_id, release_id);
  if (!release) return std::nullopt;
  const Json& name = json_member(*release, "name");
  if (!name.is_string()) return std::nullopt;
  return name.get<std::string>();
}

// Keeps an entry for each base even when its name cannot be read, so the result has the same
// length and order as the ids.
Json base_releases_json(ChatService& service, std::string_view project_id, const std::vector<std::string>& bases) {
  Json shown = Json::array();
  for (const auto& id : bases) {
    auto name = release_name(service, project_id, id);
    shown.push_back({{"id", id}, {"name", name ? Json(*name) : Json(nullptr)}});
  }
  return shown;
}

namespace {

// Permission decisions counted by who made them.
std::optional<Json> decisions(ChatDelivery& delivery, std::string_view job_id) {
  // Asks for events from the start with a limit of 1000, so the counts cover only what that one
  // call returns.
  auto events = delivery.job_events_after(job_id, 0, 1000);
  if (!events) return std::nullopt;
  Json counts = Json::object();
  for (const auto& event : *events) {
    if (json_member(event, "kind") != "permission-decision") continue;
    const Json& by = json_member(json_member(event, "data"), "by");
    // Decisions without a textual decider are grouped under "other" so that they still count.
    std::string decider = by.is_string() ? by.get<std::string>() : "other";
    counts[decider] = counts.value(decider, 0) + 1;
  }
  return counts;
}

// Fills the card step by step and tolerates failures: without the job nothing is added, without a
// release the keys set so far remain. A project that cannot be read gives a null name, whereas
// uncountable decisions leave their key out.
void add_delivery_keys(ChatService& service, Json& card, const ChatJob& link) {
  auto job = service.delivery->get_project_job(link.project_id, link.job_id);
  if (!job) return;
  card["job"] = service.delivery->job_json(*job, 0);
  if (auto counted = decisions(*service.delivery, job->id)) card["decisions"] = std::move(*counted);
  auto detail = service.delivery->read_project_detail(link.project_id);
  card["projectName"] = detail ? json_member(*detail, "name") : Json(nullptr);
  card["bases"] = base_releases_json(service, link.project_id, job->bases);
  if (!job->release_id) return;
  auto release = service.delivery->read_release_json(link.project_id, *job->release_id);
  if (!release) return;
  card["release"] = {{"id", json_member(*release, "id")},
                     {"name", json_member(*release, "name")},
                     {"createdAt", json_member(*release, "createdAt")},
                     {"parentReleaseIds", json_member(*release, "parentReleaseIds")},
                     {"projectId", link.project_id}};
}

}  // namespace

// Only a failure to list the links fails the request. A turn that cannot be found merely leaves
// its keys off the card, so one damaged link does not hide the other jobs.
std::expected<Json, ApiError> conversation_job_json(ChatService& service, DbConnection& connection,
                                                    std::string_view conversation_id, const AgentNames& names) {
  Json cards = Json::array();
  for (const auto& link : TRY(list_conversation_jobs(connection, service.account_id, conversation_id))) {
    Json card = chat_job_json(link);
    if (link.agent_id) card["agentName"] = agent_name(names, *link.agent_id);
    if (auto turn = find_turn(connection, service.account_id, link.turn_id); turn && turn->manifest.is_object()) {
      for (auto key : {"delegation", "model"}) {
        const Json& value = json_member(turn->manifest, key);
        // Copied only when they are objects, so a card never carries a null or a bare text under
        // these keys.
        if (value.is_object()) card[key] = value;
      }
    }
    if (service.delivery) add_delivery_keys(service, card, link);
    cards.push_back(std::move(card));
  }
  return cards;
}

// Returns the sentence for the message together with the reference stored beside it. Any state but
// "released" is described by its state and message: state "failed" with message "No disk space"
// reads "The work ended (failed): No disk space".
JobOutcome compose_job_outcome(ChatService& service, std::string_view project_id, const DeliveryJob& job) {
  if (job.state != "released") {
    return {fmt::format("The work ended ({}): {}", job.state, job.message),
            {{"type", "delivery-job"},
             {"jobId", job.id},
             {"projectId", job.project_id},
             {"state", job.state},
             {"kind", job.kind},
             {"name", job.name ? Json(*job.name) : Json(nullptr)},
             {"blocker", job.blocker.value_or(nullptr)}}};
  }
  // Falls back from the release's own name to the job's name and then to a plain word, so the
  // sentence always has something to show.
  std::string name = release_name(service, project_id, job.release_id.value_or("")).value_or(job.name.value_or("Release"));
  std::vector<std::string> base_names;
  for (const auto& base : job.bases) {
    // Bases without a readable name are left out of the sentence only; the reference still lists
    // the ids of all of them.
    if (auto base_name = release_name(service, project_id, base)) base_names.push_back(std::move(*base_name));
  }
  // The separator closes one quotation and opens the next: bases v1 and v2 of release v3 give “v3”
  // is ready: a variation of “v1”, “v2”.
  std::string sentence =
      base_names.empty()
          ? fmt::format("Release “{}” is ready. Open it from here any time.", name)
          : fmt::format("Release “{}” is ready: a variation of “{}”. Both stay available here.", name,
                        fmt::join(base_names, "”, “"));
  return {std::move(sentence),
          {{"type", "delivery-job"},
           {"jobId", job.id},
           {"projectId", job.project_id},
           {"state", job.state},
           {"kind", job.kind},
           {"name", name},
           {"releaseId", job.release_id.value_or("")},
           {"baseReleaseIds", job.bases}}};
}

namespace {

// A requested job whose start announcement is missing while its turn is
// still recorded is started again; a failed start fails the turn.
std::expected<void, ApiError> retry_job_start(ChatService& service, const ChatJob& link) {
  // Without the id of an announcement there is nothing to tell a missed start from a completed
  // one, so the link is left alone.
  if (!link.start_message_id) return {};
  // An existing announcement yields no turn, which the check below treats as nothing to do.
  auto turn = TRY(service.memory().read([&](DbConnection& c) -> std::expected<std::optional<ChatTurn>, ApiError> {
    if (TRY(find_message(c, *link.start_message_id))) return std::nullopt;
    return std::optional(TRY(find_turn(c, service.account_id, link.turn_id)));
  }));
  // Without the turn machinery (or while a neighbour is not available) the
  // turn stays recorded and the next view tries again; only a refusal of
  // the job itself ends the turn for good.
  if (!turn || turn->state != "recorded" || !service.turn_work) return {};
  auto started = service.turn_work->start_requested_job(service, link);
  if (!started && started.error().status != 503) {
    // The refusal's message is recorded on the turn, and its state moves off "recorded", so later
    // looks do not try this job again.
    TRY(finish_turn(service.store, turn->id, "failed", started.error().message, std::nullopt, std::nullopt));
  }
  return {};
}

// The outcome is composed before the transaction because it may ask the delivery service for
// several release names. Inside it the link is read afresh, since the caller's copy may be out of
// date by then.
std::expected<void, ApiError> post_outcome(ChatService& service, std::string_view conversation_id,
                                           const ChatJob& link, const DeliveryJob& job) {
  JobOutcome outcome = compose_job_outcome(service, link.project_id, job);
  return service.memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    auto current = TRY(find_conversation_job(c, service.account_id, conversation_id, link.job_id));
    if (current.end_at == job.ended_at) return {};  // another caller posted this end meanwhile
    auto participant = TRY(insert_participant(c, conversation_id, "agent", link.agent_id.value_or("")));
    const std::string message_id = new_uuid_string();
    TRY(insert_message(c, service.account_id,
                       NewMessage{std::string(conversation_id), participant, message_id, outcome.sentence,
                                  Json::array({outcome.reference}), std::nullopt, link.turn_id}));
    // Written in the same transaction as the message: if either fails, neither stays, and a later
    // look can post the outcome without duplicating it.
    TRY(from_database(c.execute("UPDATE chat_jobs SET end_message_id=?1, end_at=?2 WHERE job_id=?3 AND account_id=?4",
                                message_id, job.ended_at, link.job_id, service.account_id)));
    return {};
  });
}

}  // namespace

// Works from a snapshot of the links and does nothing without the delivery service. An error from
// a restart or a post ends the loop, leaving the remaining links for a later call.
std::expected<void, ApiError> post_job_outcome(ChatService& service, std::string_view conversation_id) {
  if (!service.delivery) return {};
  auto links = TRY(service.memory().read(
      [&](DbConnection& c) { return list_conversation_jobs(c, service.account_id, conversation_id); }));
  for (const auto& link : links) {
    // Comes before the job is looked up, so a job started here is already visible to the lookup
    // below.
    TRY(retry_job_start(service, link));
    auto job = service.delivery->get_project_job(link.project_id, link.job_id);
    if (!job || !job->ended_at) continue;
    // An end time alone does not prove the work is over: a job in one of these states is passed
    // over even if it carries one.
    if (job->state == "queued" || job->state == "running" || job->state == "waiting-input") continue;
    // Compares times instead of testing for presence, so a job that ended at T1, ran again and
    // ended at T2 gets a second message.
    if (link.end_at != job->ended_at) TRY(post_outcome(service, conversation_id, link, *job));
    // Runs for each finished job, including those whose end was posted earlier, so a failed
    // attempt is repeated.
    ignore_failure(service.delivery->job_context_json(link.project_id, link.job_id),
                   "the card shows the job as stored; its context follows at the next look");
  }
  return {};
}

}  // namespace elvast::chat
