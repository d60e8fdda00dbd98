/*
 * Checks how a model entry of the service becomes the program's own record, which reasoning
 * efforts an entry admits and which entries may be offered for choice, and then the JSON body
 * built for a Responses call. Each case builds its JSON inline and calls the functions directly,
 * so there is no fixture or network and the order of the tests does not matter.
 */
#include "chat/chatgpt/wire/model_entry.h"

#include <gtest/gtest.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "chat/chatgpt/wire/responses_request.h"
#include "core/json.h"

namespace elvast::chatgpt {
namespace {

TEST(ChatgptModelEntry, LabelFallsBackToSlugThenChatgpt) {
  // Comparing the whole object also proves that an entry without levels gets no efforts member.
  EXPECT_EQ(chatgpt_model_entry(Json{{"slug", "gpt-x"}, {"display_name", "GPT X"}}),
            (Json{{"id", "gpt-x"}, {"label", "GPT X"}, {"provider", "chatgpt"}, {"source", "account"}}));
  EXPECT_EQ(chatgpt_model_entry(Json{{"slug", "gpt-x"}})["label"], "gpt-x");
  const Json bare = chatgpt_model_entry(Json::object());
  EXPECT_EQ(bare["label"], "ChatGPT");
  EXPECT_TRUE(bare["id"].is_null());
  EXPECT_FALSE(bare.contains("efforts"));
}

TEST(ChatgptModelEntry, ReasoningLevelsTakeTextsAndEffortMembers) {
  // The number 3 and the object with only a description yield no level and are skipped, so two of
  // the four elements remain.
  const Json entry{{"slug", "m"},
                   {"supported_reasoning_levels",
                    Json::array({"low", Json{{"effort", "high"}}, 3, Json{{"description", "x"}}})}};
  EXPECT_EQ(chatgpt_model_entry(entry)["efforts"], Json::array({"low", "high"}));
  EXPECT_TRUE(check_reasoning_effort(entry, "high").has_value());
  EXPECT_EQ(check_reasoning_effort(entry, "High").error(), chatgpt_error("effort"));
  // "medium" belongs to the general set, but an entry that lists its own levels admits only those.
  EXPECT_EQ(check_reasoning_effort(entry, "medium").error(), chatgpt_error("effort"));

  // An empty list still counts as a list: efforts is present but empty, and "low" is refused. Only
  // a missing list brings in the general set, as the next case shows.
  const Json none{{"slug", "m"}, {"supported_reasoning_levels", Json::array()}};
  EXPECT_EQ(chatgpt_model_entry(none)["efforts"], Json::array());
  EXPECT_FALSE(check_reasoning_effort(none, "low").has_value());

  const Json unlisted{{"slug", "m"}};
  EXPECT_TRUE(check_reasoning_effort(unlisted, "xhigh").has_value());
  EXPECT_FALSE(check_reasoning_effort(unlisted, "max").has_value());
}

TEST(ChatgptModelEntry, ListedModelsHaveListVisibilityAndAUsableSlug) {
  EXPECT_TRUE(is_listed_model(Json{{"slug", "m"}, {"visibility", "list"}}));
  EXPECT_FALSE(is_listed_model(Json{{"slug", "m"}, {"visibility", "hide"}}));
  EXPECT_FALSE(is_listed_model(Json{{"slug", ""}, {"visibility", "list"}}));
  // 257 bytes is one more than kModelSlugLimit, and 256 is the last length that passes.
  EXPECT_FALSE(is_listed_model(Json{{"slug", std::string(257, 'm')}, {"visibility", "list"}}));
  EXPECT_TRUE(is_listed_model(Json{{"slug", std::string(256, 'm')}, {"visibility", "list"}}));
  EXPECT_FALSE(is_listed_model(Json("m")));
}

TEST(ResponsesRequestBody, ToolKeysComeOnlyWithTools) {
  ResponsesCall call{"gpt-x", "Be brief.", Json::array({Json{{"role", "user"}, {"content", "hi"}}}), std::nullopt,
                     Json::array()};
  const Json plain = responses_request_body(call);
  // The whole body is compared, so a stray reasoning or tools member in a plain call would fail
  // here.
  EXPECT_EQ(plain, (Json{{"input", call.input},
                         {"instructions", "Be brief."},
                         {"model", "gpt-x"},
                         {"store", false},
                         {"stream", true}}));
  call.effort = "low";
  call.tools = Json::array({Json{{"type", "function"}, {"name", "search"}}});
  const Json with_tools = responses_request_body(call);
  EXPECT_EQ(with_tools["reasoning"], (Json{{"effort", "low"}}));
  EXPECT_EQ(with_tools["tools"], call.tools);
  EXPECT_EQ(with_tools["tool_choice"], "auto");
  EXPECT_EQ(with_tools["parallel_tool_calls"], false);
  EXPECT_EQ(with_tools["include"], Json::array({"reasoning.encrypted_content"}));
}

}  // namespace
}  // namespace elvast::chatgpt
