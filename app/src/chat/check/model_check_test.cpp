#include "chat/check/model_check.h"

#include <csignal>

#include "chat/models/model_catalog.h"
#include "chat/store/requests/request_test_fixture.h"

namespace elvast::chat {
namespace {

// The reported model differs from the one the test asks for, so the assertions can tell `reported`
// from the requested name.
constexpr const char* kInitWithRealModel =
    R"(out {"type":"system","subtype":"init","session_id":"s1","model":"opus-real","permissionMode":"default","tools":[]})";

class ModelCheckTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    // A stand-in Claude Code that ends before taking its input makes a write
    // error, as in the program, which ignores the signal of a closed pipe.
    std::signal(SIGPIPE, SIG_IGN);
  }
  std::expected<Json, ApiError> check(Json body) { return check_model(*service_, body); }
  Json models_file() { return read_json_object_file(service_->models_file); }
};

// Each row passes the checks that come before the one it targets, so the exact error shows which
// rule refused it.
TEST_F(ModelCheckTest, BodyRules) {
  const ApiError unnamed = api_error(400, "Name the provider and model to check.");
  const ApiError provider = api_error(400, "Choose Claude Code or ChatGPT for this model check.");
  const ApiError model = api_error(400, "Name the model to check.");
  const struct {
    Json body;
    ApiError error;
  } cases[] = {
      {Json::array(), unnamed},
      {{{"model", "opus"}, {"effort", "high"}}, unnamed},
      {{{"provider", "ChatGPT"}, {"model", "x"}}, provider},
      {{{"provider", 1}, {"model", "x"}}, provider},
      {Json::object(), model},
      {{{"model", "has space"}}, model},
      {{{"model", std::string(101, 'a')}}, model},
      {{{"model", "modèle"}}, model},
  };
  for (const auto& row : cases) EXPECT_EQ(check(row.body).error(), row.error) << row.body;
  EXPECT_EQ(check({{"model", "sonnet"}}).error(), api_error(503, "Claude Code was not found on this computer."));
}

TEST_F(ModelCheckTest, AClaudeCodeCheckIsAnsweredAndRemembered) {
  // Like the real one, the stand-in reads the check before it answers.
  claude_ = fake_claude_playing(data_.path(), {"read /dev/null", kInitWithRealModel,
                                               R"(out {"type":"result","subtype":"success","is_error":false,"result":"OK"})"});
  // The null provider selects Claude Code, and the padding must be gone from both the answer and
  // the key in the file.
  auto answer = check({{"provider", nullptr}, {"model", "  opus  "}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["model"], "opus");
  EXPECT_FALSE(answer->contains("provider"));
  const Json& verified = (*answer)["verified"];
  EXPECT_EQ(verified["ok"], true);
  EXPECT_EQ(verified["reported"], "opus-real");
  EXPECT_TRUE(verified["durationMs"].is_number());
  const Json file = models_file();
  EXPECT_EQ(file["verified"]["opus"], verified);
  EXPECT_TRUE(file["checkedAt"].is_string());
}

TEST_F(ModelCheckTest, AFailingProviderIsAFailedMarkNotAnError) {
  claude_ = fake_claude_playing(data_.path(), {"err Invalid API key", "exit 1"});
  auto answer = check({{"model", "opus"}});
  ASSERT_TRUE(answer) << answer.error().message;
  const Json& verified = (*answer)["verified"];
  EXPECT_EQ(verified["ok"], false);
  EXPECT_TRUE(verified["error"].is_string());
  EXPECT_TRUE(verified["code"].is_string());
  EXPECT_EQ(models_file()["verified"]["opus"]["ok"], false);
}

TEST_F(ModelCheckTest, AChatgptCheckIsOnlyAnswered) {
  chatgpt_->completion = Json{{"text", "OK"}, {"usage", {{"model", "gpt-x-2"}}}};
  auto answer = check({{"provider", "chatgpt"}, {"model", "gpt-x"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["provider"], "chatgpt");
  EXPECT_EQ((*answer)["verified"]["reported"], "gpt-x-2");
  EXPECT_FALSE((*answer)["verified"].contains("durationMs"));
  EXPECT_EQ(chatgpt_->actions, std::vector<std::string>{"complete:gpt-x"});
  // This path never reaches remember_check, so no file appears.
  EXPECT_FALSE(std::filesystem::exists(service_->models_file));
  // Unlike a Claude Code failure, this one comes back unchanged as the call's error.
  chatgpt_->completion = std::unexpected(api_error(401, "Sign in to this ChatGPT account again."));
  EXPECT_EQ(check({{"provider", "chatgpt"}, {"model", "gpt-x"}}).error(),
            api_error(401, "Sign in to this ChatGPT account again."));
}

}  // namespace
}  // namespace elvast::chat
