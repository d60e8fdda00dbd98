/*
 * Drives the stream reader with hand-built event text and checks the outcome or the failure it
 * ends with. The first helpers build events and items, run feeds the text in pieces of a chosen
 * size until a final step appears, and outcome_of and error_of unpack that step, recording a test
 * failure when it is of the other kind. The limit tests use large pieces to keep the number of
 * feed calls low. One test feeds the reader directly, because it must look at the state between
 * two chunks.
 */
#include "chat/chatgpt/wire/response_stream.h"

#include <gtest/gtest.h>

#include <variant>

#include "chat/chatgpt/wire/chatgpt_error.h"

namespace elvast::chatgpt {
namespace {

// dump() without indentation escapes newlines inside strings, so the event always fits one data
// line. The second newline is the blank line that dispatches it.
std::string sse(const Json& event, std::string_view name = "") {
  std::string text;
  if (!name.empty()) text += "event: " + std::string(name) + "\n";
  return text + "data: " + event.dump() + "\n\n";
}

// The default output is an empty array, which the reader compares with the calls it gathered. A
// test that sends a function call and expects an outcome must therefore list that call here.
Json completed(Json output = Json::array(), Json usage = Json{{"input_tokens", 3}}) {
  return Json{{"type", "response.completed"},
              {"response", {{"status", "completed"}, {"model", "gpt-5.1"}, {"output", output}, {"usage", usage}}}};
}

Json delta(std::string_view text) { return Json{{"type", "response.output_text.delta"}, {"delta", text}}; }

// Every call gets the same id "fc_1"; this is no conflict, since only call_id has to be unique
// within a stream.
Json function_call(std::string_view call_id, std::string_view name = "search") {
  return Json{{"type", "function_call"}, {"call_id", call_id}, {"name", name}, {"arguments", "{}"}, {"id", "fc_1"}};
}

Json item_done(Json item) { return Json{{"type", "response.output_item.done"}, {"item", std::move(item)}}; }

// Feeds the whole text (in pieces of `piece` bytes) and gives the final step.
ResponseStream::Step run(std::string_view text, std::size_t piece = 7) {
  ResponseStream stream;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    ResponseStream::Step step = stream.feed(text.substr(at, piece));
    // Feeding stops at the first final step, as the reader requires.
    if (!std::holds_alternative<std::monostate>(step)) return step;
  }
  // Reached when the text runs out with no final step; outcome_of and error_of both report that as
  // a failure.
  return std::monostate{};
}

// ADD_FAILURE does not stop the test, so an empty outcome is returned and the caller's checks
// still run. An error step records two failures: its message and "no outcome".
ResponseOutcome outcome_of(const ResponseStream::Step& step) {
  if (const auto* error = std::get_if<ApiError>(&step)) ADD_FAILURE() << error->message;
  if (const auto* outcome = std::get_if<ResponseOutcome>(&step)) return *outcome;
  ADD_FAILURE() << "no outcome";
  return {};
}

ApiError error_of(const ResponseStream::Step& step) {
  if (const auto* error = std::get_if<ApiError>(&step)) return *error;
  ADD_FAILURE() << "no error";
  return {};
}

TEST(ResponseStream, CollectsTextItemsAndUsageAcrossChunkBorders) {
  const Json message{{"type", "message"},
                     {"id", "msg_1"},
                     {"role", "assistant"},
                     {"content", Json::array({Json{{"type", "output_text"}, {"text", "Hel"}},
                                              Json{{"type", "refusal"}, {"refusal", "lo"}}})}};
  // The space and "!" make the id invalid, so the item must be kept without it.
  const Json reasoning{{"type", "reasoning"}, {"id", "bad id!"}, {"encrypted_content", "sealed"}};
  // The comment line ends in "\r\n" while the events end in "\n", so both line endings occur in
  // one stream.
  const std::string text = ": keep-alive\r\n" + sse(delta("Hel")) +
                            sse(Json{{"type", "response.refusal.delta"}, {"delta", "lo"}}) + sse(item_done(reasoning)) +
                            sse(item_done(message)) + sse(item_done(function_call("call_1"))) +
                            sse(completed(Json::array({function_call("call_1")}),
                                          Json{{"input_tokens", 3},
                                               {"output_tokens", -1},
                                               {"total_tokens", 3.5},
                                               {"input_tokens_details", {{"cached_tokens", 2}}}}));
  // Pieces of one byte split every token, including "\r\n" and the blank lines; the last size
  // feeds everything in a single call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, text.size()}) {
    const ResponseOutcome outcome = outcome_of(run(text, piece));
    EXPECT_EQ(outcome.text, "Hello");
    EXPECT_EQ(outcome.function_calls, (std::vector<FunctionCall>{{"call_1", "search", "{}"}}));
    ASSERT_EQ(outcome.output_items.size(), 3u);
    // The id is gone and an empty summary has been added, although the service sent none.
    EXPECT_EQ(outcome.output_items[0], (Json{{"type", "reasoning"}, {"summary", Json::array()}, {"encrypted_content", "sealed"}}));
    EXPECT_EQ(outcome.output_items[1]["content"][0]["text"], "Hello");
    EXPECT_EQ(outcome.output_items[1]["id"], "msg_1");
    EXPECT_EQ(outcome.output_items[2]["id"], "fc_1");
    // -1 and 3.5 are not counts, so output_tokens and total_tokens are missing, while 3 and the
    // cached 2 remain.
    EXPECT_EQ(outcome.usage, (Json{{"reported", true},
                                   {"model", "gpt-5.1"},
                                   {"input_tokens", 3},
                                   {"input_tokens_details", {{"cached_tokens", 2}}}}));
  }
}

TEST(ResponseStream, FieldsFollowTheEventStreamRules) {
  // No space, one space and two spaces after the colon.
  EXPECT_EQ(outcome_of(run("data:" + delta("a").dump() + "\n\n" + sse(completed()))).text, "a");
  // Only one space belongs to the field syntax. The second stays in the value, where the JSON
  // parser skips it as whitespace.
  EXPECT_EQ(outcome_of(run("data:  " + delta("a").dump() + "\n\n" + sse(completed()))).text, "a");
  // An event name alone is dropped and does not carry over.
  EXPECT_EQ(outcome_of(run("event: response.refusal.delta\n\n" + sse(delta("b")) + sse(completed()))).text, "b");
  // A lone carriage return does not end a line: all of this is one comment.
  EXPECT_EQ(outcome_of(run(": note\rdata: " + delta("a").dump() + "\n\n" + sse(completed()))).text, "");
  // The JSON type must agree with the event name; without a name it decides.
  EXPECT_EQ(error_of(run(sse(delta("a"), "response.refusal.delta"))), chatgpt_error("truncated"));
  EXPECT_EQ(outcome_of(run(sse(delta("a"), "response.output_text.delta") + sse(completed()))).text, "a");
  // "[DONE]" before the completion fails; after it the outcome is already out.
  EXPECT_EQ(error_of(run("data: [DONE]\n\n")), chatgpt_error("truncated"));
  EXPECT_EQ(outcome_of(run(sse(completed()) + "data: [DONE]\n\n")).text, "");
}

TEST(ResponseStream, RefusesWhatItCannotTrust) {
  struct Case {
    std::string text;
    ApiError expected;
  };
  // Unreadable data, malformed members, a repeated call_id and a differing call count give
  // "truncated". An unsupported item type and an error without a code give "network", while a code
  // sent by the service comes through as its own failure.
  const Case cases[] = {
      {"data: {not json\n\n", chatgpt_error("truncated")},
      {"data: \xff\n\n", chatgpt_error("truncated")},
      {sse(Json{{"type", "response.output_text.delta"}, {"delta", 5}}), chatgpt_error("truncated")},
      {sse(item_done(function_call("call 1"))), chatgpt_error("truncated")},
      {sse(item_done(function_call("c", ""))), chatgpt_error("truncated")},
      {sse(item_done(function_call("c"))) + sse(item_done(function_call("c"))), chatgpt_error("truncated")},
      {sse(item_done(Json{{"type", "web_search_call"}})), chatgpt_error("network")},
      {sse(item_done(function_call("c"))) + sse(completed(Json::array({function_call("c"), function_call("d")}))),
       chatgpt_error("truncated")},
      {sse(Json{{"type", "response.incomplete"}}), chatgpt_error("incomplete")},
      {sse(Json{{"type", "response.completed"}, {"response", {{"status", "in_progress"}}}}), chatgpt_error("incomplete")},
      {sse(Json{{"type", "response.completed"}, {"response", {{"status", "completed"}, {"error", {{"code", "x"}}}}}}),
       chatgpt_error("incomplete")},
      {sse(Json{{"type", "response.failed"}, {"response", {{"error", {{"code", "rate_limit_exceeded"}}}}}}),
       chatgpt_error("rate_limit_exceeded")},
      {sse(Json{{"type", "error"}, {"code", "invalid_token"}}), chatgpt_error("invalid_token")},
      {sse(Json{{"type", "error"}, {"message", "boom"}}), chatgpt_error("network")},
  };
  // The streamed text names the failing case, since all of them share this line.
  for (const auto& c : cases) EXPECT_EQ(error_of(run(c.text)), c.expected) << c.text;
}

TEST(ResponseStream, EnforcesTheConversationLimits) {
  // A text of exactly 4 MiB passes; one byte more fails.
  const std::string quarter = sse(delta(std::string(kReplyTextLimit / 4, 'x')));
  const std::string whole = quarter + quarter + quarter + quarter;
  EXPECT_EQ(outcome_of(run(whole + sse(completed()), 1 << 20)).text.size(), kReplyTextLimit);
  EXPECT_EQ(error_of(run(whole + sse(delta("y")), 1 << 20)), chatgpt_error("limit"));

  std::string nine;
  // The call ids differ, so the ninth call fails on the limit of 8 and not as a duplicate.
  for (int i = 0; i < 9; ++i) nine += sse(item_done(function_call("c" + std::to_string(i))));
  EXPECT_EQ(error_of(run(nine)), chatgpt_error("limit"));

  Json long_call = function_call("c");
  long_call["arguments"] = std::string(kArgumentsLimit + 1, 'a');
  EXPECT_EQ(error_of(run(sse(item_done(long_call)), 1 << 20)), chatgpt_error("limit"));

  std::string many;
  // The <= makes 65 items: 64 are accepted and the last one is refused.
  for (std::size_t i = 0; i <= kOutputItemsLimit; ++i) many += sse(item_done(Json{{"type", "reasoning"}}));
  EXPECT_EQ(error_of(run(many, 1 << 20)), chatgpt_error("limit"));

  // There is no newline, so the failure must come while the line is still being gathered: two
  // pieces of 1 MiB fit, and the single byte after them does not.
  EXPECT_EQ(error_of(run(std::string(kStreamLineLimit + 1, 'x'), 1 << 20)), chatgpt_error("limit"));
  // Each data line fits a line; together they pass the event's limit.
  const std::string data_line = "data: " + std::string(kStreamLineLimit - 6, 'x') + "\n";
  // The first value has 2097146 bytes and its added newline makes 2097147. Six more give 2097153,
  // past the limit of 2097152, so the failure comes before any blank line.
  EXPECT_EQ(error_of(run(data_line + "data: xxxxxx\n", 1 << 20)), chatgpt_error("limit"));

  // Each newline is a blank line and counts as an event, so the last of the 100001 passes the
  // limit.
  std::string blank_lines(kStreamEventsLimit + 1, '\n');
  EXPECT_EQ(error_of(run(blank_lines, 1 << 20)), chatgpt_error("limit"));
}

TEST(ResponseStream, WholeStreamIsBoundedBeforeAnyByteIsUsed) {
  ResponseStream stream;
  // Comment lines, exactly filling the allowance.
  const std::string comment = ":" + std::string(kStreamLineLimit - 2, 'x') + "\n";
  // One comment takes 2 MiB with its newline, so eight of them make exactly 16 MiB.
  std::string chunk;
  while (chunk.size() < kStreamBytesLimit) chunk += comment;
  ASSERT_EQ(chunk.size(), kStreamBytesLimit);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(stream.feed(chunk)));
  // This byte would fit its line easily; it is refused only because the total becomes one more
  // than the allowance.
  EXPECT_EQ(error_of(stream.feed("x")), chatgpt_error("limit"));
}

TEST(ResponsesWireRules, ItemIdsModelNamesAndContentParts) {
  EXPECT_TRUE(is_item_id("msg_1-A"));
  EXPECT_FALSE(is_item_id(""));
  EXPECT_FALSE(is_item_id(std::string(129, 'a')));
  EXPECT_FALSE(is_item_id("a.b"));
  // The character is two bytes in UTF-8, both outside ASCII, so neither counts as a letter.
  EXPECT_FALSE(is_item_id("\u00e9"));
  EXPECT_TRUE(is_model_name("org/gpt-5.1:latest_2"));
  EXPECT_FALSE(is_model_name(std::string(257, 'a')));
  EXPECT_FALSE(is_model_name("gpt 5"));
  EXPECT_FALSE(is_model_name("gpt-\u00e9"));
  const Json parts = Json::array({Json{{"type", "output_text"}, {"text", "one"}},
                                  Json{{"type", "refusal"}, {"refusal", "two"}},
                                  Json{{"type", "other"}, {"text", "three"}},
                                  Json{{"type", "output_text"}},
                                  Json("not an object")});
  // The third part has an unknown type, the fourth has no text and the fifth is not an object; all
  // three are skipped without an error.
  EXPECT_EQ(content_part_texts(parts), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(count_function_calls(Json::array({function_call("a"), Json{{"type", "message"}}, 3})), 1u);
}

}  // namespace
}  // namespace elvast::chatgpt
