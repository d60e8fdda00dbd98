/*
 * Exercises change_conversation_settings through the request fixture, comparing the settings
 * stored in the conversation row as well as the answers. One test walks a single conversation
 * through successive choices, so its steps depend on their order: the project bound first
 * restricts what later requests may do. The other runs a table of refused bodies, then changes the
 * account and the service to reach refusals that depend on their state.
 */
#include "chat/store/requests/conversation_settings.h"

#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/tables/conversation.h"

namespace elvast::chat {
namespace {

// Each test gets a fresh conversation and two known projects, so a refusal of p2 comes from the
// binding and not from an unknown id.
class SettingsTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
    delivery_->projects["p1"] = Json{{"id", "p1"}};
    delivery_->projects["p2"] = Json{{"id", "p2"}};
  }
  std::expected<Json, ApiError> change(Json body) { return change_conversation_settings(*service_, conversation_, body); }
  // Reads the row again instead of trusting the answer, so the tests see what was committed.
  Json stored() {
    return memory().read([&](DbConnection& c) { return find_conversation(c, "me", conversation_).value().settings; });
  }
  std::string conversation_;
};

TEST_F(SettingsTest, ModelChoiceReplacesTheThreeAndTheProjectStays) {
  ASSERT_TRUE(change({{"model", " opus "}, {"effort", "max"}, {"provider", "claude-code"}, {"projectId", "p1"}}));
  EXPECT_EQ(stored(), (Json{{"model", "opus"}, {"effort", "max"}, {"provider", "claude-code"}, {"projectId", "p1"}}));
  ASSERT_TRUE(change({{"projectId", "p1"}}));  // the bound project again; the choice is kept
  EXPECT_EQ(stored()["model"], "opus");
  // Naming the model alone drops the stored effort and provider, since the three are replaced
  // together; projectId is outside that group and survives.
  ASSERT_TRUE(change({{"model", "sonnet"}}));
  EXPECT_EQ(stored(), (Json{{"model", "sonnet"}, {"projectId", "p1"}}));
  ASSERT_TRUE(change({{"model", ""}, {"effort", ""}, {"provider", ""}}));
  EXPECT_EQ(stored(), (Json{{"projectId", "p1"}}));
  // Once p1 is bound, clearing the project is refused just like switching it: null, blanks and p2
  // all get the same 409.
  for (const Json& project : {Json(nullptr), Json("  "), Json("p2")}) {
    EXPECT_EQ(change({{"projectId", project}}).error(),
              api_error(409, "This conversation is bound to a project. Start a new chat for another project."))
        << project;
  }
  // A body with no settings is still a successful write: the summary comes back and the revision
  // moves on.
  const std::string revision = memory().read([&](DbConnection& c) { return find_conversation(c, "me", conversation_)->revision; });
  auto summary = change(Json::object());
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["id"], conversation_);
  EXPECT_NE(memory().read([&](DbConnection& c) { return find_conversation(c, "me", conversation_)->revision; }), revision);
}

TEST_F(SettingsTest, Refusals) {
  chatgpt_->status = Json{{"signedIn", true}, {"activeAccount", "a"}};
  // The model's own list decides its efforts: max is checked against low and high for gpt-x, but
  // against ChatGPT's general list for the unlisted model "other".
  chatgpt_->model_list = Json::array({{{"id", "gpt-x"}, {"label", "GPT X"}, {"efforts", {"low", "high"}}}});
  // The rows probe edges: 101 letters is one over the model limit, and "--resume" is refused
  // although its characters are all permitted ones.
  const struct {
    Json body;
    ApiError error;
  } cases[] = {
      {Json::array(), api_error(400, "Choose a model, an effort, a provider or a project.")},
      {{{"colour", "red"}}, api_error(400, "Choose a model, an effort, a provider or a project.")},
      {{{"projectId", 5}}, api_error(400, "Choose a project by its id.")},
      {{{"projectId", "p9"}}, api_error(404, "That project is not on this computer.")},
      {{{"model", "has space"}}, api_error(400, "Use a model identifier of up to 100 letters, digits, dots and dashes.")},
      {{{"model", std::string(101, 'a')}}, api_error(400, "Use a model identifier of up to 100 letters, digits, dots and dashes.")},
      {{{"model", "--resume"}}, api_error(400, "Use a model identifier of up to 100 letters, digits, dots and dashes.")},
      {{{"effort", "High"}}, api_error(400, "Choose one of the offered effort levels.")},
      {{{"effort", std::string(21, 'a')}}, api_error(400, "Choose one of the offered effort levels.")},
      {{{"effort", "none"}}, api_error(400, "Effort none is not offered by Claude Code; choose low, medium, high, xhigh, max.")},
      {{{"provider", "ChatGPT"}}, api_error(400, "Choose Claude Code or ChatGPT for this conversation.")},
      {{{"provider", "chatgpt"}, {"model", "other"}, {"effort", "max"}},
       api_error(400, "Effort max is not offered by ChatGPT; choose none, minimal, low, medium, high, xhigh.")},
      {{{"provider", "chatgpt"}, {"model", "gpt-x"}, {"effort", "max"}},
       api_error(400, "Effort max is not offered by GPT X on ChatGPT; choose low, high.")},
  };
  for (const auto& row : cases) EXPECT_EQ(change(row.body).error(), row.error) << row.body;
  // No refused row may leave a partial change behind.
  EXPECT_EQ(stored(), Json::object());

  EXPECT_TRUE(change({{"provider", "chatgpt"}, {"model", "gpt-x"}, {"effort", "high"}}));
  chatgpt_->status = Json{{"signedIn", false}};
  EXPECT_EQ(change({{"provider", "chatgpt"}}).error(),
            api_error(409, "Connect your ChatGPT plan before choosing it for this conversation."));
  // With the service reopened this way, p1 answers 503 although SetUp registered it.
  open_service(false);
  EXPECT_EQ(change({{"projectId", "p1"}}).error(),
            api_error(503, "Devices on this computer is not open; no project can be chosen."));
}

}  // namespace
}  // namespace elvast::chat
