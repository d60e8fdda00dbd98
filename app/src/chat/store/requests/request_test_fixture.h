#pragma once
// Fixture of the chat request tests: the service over fakes, with two agents.
#include "chat/store/service/chat_service_fakes.h"

namespace elvast::chat {

class ChatRequestTest : public ChatServiceTest {
 protected:
  void SetUp() override {
    ChatServiceTest::SetUp();
    agents_->add(ada_, "Ada", {{"access", {{"memory", "read"}, {"agents", "ask"}}}});
    agents_->add(bo_, "Bo");
  }
  const std::string ada_ = uid(501);
  const std::string bo_ = uid(502);
};

}  // namespace elvast::chat
