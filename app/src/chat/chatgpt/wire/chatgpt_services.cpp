/*
 * Names the public origins and client identifier of a real connection, which trusts the system's
 * own root certificates.
 */
#include "chat/chatgpt/wire/chatgpt_services.h"

namespace elvast::chatgpt {

ChatgptServices hosted_chatgpt_services() {
  return ChatgptServices{
      .accounts_origin = "https://auth.openai.com",
      .models_origin = "https://api.openai.com",
      .signin_client_id = "elvast_desktop_agent",
      .certificate_pem = std::nullopt,
  };
}

}  // namespace elvast::chatgpt
