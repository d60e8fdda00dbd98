#pragma once
// The stores the background runner opens for the profile it serves: the
// profile's Memory, its agents and the chat tables, each the runner's own
// handle beside the windowed process's.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/store/agents_store.h"
#include "chat/store/tables/chat_store.h"

namespace elvast {

struct RunnerStores {
  std::shared_ptr<AgentsStore> agents;
  chat::ChatStore chat;
};

// Opens the stores of the data folder's profile and makes the chat folders
// the chat-turn runner works in. None when the data folder has no profile
// yet (the runner never makes one); the sentence of the first failure.
std::expected<std::optional<RunnerStores>, std::string> open_runner_stores(const std::filesystem::path& data_folder);

}  // namespace elvast
