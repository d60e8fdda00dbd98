/*
 * Connects a conversation's job links, kept in the chat store, with the delivery service that
 * holds the jobs themselves. Requests about a single job first find its link under the account and
 * conversation, then address delivery with the ids from that link. Outcomes are posted into the
 * conversation after the job has been read or acted on, and cards and views get the place of their
 * notes last. The job list works without delivery; the other requests answer 503.
 */
#include "chat/store/requests/conversation_jobs.h"

#include "chat/store/requests/job_cards.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/try.h"
#include "memory/project_notes/note_runs.h"

namespace elvast::chat {
namespace {

constexpr std::string_view kNoDevices = "Devices on this computer is not open.";

// A queued job is going but not at work. The difference matters when no runner is alive: a running
// job has then lost its runner, while a queued one is still waiting to be picked up.
bool is_going(std::string_view state) { return state == "queued" || state == "running" || state == "waiting-input"; }
bool is_at_work(std::string_view state) { return state == "running" || state == "waiting-input"; }

// Proves that the job belongs to this conversation and account before delivery hears of it. The
// link is returned by value, so the store read is over when the caller goes on to slower work.
std::expected<ChatJob, ApiError> find_link(ChatService& service, std::string_view conversation_id,
                                           std::string_view job_id) {
  return service.memory().read(
      [&](DbConnection& c) { return find_conversation_job(c, service.account_id, conversation_id, job_id); });
}

// The service keeps ownership; the pointer is for use within the request and is not null on
// success.
std::expected<ChatDelivery*, ApiError> work_attachment(ChatService& service) {
  if (!service.delivery) return std::unexpected(api_error(503, std::string(kNoDevices)));
  return service.delivery.get();
}

// Where the job's notes are in Memory, as a card or view shows them; none
// for a card without its project or job, or when Memory cannot be read.
std::optional<Json> job_notes_refs(ChatService& service, const Json& project_id, const Json& job_id) {
  // The type check must come first, because get_ref on a value that is not a string is an error.
  if (!project_id.is_string() || !job_id.is_string()) return std::nullopt;
  const auto& project = project_id.get_ref<const std::string&>();
  const auto& job = job_id.get_ref<const std::string&>();
  if (project.empty() || job.empty()) return std::nullopt;
  auto refs = memory::project_notes_refs(service.memory(), project, job);
  if (!refs) return std::nullopt;
  return Json{{"pageId", (*refs)["page"]}, {"noteId", (*refs)["note"]}, {"noteIds", (*refs)["noteIds"]}};
}

}  // namespace

std::expected<Json, ApiError> conversation_jobs(ChatService& service, std::string_view conversation_id) {
  // The three steps that bring things up to date run before the cards are read, so that the list
  // can already show their effects.
  if (service.turn_work) service.turn_work->dispatch_proposed_work(service, conversation_id);
  TRY(post_job_outcome(service, conversation_id));
  wake_runner_for_jobs(service, conversation_id);
  const AgentNames names = agent_names_by_id(service.agents.get());
  Json cards = TRY(service.memory().read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    TRY(find_conversation(c, service.account_id, conversation_id));
    return conversation_job_json(service, c, conversation_id, names);
  }));
  // Read after the cards: the notes take the Memory store's lock themselves.
  for (Json& card : cards) {
    if (auto notes = job_notes_refs(service, json_member(card, "projectId"), json_member(card, "jobId"))) {
      card["notes"] = std::move(*notes);
    }
  }
  // False both when there is no delivery and when its runner is not alive.
  const bool runner = service.delivery && service.delivery->runner_alive().alive;
  return Json{{"jobs", std::move(cards)}, {"runner", runner}};
}

std::expected<Json, ApiError> conversation_job_view(ChatService& service, std::string_view conversation_id,
                                                    std::string_view job_id, std::uint64_t after,
                                                    std::chrono::milliseconds wait) {
  ChatDelivery& delivery = *TRY(work_attachment(service));
  const ChatJob link = TRY(find_link(service, conversation_id, job_id));
  const auto cursor = static_cast<std::int64_t>(after);
  DeliveryJob job = TRY(delivery.get_project_job(link.project_id, link.job_id));
  // The chat store's lock is not held here: a long wait blocks only this request.
  if (wait.count() > 0 && is_going(job.state)) {
    TRY(delivery.wait_for_job_events(link.job_id, cursor, wait));
    job = TRY(delivery.get_project_job(link.project_id, link.job_id));
  }
  // Tested after the wait, since the runner may have gone in the meantime. The interrupt call
  // names no job, so this job has to be read again to learn whether it was affected.
  if (is_at_work(job.state) && !delivery.runner_alive().alive) {
    TRY(delivery.interrupt_orphaned_jobs());
    job = TRY(delivery.get_project_job(link.project_id, link.job_id));
  }
  // Comes after the last state change, so an interruption made by this very request can be posted
  // by it too.
  TRY(post_job_outcome(service, conversation_id));
  Json view{{"link", chat_job_json(link)}, {"job", delivery.job_json(job, cursor)}};
  if (job.release_id) {
    // A release that cannot be read leaves the field out instead of failing the view. Notes are
    // treated the same way.
    if (auto release = delivery.read_release_json(link.project_id, *job.release_id)) view["release"] = *release;
  }
  if (auto notes = job_notes_refs(service, link.project_id, link.job_id)) view["notes"] = std::move(*notes);
  return view;
}

std::expected<Json, ApiError> act_on_conversation_job(ChatService& service, std::string_view conversation_id,
                                                      std::string_view job_id, std::string_view action,
                                                      const Json& body) {
  ChatDelivery& delivery = *TRY(work_attachment(service));
  const ChatJob link = TRY(find_link(service, conversation_id, job_id));
  // The lambda gives every action one exit, so the outcome is posted in one place and only after
  // the action succeeded.
  auto act = [&]() -> std::expected<Json, ApiError> {
    if (action == "stop") return delivery.stop_job(link.project_id, link.job_id);
    if (action == "input") return delivery.answer_job(link.project_id, link.job_id, body);
    if (action == "resume") {
      // Resuming sets an agent to work again, so the link must name one and that agent's access to
      // the project is checked now, not taken from when the job began.
      if (!link.agent_id) return std::unexpected(api_error(409, "This job has no agent identity."));
      TRY(service.agents->check_work_access(*link.agent_id, link.project_id));
      return delivery.resume_job(link.project_id, link.job_id);
    }
    if (action == "open") {
      // The release id comes from the job as it stands now; the link does not supply it.
      const DeliveryJob job = TRY(delivery.get_project_job(link.project_id, link.job_id));
      if (!job.release_id) return std::unexpected(api_error(409, "This job has no verified release to open yet."));
      return delivery.open_release(link.project_id, *job.release_id);
    }
    return std::unexpected(api_error(404, "That job action is not available."));
  };
  Json answer = TRY(act());
  TRY(post_job_outcome(service, conversation_id));
  return answer;
}

std::expected<Json, ApiError> start_job_and_view(ChatService& service, const ChatJob& link) {
  if (!service.turn_work) return std::unexpected(api_error(503, std::string(kNoDevices)));
  // The job has to be started first, because the view fails if delivery does not know it. Zero
  // wait makes the view answer immediately with the state just after the start.
  TRY(service.turn_work->start_requested_job(service, link));
  return conversation_job_view(service, link.conversation_id, link.job_id, 0, std::chrono::milliseconds(0));
}

}  // namespace elvast::chat
