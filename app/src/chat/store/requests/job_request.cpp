/*
 * Turns a request body into a delivery job tied to a conversation. The body is checked first, then
 * the conversation, the project and the agent that will work; only then is a turn prepared, its
 * full prompt recorded, the link stored and the job started. The link is stored before the start,
 * so a start that fails leaves something to start again from. A request id already linked skips
 * the preparation and goes straight to that same start step.
 */
#include "chat/store/requests/job_request.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "chat/store/requests/conversation_jobs.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/project_notes/notes_page.h"

namespace elvast::chat {
namespace {

// Counted in bytes, and applied twice: to the trimmed ask and to the complete prompt built around
// it.
constexpr std::size_t kJobPromptLimit = 16384;
constexpr std::size_t kLabelChars = 80;
constexpr std::int64_t kJobHistoryMessages = 20;
// More than the prompt limit, so a long history alone can make the complete prompt too large.
constexpr std::int64_t kJobHistoryCharacters = 24000;

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere.
bool is_request_id(std::string_view text) {
  // The length is settled first, so the hyphen positions below always exist.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast is needed because isxdigit is undefined for negative char values.
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Only the members checked up front; kind, bases, name, model and effort stay in the body and are
// read later by delivery_body.
struct JobAsk {
  std::string request_id;
  std::string project_id;
  std::string prompt;  // trimmed
};

std::expected<JobAsk, ApiError> read_ask(const Json& body) {
  static constexpr std::array<std::string_view, 8> kMembers = {"id",   "projectId", "kind",  "prompt",
                                                               "baseReleaseIds", "name", "model", "effort"};
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) {
      // An unknown member is refused rather than ignored, so a misspelt optional name does not
      // pass unnoticed.
      if (std::find(kMembers.begin(), kMembers.end(), key) == kMembers.end()) {
        return std::unexpected(api_error(
            400, "Provide id, projectId, kind, prompt, baseReleaseIds and optionally name, model and effort."));
      }
    }
  }
  JobAsk ask;
  const Json& id = json_member(body, "id");
  // A caller that leaves the id null gets a new one, so repeating that request makes another job.
  // Only an id of the caller's own makes a repeat recognisable.
  if (id.is_null()) {
    ask.request_id = new_uuid_string();
  } else if (id.is_string() && is_request_id(id.get_ref<const std::string&>())) {
    ask.request_id = id.get<std::string>();
  } else {
    return std::unexpected(api_error(400, "Provide a unique request ID."));
  }
  const Json& project = json_member(body, "projectId");
  if (!project.is_string() || project.get_ref<const std::string&>().empty()) {
    return std::unexpected(api_error(400, "Choose the project the work belongs to."));
  }
  ask.project_id = project.get<std::string>();
  const Json& prompt = json_member(body, "prompt");
  ask.prompt = prompt.is_string() ? trim_unicode(prompt.get_ref<const std::string&>()) : std::string();
  if (ask.prompt.empty() || ask.prompt.size() > kJobPromptLimit) {
    return std::unexpected(api_error(400, "Describe the application or the change."));
  }
  return ask;
}

// The caller's agent, else the conversation's, else the profile's main agent.
std::expected<AgentRecord, ApiError> working_agent(ChatService& service, std::string_view conversation_id,
                                                   const std::optional<AgentRecord>& given) {
  if (given) return *given;
  if (auto bound = TRY(find_conversation_agent_locked(service.store, conversation_id))) {
    // If this agent cannot be loaded, its error is the answer; the main agent is not tried
    // instead.
    return service.agents->agent(*bound);
  }
  if (auto main = TRY(service.agents->main_agent())) return std::move(*main);
  return std::unexpected(api_error(409, "Start this conversation with an agent to run work from it."));
}

// A kind that is not a string becomes "create" and bases that are not an array become an empty
// one, so both keys are always present.
Json delivery_body(const Json& body, const std::string& complete_prompt, const ChatTurn& turn) {
  const Json& kind = json_member(body, "kind");
  const Json& bases = json_member(body, "baseReleaseIds");
  Json request{{"kind", kind.is_string() ? kind : Json("create")},
               {"prompt", complete_prompt},
               {"baseReleaseIds", bases.is_array() ? bases : Json::array()}};
  if (turn.model) request["model"] = *turn.model;
  if (turn.effort) request["effort"] = *turn.effort;
  // Runs after the turn's values are set so that the body wins: with "a" from the turn and "b"
  // from the body the request says "b", while a null in the body leaves "a". The name has no value
  // from the turn to fall back on.
  for (const char* key : {"name", "model", "effort"}) {
    if (const Json& given = json_member(body, key); !given.is_null()) request[key] = given;
  }
  return request;
}

}  // namespace

// Keeps 24 of the UUID's 32 digits, which with the prefix gives 28 characters.
std::string new_job_id() { return "job_" + new_uuid_simple().substr(0, 24); }

// The refusals that need no prepared context come before prepare_turn, so they leave no turn
// behind to be closed.
std::expected<Json, ApiError> request_conversation_job(ChatService& service, std::string_view conversation_id,
                                                       const Json& body, const std::optional<AgentRecord>& agent,
                                                       const std::optional<Json>& delegation) {
  const JobAsk ask = TRY(read_ask(body));
  if (!service.delivery) {
    return std::unexpected(api_error(503, "Devices on this computer is not open; nothing can run work here."));
  }
  const auto conversation = TRY(service.memory().read(
      [&](DbConnection& c) { return find_conversation(c, service.account_id, conversation_id); }));
  if (!conversation.writable || conversation.kind != "chat") {
    return std::unexpected(api_error(403, "Work is requested from a conversation you are in, not from an exchange."));
  }
  // Looked up before the project and agent checks, so a repeat is answered from the stored link;
  // the new body's prompt and options are not used.
  if (auto replayed = TRY(find_chat_job_by_request(service.store, ask.request_id))) {
    // An id linked in one conversation cannot be used to reach its job from another.
    if (replayed->conversation_id != conversation_id) {
      return std::unexpected(api_error(409, "That request ID is already in use."));
    }
    // The same call as for a new link, so a repeat also gives an unfinished start another chance.
    // `created` is not set here.
    return start_job_and_view(service, *replayed);
  }
  TRY(check_conversation_project_locked(service.store, conversation_id, ask.project_id));
  const AgentRecord worker = TRY(working_agent(service, conversation_id, agent));
  // Checked on the agent finally chosen, whichever of the three sources it came from.
  TRY(service.agents->check_work_access(worker.id, ask.project_id));
  if (!service.turn_work) return std::unexpected(api_error(503, "Work cannot be prepared in this process."));
  const ChatTurn turn = TRY(service.turn_work->prepare_turn(
      service, TurnPreparation{.conversation_id = std::string(conversation_id),
                               .history_conversation_id = std::string(conversation_id),
                               .agent = worker,
                               .kind = "job",
                               .request_message_id = std::nullopt,
                               .request_text = ask.prompt,
                               .request_label = "The work requested",
                               .sources = {},
                               .history_messages = kJobHistoryMessages,
                               .history_characters = kJobHistoryCharacters}));
  // The ask stands before the marker and the prepared context after it, so the two can be told
  // apart in the one text.
  const std::string complete = ask.prompt + std::string(memory::kAgentPreparationMarker) + "\n" + turn.system + "\n\n" + turn.prompt;
  // The three line breaks count too: an ask of exactly 16384 bytes passes read_ask but is refused
  // here. The turn already exists by now, so it is finished as failed before the error is
  // returned.
  if (complete.size() > kJobPromptLimit) {
    TRY(finish_turn(service.store, turn.id, "failed",
                    "The complete context exceeds the job prompt limit; no work was started.", std::nullopt,
                    std::nullopt));
    return std::unexpected(api_error(413,
                                     "The complete conversation and preparation exceed the job prompt limit. Use a "
                                     "shorter conversation or fewer sources."));
  }
  // Stored before the link, so a linked turn already has the exact input and any delegation on
  // record.
  TRY(record_delivery_input(service.store, turn.id, complete, delegation));
  const Json& name = json_member(body, "name");
  // Taken from the ask, not the complete prompt, so the label shows no prepared context.
  const std::string label = name.is_string() ? name.get<std::string>() : squash_text(ask.prompt, kLabelChars);
  // Carries the job id and delivery body, chosen before the job exists.
  const ChatJob link = TRY(link_conversation_job(service.store, JobLinkRequest{.request_id = ask.request_id,
                                                                              .conversation_id = std::string(conversation_id),
                                                                              .project_id = ask.project_id,
                                                                              .turn_id = turn.id,
                                                                              .body = delivery_body(body, complete, turn),
                                                                              .label = label,
                                                                              .job_id = new_job_id(),
                                                                              .agent_id = worker.id}));
  // An error here returns without removing the link; asking again with the same id then takes the
  // replay path above.
  Json view = TRY(start_job_and_view(service, link));
  view["created"] = true;
  return view;
}

}  // namespace elvast::chat
