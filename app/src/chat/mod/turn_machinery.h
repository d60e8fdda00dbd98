#pragma once
// The chat service's turn machinery in the windowed process.
#include <memory>

#include "chat/mod/turn_tools.h"
#include "chat/store/service/chat_turn_work.h"

namespace elvast::chat {

// `tools` gives the Memory tools a ChatGPT turn may be offered; without it
// no tool is offered.
std::shared_ptr<ChatTurnWork> make_turn_machinery(ToolOffer tools);

}  // namespace elvast::chat
