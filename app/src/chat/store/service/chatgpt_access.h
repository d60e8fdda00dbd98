#pragma once
// The ChatGPT connection of the data folder as chat reads it.
#include <filesystem>
#include <memory>

#include "chat/store/service/chat_service.h"

namespace elvast::chatgpt {
struct ChatgptContext;
}

namespace elvast::chat {

// Each call reads the connection's files afresh; a failure to read them is
// the failure of the call.
std::shared_ptr<ChatgptAccess> make_chatgpt_access(std::filesystem::path data_folder,
                                                   std::shared_ptr<const chatgpt::ChatgptContext> context);

}  // namespace elvast::chat
