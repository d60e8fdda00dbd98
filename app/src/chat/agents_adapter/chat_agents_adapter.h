#pragma once
// Chat's view of the agents store. Each call takes the Memory store's lock
// itself, so chat calls it only while it does not hold that lock.
#include <memory>

#include "agents/store/agents_store.h"
#include "chat/store/service/chat_agents.h"

namespace elvast::chat {

std::shared_ptr<ChatAgents> chat_agents_over(std::shared_ptr<AgentsStore> store);

}  // namespace elvast::chat
