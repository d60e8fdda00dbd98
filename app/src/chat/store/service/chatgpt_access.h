#pragma once
// The ChatGPT connection of the data folder as chat reads it.
#include <filesystem>
#include <memory>
#include <string_view>

#include "chat/store/service/chat_service.h"

namespace elvast::chatgpt {
struct ChatgptContext;
}

namespace elvast::chat {

// Each call reads the connection's files afresh; a failure to read them is
// the failure of the call.
std::shared_ptr<ChatgptAccess> make_chatgpt_access(std::filesystem::path data_folder,
                                                   std::shared_ptr<const chatgpt::ChatgptContext> context);

// Whether `address` is, byte for byte, the authorization address of the
// sign-in this connection has pending now (and not expired). Only the
// connection of the data folder has sign-ins; one that cannot be read has
// none pending.
bool is_pending_signin_address(ChatgptAccess& access, std::string_view address);

}  // namespace elvast::chat
