#include "main/chat_turns_thread.h"

#include <unistd.h>

#include <fmt/format.h>

#include "chat/agents_adapter/chat_agents_adapter.h"
#include "chat/chatgpt/chatgpt_connection.h"
#include "chat/runner/chat_runner.h"
#include "chat/runner/runner_context.h"
#include "chat/store/service/chat_service.h"
#include "config/app_config.h"
#include "db/db_query.h"
#include "platform/sealer.h"
#include "threads/named_thread.h"

namespace elvast {

std::optional<ChatTurnsThread> ChatTurnsThread::start(const RunnerStores& stores,
                                                       const std::filesystem::path& data_folder) {
  // Without this thread queued turns would wait with nothing in any log to
  // say why, so each failure is written where the turns' lines go.
  const auto chat_folder = data_folder / "chat";
  const auto cannot_start = [&](std::string_view reason) {
    chat::append_chat_runner_log(chat_folder, fmt::format("chat-turns thread could not start: {}", reason));
    return std::nullopt;
  };
  chat::ChatServiceParts parts;
  parts.agents = chat::chat_agents_over(stores.agents);
  auto service = chat::open_chat_service(data_folder, stores.chat.memory, stores.chat.account_id, std::move(parts));
  if (!service) return cannot_start(fmt::format("{} ({})", service.error().message, service.error().status));
  ChatTurnsThread turns;
  turns.context_ = std::make_shared<chat::ChatRunnerContext>();
  turns.context_->service = std::move(*service);
  turns.context_->chat_folder = chat_folder;
  // Without the user's key the ChatGPT connection cannot be read; its turns
  // then end with that sentence while Claude Code turns still run.
  if (auto sealer = open_user_sealer(app_config().identifier)) {
    turns.context_->chatgpt = chatgpt::open_runner_chatgpt_context(data_folder, *sealer);
  }
  auto context = turns.context_;
  std::atomic<bool>* stop = turns.stop_.get();
  auto thread = start_joinable_thread("chat-turns", [context, stop] {
    chat::run_chat_runner(*context, static_cast<std::uint32_t>(::getpid()), *stop, system_clock());
  });
  if (!thread) return cannot_start(thread.error());
  turns.thread_ = std::move(*thread);
  return turns;
}

ChatTurnsThread::ChatTurnsThread(ChatTurnsThread&&) noexcept = default;

ChatTurnsThread::~ChatTurnsThread() {
  stop();
  if (thread_.joinable()) thread_.join();
}

bool ChatTurnsThread::has_work() const {
  auto& service = *context_->service;
  auto count = service.memory().read([&](DbConnection& c) -> DbResult<std::int64_t> {
    const auto one = [](const DbRow& row) { return row.integer(0); };
    auto turns = query_optional(c, "SELECT count(*) FROM chat_turns WHERE account_id=?1 AND state IN ('queued','running')",
                                one, service.account_id);
    if (!turns) return std::unexpected(turns.error());
    // The review tables may not be made yet (the chat-turns thread makes
    // them as it starts); a profile without them has no reviews to wait for.
    auto tables = query_optional(c, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='curation_runs'", one);
    if (!tables) return std::unexpected(tables.error());
    if (tables->value_or(0) == 0) return turns->value_or(0);
    auto reviews = query_optional(
        c, "SELECT count(*) FROM curation_runs WHERE account_id=?1 AND state IN ('queued','running')", one,
        service.account_id);
    if (!reviews) return std::unexpected(reviews.error());
    return turns->value_or(0) + reviews->value_or(0);
  });
  // A count that cannot be read keeps the runner: leaving could strand work.
  return !count || *count > 0;
}

void ChatTurnsThread::stop() {
  if (stop_) *stop_ = true;
}

}  // namespace elvast
