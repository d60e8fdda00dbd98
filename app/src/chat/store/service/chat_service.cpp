/*
 * Assembles the chat service from its store and parts, and answers two questions for the rest of
 * chat: whether a provider can run an agent, and whether the background runner must be started.
 * Claude Code lookups are cached in the service under their own lock, while the ChatGPT status is
 * asked for each time. The two wake functions start the runner only when work is queued, none is
 * alive and automatic starting is on; their failures are not returned, since the work stays
 * queued.
 */
#include "chat/store/service/chat_service.h"

#include <system_error>

#include "chat/store/tables/chat_job.h"
#include "core/agent_folders.h"
#include "chat/store/tables/turn_requests.h"
#include "core/try.h"
#include "db/db_query.h"
#include "devices/host/host_platform.h"

namespace elvast::chat {

// A missing revision is written as null, while a missing reason or text leaves its key out. A text
// that is present but empty is still written, so it differs from no text.
Json ContextSource::to_json() const {
  Json source = {{"recordId", record_id},
                 {"title", title},
                 {"revision", revision ? Json(*revision) : Json(nullptr)},
                 {"revisions", revisions},
                 {"status", status}};
  if (reason) source["reason"] = *reason;
  if (text) source["text"] = *text;
  return source;
}

std::expected<std::shared_ptr<ChatService>, ApiError> open_chat_service(const std::filesystem::path& data_folder,
                                                                        std::shared_ptr<memory::MemoryStore> store,
                                                                        std::string_view account_id,
                                                                        ChatServiceParts parts) {
  auto chat = TRY(open_chat_schema(std::move(store), account_id));
  std::error_code error;
  std::filesystem::create_directories(data_folder / "chat", error);
  // A folder that already exists is no error, so opening the service again on the same data folder
  // passes.
  if (error) return std::unexpected(memory::api_error_from_io(error));
  auto service = std::make_shared<ChatService>();
  service->store = std::move(chat);
  service->account_id = std::string(account_id);
  service->data_folder = data_folder;
  service->models_file = data_folder / "chat" / "models.json";
  service->agents = std::move(parts.agents);
  service->delivery = std::move(parts.delivery);
  service->turn_work = std::move(parts.turn_work);
  service->chatgpt = std::move(parts.chatgpt);
  // A caller may bring its own lookup; otherwise the installed programs of this computer are
  // searched.
  service->find_program = parts.find_program
                              ? std::move(parts.find_program)
                              : ProgramLookup([](std::string_view name) { return devices::find_installed_program(name); });
  service->clock = parts.clock;
  return service;
}

std::optional<std::filesystem::path> find_claude_code(ChatService& service) {
  constexpr auto kReuse = std::chrono::seconds(60);
  // Held through the search as well, so callers that arrive together wait for one result instead
  // of each searching.
  std::lock_guard held(service.claude_lookup_lock);
  // A result found at 0 s is reused at 59 s and looked for again at 60 s. A miss is kept just as
  // long, so a program installed meanwhile may go unnoticed for up to a minute.
  const auto now = service.clock->now();
  // A program whose folder has since become one an agent may write is
  // looked for anew: it is run outside any wall.
  if (service.claude_lookup && now - service.claude_lookup->at < kReuse &&
      !(service.claude_lookup->path && lies_in_agent_folder(*service.claude_lookup->path))) {
    return service.claude_lookup->path;
  }
  service.claude_lookup = ChatService::ClaudeLookup{now, service.find_program("claude")};
  return service.claude_lookup->path;
}

Json current_chatgpt_status(ChatService& service) {
  if (!service.chatgpt) return nullptr;
  auto status = service.chatgpt->provider_status();
  // A failed request and an answer that is not an object both become null, so callers have one
  // case to handle for an unknown status.
  return status && status->is_object() ? std::move(*status) : Json(nullptr);
}

bool chatgpt_signed_in(ChatService& service) {
  const Json status = current_chatgpt_status(service);
  if (!status.is_object()) return false;
  auto signed_in = status.find("signedIn");
  return signed_in != status.end() && *signed_in == true;
}

// Without delivery no runner can be started, so a provider would be of no use. Claude Code is
// asked for first, and ChatGPT only when it is not found.
bool provider_available(ChatService& service) {
  if (!service.delivery) return false;
  return find_claude_code(service) || chatgpt_signed_in(service);
}

void wake_runner_for_turns(ChatService& service) {
  if (!service.delivery) return;
  const auto runner = service.delivery->runner_alive();
  // Done before the queue is counted, so it also happens when nothing is queued or automatic
  // starting is off. A pid is passed only for a live runner; the last pid of a dead one must not
  // count as an owner.
  ignore_failure(interrupt_orphaned_turns(service.store, runner.alive ? runner.pid : std::nullopt),
                 "turns left running are interrupted at the next wake");
  auto queued = service.memory().read([&](DbConnection& c) {
    return query_optional(c, "SELECT count(*) FROM chat_turns WHERE account_id=?1 AND state='queued'",
                          [](const DbRow& row) { return row.integer(0); }, service.account_id);
  });
  // A count that could not be read is treated like an empty queue: no runner is started on a
  // guess.
  if (!queued || queued->value_or(0) == 0) return;
  if (runner.alive || !service.auto_start_runner) return;
  ignore_failure(service.delivery->start_background_runner(), "the queued turns wait for the next wake");
}

void wake_runner_for_jobs(ChatService& service, std::string_view conversation_id) {
  if (!service.delivery || !service.auto_start_runner) return;
  if (service.delivery->runner_alive().alive) return;
  // Set inside the read and acted on after it, so the runner is not started while the store is
  // being read.
  bool queued = false;
  service.memory().read([&](DbConnection& c) {
    auto links = list_conversation_jobs(c, service.account_id, conversation_id);
    if (!links) return;
    for (const auto& link : *links) {
      // Reading delivery inside the Memory read is the permitted order; delivery must not take the
      // Memory store's lock in turn. A job that cannot be read is passed over, and the first
      // queued one ends the search.
      auto job = service.delivery->get_project_job(link.project_id, link.job_id);
      if (job && job->state == "queued") {
        queued = true;
        return;
      }
    }
  });
  if (queued) ignore_failure(service.delivery->start_background_runner(), "the queued jobs wait for the next wake");
}

}  // namespace elvast::chat
