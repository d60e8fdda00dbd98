/*
 * Carries a conversation's job link through to a stored delivery job, the project's notes page and
 * an announcement message in the conversation. The link's turn is read first, because its manifest
 * holds the delivery request; then the job is found or created, and its state goes into the
 * message. The order matters: notes, project binding and message follow the job, so a start that
 * fails there leaves none of them behind. A repeated call finds the existing job and runs the
 * later steps again, while the activity record depends on whether the message was newly inserted.
 */
#include "chat/mod/job_start.h"

#include "chat/store/requests/conversation_settings.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/try.h"
#include "memory/project_notes/notes_page.h"

namespace elvast::chat {
namespace {

// The kind is compared as a JSON value, so a missing or unfamiliar one needs no check and gets the
// wording for a new application. With "variation" and the label Shop, the text begins: Started
// “Shop”: a variation of the current release.
std::string start_sentence(const Json& kind, std::string_view label) {
  const std::string quoted = "Started “" + std::string(label) + "”: ";
  const std::string tail = ". Progress, questions and the result appear here.";
  if (kind == "combine") return quoted + "a combination of releases" + tail;
  if (kind == "variation") return quoted + "a variation of the current release" + tail;
  return quoted + "a new application" + tail;
}

// The job exists and can run: created when missing (after checking again
// that the agent may do this work), the runner woken for a queued one.
std::expected<DeliveryJob, ApiError> ensure_job(ChatService& service, const ChatJob& link, const ChatTurn& turn,
                                                const Json& request) {
  ChatDelivery& delivery = *service.delivery;
  auto existing = delivery.get_project_job(link.project_id, link.job_id);
  // Asked just for a job that is not there yet, so a repeated start of an existing job does not
  // depend on the agent's present access. A refusal here leaves the whole function and skips the
  // second lookup further down.
  if (!existing) {
    TRY(service.agents->check_work_access(turn.agent_id, link.project_id));
    TRY(service.agents->verify_preparation(turn.agent_id, turn.manifest));
  }
  // Inside the lambda a failing TRY returns into "made" instead of leaving ensure_job, which lets
  // the lookup after it still turn the error into success.
  auto made = [&]() -> std::expected<DeliveryJob, ApiError> {
    if (!is_job_path_id(link.job_id)) return std::unexpected(api_error(400, "Use a reserved delivery job ID."));
    if (existing) {
      if (existing->state == "queued") TRY(delivery.start_background_runner());
      return *existing;
    }
    // A 404 alone means that the job is missing. Another lookup error leaves that open, so it is
    // passed on and no job is created.
    if (existing.error().status != 404) return std::unexpected(existing.error());
    TRY(delivery.create_job(link.project_id, json_member(request, "body"), link.job_id));
    return delivery.get_project_job(link.project_id, link.job_id);
  }();
  if (made) return made;
  // A job stored before its runner could start still counts as started.
  if (auto stored = delivery.get_project_job(link.project_id, link.job_id)) return stored;
  return made;
}

// The project's notes page is there from its first job, with the person's
// request as its goal; without it the notes wait for the job's end.
void ensure_notes_page(ChatService& service, const ChatJob& link, const ChatTurn& turn, const Json& request) {
  auto project = service.delivery->read_project_detail(link.project_id);
  // Failing to read the project skips the page without an error, and the page's own result is
  // dropped as well: notes must not fail a job that already exists.
  if (!project) return;
  const Json& name = json_member(*project, "name");
  const Json& prompt = json_member(json_member(request, "body"), "prompt");
  (void)memory::ensure_project_notes_page(service.memory(), link.project_id,
                                          name.is_string() ? name.get<std::string>() : link.project_id,
                                          memory::notes_goal(prompt.is_string() ? prompt.get<std::string>() : ""),
                                          turn.agent_id);
}

}  // namespace

std::expected<void, ApiError> start_requested_job(ChatService& service, const ChatJob& link) {
  if (!service.delivery) return std::unexpected(api_error(503, "Devices on this computer is not open."));
  const ChatTurn turn =
      TRY(service.memory().read([&](DbConnection& c) { return find_turn(c, service.account_id, link.turn_id); }));
  const Json& request = json_member(turn.manifest, "deliveryRequest");
  if (request.is_null()) return {};
  const DeliveryJob job = TRY(ensure_job(service, link, turn, request));
  const Json& named = json_member(request, "label");
  const std::string label = named.is_string() ? named.get<std::string>() : "Work";
  ensure_notes_page(service, link, turn, request);
  bind_conversation_project(service, link.conversation_id, link.project_id);
  const Json kind = json_member(json_member(request, "body"), "kind");
  const bool inserted = TRY(service.memory().write([&](DbConnection& c) -> std::expected<bool, ApiError> {
    const std::string participant = TRY(insert_participant(c, link.conversation_id, "agent", turn.agent_id));
    if (!link.start_message_id) return std::unexpected(api_error(409, "The work request lacks its message reference."));
    const Json reference{{"type", "delivery-job"}, {"jobId", link.job_id}, {"projectId", link.project_id},
                         {"state", job.state},     {"kind", job.kind},     {"name", label},
                         {"turnId", turn.id}};
    return insert_message(c, service.account_id,
                          NewMessage{link.conversation_id, participant, *link.start_message_id,
                                     start_sentence(kind, label), Json::array({reference}), std::nullopt, turn.id});
  }));
  // False when the insert added no message, as on a repeat whose announcement is already stored;
  // job.created is then not recorded a second time.
  if (inserted) {
    service.agents->record_activity(turn.agent_id, Json{{"kind", "job.created"},
                                                        {"conversationId", link.conversation_id},
                                                        {"turnId", turn.id},
                                                        {"jobId", link.job_id},
                                                        {"status", job.state}});
  }
  return {};
}

}  // namespace elvast::chat
