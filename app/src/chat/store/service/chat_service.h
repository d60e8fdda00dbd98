#pragma once
// The chat of one profile in the windowed process, built once at start-up
// and shared by every request thread and command task.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chat/store/service/chat_agents.h"
#include "chat/store/service/chat_delivery.h"
#include "chat/store/service/chat_turn_work.h"
#include "chat/store/tables/chat_store.h"
#include "core/api_error.h"
#include "core/json.h"
#include "threads/clock.h"

namespace elvast::chat {

// The ChatGPT connection as chat reads it; the connection itself lives in
// files under the data folder, so this holds no session of its own.
class ChatgptAccess {
 public:
  virtual ~ChatgptAccess() = default;
  // The provider status object (`signedIn` among its members).
  virtual std::expected<Json, ApiError> provider_status() = 0;
  // The active account's model entries as a JSON list.
  virtual std::expected<Json, ApiError> models() = 0;
  // The sign-in actions of the Chat page; each answers the provider status.
  virtual std::expected<Json, ApiError> start_signin(const std::optional<std::string>& account_id) = 0;
  virtual std::expected<Json, ApiError> cancel_signin() = 0;
  virtual std::expected<Json, ApiError> select_account(const std::string& account_id) = 0;
  virtual std::expected<Json, ApiError> sign_out(const std::optional<std::string>& account_id) = 0;
  // One blocking request as the active account, without tools: {text, usage}.
  virtual std::expected<Json, ApiError> complete_text(const std::string& model, const std::string& instructions,
                                                      const std::string& text) = 0;
};

// Finds a program by name; none when it is not installed.
using ProgramLookup = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// Gives a project work folder to agents on this computer (creating it).
using ProjectFolderHook = std::function<std::expected<void, ApiError>(const std::filesystem::path&)>;

struct ChatServiceParts {
  std::shared_ptr<ChatAgents> agents;
  std::shared_ptr<ChatDelivery> delivery;       // optional: without it chat sees no jobs or runner
  std::shared_ptr<ChatTurnWork> turn_work;      // optional: without it no turn is prepared
  std::shared_ptr<ChatgptAccess> chatgpt;       // optional: without it ChatGPT is not connected
  ProgramLookup find_program;  // none: where delivery and direct work look too
  Clock* clock = &system_clock();
};

}  // namespace elvast::chat

namespace elvast {

struct ChatService {
  chat::ChatStore store;
  std::string account_id;  // the person's actor id in the chat tables
  std::filesystem::path data_folder;
  std::filesystem::path models_file;  // <data folder>/chat/models.json
  std::mutex models_file_lock;        // serialises rewrites of the models file
  std::shared_ptr<chat::ChatAgents> agents;
  std::shared_ptr<chat::ChatDelivery> delivery;
  std::shared_ptr<chat::ChatTurnWork> turn_work;
  std::shared_ptr<chat::ChatgptAccess> chatgpt;
  chat::ProjectFolderHook project_folder_hook;  // set by start-up before the service is shared
  chat::ProgramLookup find_program;
  Clock* clock = &system_clock();
  std::mutex work_dispatch_lock;  // serialises the dispatch of proposed work
  std::mutex model_check_lock;     // one Claude Code model check at a time
  std::atomic<bool> auto_start_runner{true};

  // The last Claude Code lookup and when it was made.
  struct ClaudeLookup {
    Clock::Instant at;
    std::optional<std::filesystem::path> path;
  };
  std::mutex claude_lookup_lock;
  std::optional<ClaudeLookup> claude_lookup;

  chat::ChatStore& chat() { return store; }
  const chat::ChatStore& chat() const { return store; }
  memory::MemoryStore& memory() const { return *store.memory; }
  std::filesystem::path chat_folder() const { return data_folder / "chat"; }
};

}  // namespace elvast

namespace elvast::chat {

// Opens the chat tables and creates <data folder>/chat (503 when it cannot).
std::expected<std::shared_ptr<ChatService>, ApiError> open_chat_service(const std::filesystem::path& data_folder,
                                                                        std::shared_ptr<memory::MemoryStore> store,
                                                                        std::string_view account_id,
                                                                        ChatServiceParts parts);

// The Claude Code program ("claude"), looked up again once the last answer
// is 60 seconds old.
std::optional<std::filesystem::path> find_claude_code(ChatService& service);
// The ChatGPT provider status, or null when there is no connection or it
// cannot be read.
Json current_chatgpt_status(ChatService& service);
// True when that status says an account is signed in.
bool chatgpt_signed_in(ChatService& service);
// Whether a model provider can answer here: needs delivery, then Claude Code
// found or ChatGPT signed in.
bool provider_available(ChatService& service);
// Interrupts turns of a runner that is gone and starts the runner when turns
// wait and none is alive. Nothing without delivery.
void wake_runner_for_turns(ChatService& service);
// Starts the runner when one of the conversation's linked jobs is queued.
void wake_runner_for_jobs(ChatService& service, std::string_view conversation_id);

}  // namespace elvast::chat
