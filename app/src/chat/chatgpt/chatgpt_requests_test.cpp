/*
 * Drives the model list, one-shot text and turn requests against a scripted fake service, then
 * checks both the answer given and the requests the fake recorded. A test queues the fake's next
 * answer first, makes the call on its own thread and reads the last recorded body back. Tests that
 * interrupt a running request start a second thread, which waits until the fake has recorded one
 * more request before it changes anything. For that, the count of requests has to be taken before
 * the call is made.
 */
#include "chat/chatgpt/chatgpt_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chat/chatgpt/fake_chatgpt.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json_reader.h"

namespace elvast::chatgpt {
namespace {


// The same call stands in the stream twice, once as a finished item and once in the completed
// response's output. The turn test expects one function call from it, so a reader that collects
// from both places has to count it once.
Json function_call_stream() {
  const Json call{{"type", "function_call"}, {"call_id", "call_1"}, {"name", "search"}, {"arguments", "{\"q\":1}"}};
  return Json::array({Json{{"type", "response.output_item.done"}, {"item", call}},
                      Json{{"type", "response.completed"},
                           {"response", {{"status", "completed"}, {"output", Json::array({call})}}}}});
}

// A stream that sends a delta every 200 ms for a while and then completes.
Json slow_stream(int deltas) {
  // The pace is not set here but by the chunkDelayMs scripted beside the stream. With 20 deltas at
  // 200 ms the stream lasts about 4 s, and with 50 at 100 ms about 5 s, well past the time limits
  // the tests check. A request that ran to the end of the stream would therefore fail them.
  Json events = Json::array();
  for (int i = 0; i < deltas; ++i) events.push_back(Json{{"type", "response.output_text.delta"}, {"delta", "."}});
  events.push_back(Json{{"type", "response.completed"}, {"response", {{"status", "completed"}}}});
  return events;
}

struct RequestsTest : testing::SignedInTest {
  // Input and instructions are fixed so that a test varies only what it checks. Passing account.id
  // ties the request to the signed-in account; tests that leave the account open call
  // request_chatgpt_response directly with nullopt.
  std::expected<ResponseOutcome, ApiError> turn(const std::string& model, std::optional<std::string> effort,
                                                const Json& tools, const CancelCheck& cancel = {}) const {
    const Json input = Json::array({Json{{"role", "user"}, {"content", "hello"}}});
    return request_chatgpt_response(sessions, account.id, model, effort, "Be brief.", input, tools, cancel);
  }
  // The array holds one answer, so it serves one request; a later turn in the same test gets the
  // fake's usual reply again.
  void script_responses(Json answer) const {
    fake.control({{"script", {{"POST /v1/responses", Json::array({std::move(answer)})}}}});
  }
  // The list covers the whole test so far, which is why callers take back() or compare sizes with
  // an earlier count.
  std::vector<Json> responses_sent() const { return fake.requests("/v1/responses"); }
};

TEST_F(RequestsTest, ModelListKeepsTheListedModelsInTheServicesOrder) {
  const Json models = list_chatgpt_models(sessions).value();
  // An entry without efforts has no such key at all, rather than an empty list, as gpt-fake-mini
  // shows.
  EXPECT_EQ(models, Json::array({Json{{"id", "gpt-fake"},
                                      {"label", "GPT Fake"},
                                      {"provider", "chatgpt"},
                                      {"source", "account"},
                                      {"efforts", {"low", "medium", "high"}}},
                                 Json{{"id", "gpt-fake-mini"}, {"label", "gpt-fake-mini"}, {"provider", "chatgpt"}, {"source", "account"}}}));
  EXPECT_EQ(fake.requests("/v1/models").back()["authorization"], "Bearer " + account.tokens->access);

  // An empty slug and an entry without a visibility are both left out. The list that remains is
  // empty, and that is still a success.
  fake.control({{"models", Json::array({Json{{"slug", ""}, {"visibility", "list"}}, Json{{"slug", "x"}}})}});
  EXPECT_EQ(list_chatgpt_models(sessions).value(), Json::array());
  // Two scripted answers for the two calls below: first "models" is an object instead of an array,
  // then it is missing. Unlike an empty list, both are errors.
  fake.control({{"script", {{"GET /v1/models", Json::array({Json{{"json", {{"models", Json::object()}}}}, Json{{"json", Json::object()}}})}}}});
  EXPECT_EQ(list_chatgpt_models(sessions).error(), chatgpt_error("model"));
  EXPECT_EQ(list_chatgpt_models(sessions).error(), chatgpt_error("model"));
}

TEST_F(RequestsTest, ModelListOfAnAccountThatChangedMeanwhileIsDropped) {
  // The hold keeps the fake's answer back until "models" is released, so the account changes after
  // the request went out and before its answer arrives.
  fake.control({{"script", {{"GET /v1/models", Json::array({Json{{"hold", "models"}, {"default", true}}})}}}});
  const std::size_t listed = fake.requests("/v1/models").size();
  std::thread sign_out([&] {
    while (fake.requests("/v1/models").size() == listed) ::usleep(10'000);
    // Only the generation changes while the account stays in place with the same id, so comparing
    // ids alone would not notice it.
    change_state([](State& state) { state.accounts.at(0).generation = "signed out meanwhile"; });
    fake.control({{"release", "models"}});
  });
  // The checks made while a helper thread is unjoined are EXPECT, not ASSERT: an early return
  // would destroy a joinable std::thread, which ends the program.
  EXPECT_EQ(list_chatgpt_models(sessions).error(), chatgpt_error("cancelled"));
  sign_out.join();
}

TEST_F(RequestsTest, OneShotTextRequestAnswersTheReplyAndUsage) {
  const TextReply reply = complete_text_with_chatgpt(sessions, "gpt-fake", std::nullopt, "Be brief.", "hello").value();
  EXPECT_EQ(reply.text, "Echo: hello");
  EXPECT_EQ(reply.usage, (Json{{"reported", true}, {"model", "gpt-fake"}, {"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}));
  const Json body = read_json(responses_sent().back()["body"].get<std::string>()).value();
  // Comparing the whole body also shows what is absent: without an effort or tools, no reasoning,
  // tools or tool_choice is sent.
  EXPECT_EQ(body, (Json{{"input", Json::array({Json{{"role", "user"}, {"content", "hello"}}})},
                        {"instructions", "Be brief."},
                        {"model", "gpt-fake"},
                        {"store", false},
                        {"stream", true}}));

  // This stream completes with a function call and no text, which a one-shot text request answers
  // with an error instead of an empty reply.
  script_responses(Json{{"sse", function_call_stream()}});
  EXPECT_EQ(complete_text_with_chatgpt(sessions, "gpt-fake", std::nullopt, "", "hello").error(), chatgpt_error("network"));
}

TEST_F(RequestsTest, TurnRequestSendsToolsAndAnswersTheFunctionCalls) {
  script_responses(Json{{"sse", function_call_stream()}});
  const Json tools = Json::array({Json{{"type", "function"}, {"name", "search"}, {"parameters", Json::object()}}});
  const ResponseOutcome outcome = turn("gpt-fake", "high", tools).value();
  EXPECT_EQ(outcome.function_calls, (std::vector<FunctionCall>{{"call_1", "search", "{\"q\":1}"}}));
  const Json body = read_json(responses_sent().back()["body"].get<std::string>()).value();
  EXPECT_EQ(body["tools"], tools);
  EXPECT_EQ(body["reasoning"], (Json{{"effort", "high"}}));
  EXPECT_EQ(body["tool_choice"], "auto");

  // "default" (or none) sends no reasoning and skips the check.
  EXPECT_TRUE(turn("gpt-fake-mini", "default", Json::array()).has_value());
  EXPECT_FALSE(read_json(responses_sent().back()["body"].get<std::string>())->contains("reasoning"));
}

// Model and effort names are matched with their case, so "GPT-FAKE" and "High" are refused. Of the
// four turns before the count is checked, only the one for gpt-fake-hidden reaches the service,
// hence sent + 1.
TEST_F(RequestsTest, ModelAndEffortAreCheckedBeforeAnythingIsSent) {
  const std::size_t sent = responses_sent().size();
  EXPECT_EQ(turn("GPT-FAKE", std::nullopt, Json::array()).error(), chatgpt_error("model"));
  EXPECT_EQ(turn("gpt-fake", "xhigh", Json::array()).error(), chatgpt_error("effort"));
  EXPECT_EQ(turn("gpt-fake", "High", Json::array()).error(), chatgpt_error("effort"));
  EXPECT_EQ(turn("gpt-fake-hidden", std::nullopt, Json::array()).has_value(), true);  // listed or not, the account has it
  EXPECT_EQ(responses_sent().size(), sent + 1);
  // The account id given is not the signed-in one, so the request is refused instead of going out
  // under another account.
  EXPECT_EQ(request_chatgpt_response(sessions, "another", "gpt-fake", std::nullopt, "", Json::array(), Json::array(), {})
                .error(),
            chatgpt_error("account_changed"));
}

// The hidden model comes first and is passed over; of the two listed ones the earlier wins, so the
// order of the service's list decides.
TEST_F(RequestsTest, NoModelChosenAsksForTheAccountsFirstListedModel) {
  fake.control({{"models", Json::array({Json{{"slug", "gpt-fake-hidden"}, {"visibility", "hide"}},
                                        Json{{"slug", "gpt-fake-mini"}, {"visibility", "list"}},
                                        Json{{"slug", "gpt-fake"}, {"visibility", "list"}}})}});
  ASSERT_TRUE(turn("", std::nullopt, Json::array()).has_value());
  EXPECT_EQ(read_json(responses_sent().back()["body"].get<std::string>()).value()["model"], "gpt-fake-mini");

  // An account that lists no model has no default to answer with.
  fake.control({{"models", Json::array({Json{{"slug", "gpt-fake-hidden"}, {"visibility", "hide"}}})}});
  EXPECT_EQ(turn("", std::nullopt, Json::array()).error(), chatgpt_error("model"));
}

TEST_F(RequestsTest, WhatWouldBeSentIsLimitedToFourMebibytes) {
  const Json item{{"role", "user"}, {"content", "hi"}};
  const std::size_t item_size = item.dump().size();
  // The item is 30 bytes as JSON, so the instructions get kRequestSizeLimit - 30 bytes and the sum
  // meets the limit exactly. That this passes and one more 'i' fails shows that instructions and
  // items are counted, without the JSON around them.
  const std::string instructions(kRequestSizeLimit - item_size, 'i');
  EXPECT_TRUE(request_chatgpt_response(sessions, std::nullopt, "gpt-fake", std::nullopt, instructions,
                                       Json::array({item}), Json::array(), {})
                  .has_value());
  const std::size_t sent = responses_sent().size();
  EXPECT_EQ(request_chatgpt_response(sessions, std::nullopt, "gpt-fake", std::nullopt, instructions + "i",
                                     Json::array({item}), Json::array(), {})
                .error(),
            chatgpt_error("limit"));
  EXPECT_EQ(responses_sent().size(), sent);
}

TEST_F(RequestsTest, StopCheckEndsTheRequestBeforeOrWhileItRuns) {
  const std::size_t sent = responses_sent().size();
  // The check says stop from the start, so the request must end before anything is sent, which the
  // unchanged count confirms.
  EXPECT_EQ(turn("gpt-fake", std::nullopt, Json::array(), [] { return true; }).error(), chatgpt_error("cancelled"));
  EXPECT_EQ(responses_sent().size(), sent);

  script_responses(Json{{"sse", slow_stream(20)}, {"chunkDelayMs", 200}});
  // Written by the helper thread while the running request reads it, hence atomic.
  std::atomic<bool> stop = false;
  std::thread person([&] {
    while (responses_sent().size() == sent) ::usleep(10'000);
    ::usleep(300'000);
    // Set about 300 ms after the request was recorded, when the stream of about 4 s is under way.
    // The limit of 2 s below leaves room for a slow machine but not for reading the stream to its
    // end.
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(turn("gpt-fake", std::nullopt, Json::array(), [&] { return stop.load(); }).error(), chatgpt_error("cancelled"));
  person.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(RequestsTest, AccountChangedDuringTheStreamCancelsIt) {
  script_responses(Json{{"sse", slow_stream(20)}, {"chunkDelayMs", 200}});
  const std::size_t sent = responses_sent().size();
  std::thread switcher([&] {
    while (responses_sent().size() == sent) ::usleep(10'000);
    // No cancel check is passed in this test, so the cleared active account alone has to end the
    // request.
    change_state([](State& state) { state.active.reset(); });
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(turn("gpt-fake", std::nullopt, Json::array()).error(), chatgpt_error("cancelled"));
  switcher.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(RequestsTest, DeadlineEndsARequestThatDoesNotFinish) {
  ManualClock clock;
  // A copy of the context takes the manual clock, so the fixture's own sessions keep theirs. The
  // clock is declared before the context that points to it and so is destroyed after it.
  auto context = std::make_shared<ChatgptContext>(*sessions.context);
  context->clock = &clock;
  const ChatgptSessions timed{sessions.folder, context};
  script_responses(Json{{"sse", slow_stream(50)}, {"chunkDelayMs", 100}});
  const std::size_t sent = responses_sent().size();
  std::thread time_passes([&] {
    while (responses_sent().size() == sent) ::usleep(10'000);
    // Moves the clock over the whole deadline in one step, but only once the request has been
    // recorded; earlier, the time could pass before the request had taken its start.
    clock.advance(kRequestDeadline);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = request_chatgpt_response(timed, std::nullopt, "gpt-fake", std::nullopt, "", Json::array(),
                                                Json::array(), [] { return false; });
  time_passes.join();
  EXPECT_EQ(outcome.error(), chatgpt_error("timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace elvast::chatgpt
