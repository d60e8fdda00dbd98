#pragma once
// The stores of the profile the background runner serves that its chat turns
// need: its agents and the chat tables, each the runner's own handle beside
// the windowed process's.
#include <memory>

#include "agents/store/agents_store.h"
#include "chat/store/tables/chat_store.h"

namespace elvast {

struct RunnerStores {
  std::shared_ptr<AgentsStore> agents;
  chat::ChatStore chat;
};

}  // namespace elvast
