#include "chat/store/service/chatgpt_access.h"

#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/chatgpt/chatgpt_status.h"
#include "core/try.h"

namespace elvast::chat {
namespace {

class FileChatgptAccess final : public ChatgptAccess {
 public:
  FileChatgptAccess(std::filesystem::path data_folder, std::shared_ptr<const chatgpt::ChatgptContext> context)
      : data_folder_(std::move(data_folder)), context_(std::move(context)) {}

  std::expected<Json, ApiError> provider_status() override {
    auto sessions = TRY(chatgpt::load_chatgpt_sessions(data_folder_, context_));
    return chatgpt::chatgpt_provider_status(sessions);
  }

  std::expected<Json, ApiError> models() override {
    auto sessions = TRY(chatgpt::load_chatgpt_sessions(data_folder_, context_));
    return chatgpt::list_chatgpt_models(sessions);
  }

 private:
  std::filesystem::path data_folder_;
  std::shared_ptr<const chatgpt::ChatgptContext> context_;
};

}  // namespace

std::shared_ptr<ChatgptAccess> make_chatgpt_access(std::filesystem::path data_folder,
                                                   std::shared_ptr<const chatgpt::ChatgptContext> context) {
  return std::make_shared<FileChatgptAccess>(std::move(data_folder), std::move(context));
}

}  // namespace elvast::chat
