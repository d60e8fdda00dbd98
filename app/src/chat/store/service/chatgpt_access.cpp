/*
 * Lets chat use the ChatGPT connection through the ChatgptAccess interface. The object keeps just
 * the data folder and a shared context: an interface call loads the sessions from them, passes the
 * result to one chatgpt function and returns that function's answer. The free function at the end
 * goes the other way, from the interface back to the concrete class, for a question the class
 * answers outside its overrides.
 */
#include "chat/store/service/chatgpt_access.h"

#include "chat/chatgpt/chatgpt_requests.h"
#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/chatgpt/chatgpt_signin.h"
#include "chat/chatgpt/chatgpt_status.h"
#include "core/try.h"

namespace elvast::chat {
namespace {

class FileChatgptAccess final : public ChatgptAccess {
 public:
  FileChatgptAccess(std::filesystem::path data_folder, std::shared_ptr<const chatgpt::ChatgptContext> context)
      : data_folder_(std::move(data_folder)), context_(std::move(context)) {}

  std::expected<Json, ApiError> provider_status() override {
    // This local hides the member sessions(), already within its own initializer, so the loader is
    // called directly here.
    auto sessions = TRY(chatgpt::load_chatgpt_sessions(data_folder_, context_));
    return chatgpt::chatgpt_provider_status(sessions);
  }

  std::expected<Json, ApiError> models() override {
    auto sessions = TRY(chatgpt::load_chatgpt_sessions(data_folder_, context_));
    return chatgpt::list_chatgpt_models(sessions);
  }

  std::expected<Json, ApiError> start_signin(const std::optional<std::string>& account_id) override {
    return chatgpt::start_chatgpt_signin(TRY(sessions()), account_id);
  }

  std::expected<Json, ApiError> cancel_signin() override { return chatgpt::cancel_chatgpt_signin(TRY(sessions())); }

  std::expected<Json, ApiError> select_account(const std::string& account_id) override {
    return chatgpt::select_chatgpt_account(TRY(sessions()), account_id);
  }

  std::expected<Json, ApiError> sign_out(const std::optional<std::string>& account_id) override {
    return chatgpt::sign_out_chatgpt(TRY(sessions()), account_id);
  }

  std::expected<Json, ApiError> complete_text(const std::string& model, const std::string& instructions,
                                              const std::string& text) override {
    // The reply is a local that ends with this call, so its text and usage can be moved into the
    // answer.
    auto reply = TRY(chatgpt::complete_text_with_chatgpt(TRY(sessions()), model, std::nullopt, instructions, text));
    return Json{{"text", std::move(reply.text)}, {"usage", std::move(reply.usage)}};
  }

  // With no error to return, a failed load becomes false; read is tested first because *read needs
  // a value.
  bool is_pending_signin_address(std::string_view address) const {
    auto read = sessions();
    return read && chatgpt::is_pending_signin_url(*read, address);
  }

 private:
  std::expected<chatgpt::ChatgptSessions, ApiError> sessions() const {
    return chatgpt::load_chatgpt_sessions(data_folder_, context_);
  }

  std::filesystem::path data_folder_;
  std::shared_ptr<const chatgpt::ChatgptContext> context_;
};

}  // namespace

std::shared_ptr<ChatgptAccess> make_chatgpt_access(std::filesystem::path data_folder,
                                                   std::shared_ptr<const chatgpt::ChatgptContext> context) {
  return std::make_shared<FileChatgptAccess>(std::move(data_folder), std::move(context));
}

bool is_pending_signin_address(ChatgptAccess& access, std::string_view address) {
  // The pointer form of the cast gives null for another implementation, where the reference form
  // would throw.
  const auto* file = dynamic_cast<const FileChatgptAccess*>(&access);
  return file != nullptr && file->is_pending_signin_address(address);
}

}  // namespace elvast::chat
