/*
 * Feeds single output lines, written as literals, to `parse_claude_stream_line` through a short
 * wrapper and compares the events that come back. Since the parser keeps nothing between lines,
 * each case stands alone and the order of the tests does not matter. Whole events are compared
 * through the variant's equality, which checks the kind of event and its fields at once; larger
 * events are unpacked with `std::get` and checked field by field. Much of the input is malformed
 * on purpose, to pin down when a line loses its event and when it only loses a field.
 */
#include "devices/claude/claude_event.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

std::vector<ClaudeEvent> parse(std::string_view line) { return parse_claude_stream_line(line); }

TEST(ClaudeStreamLine, LinesThatCarryNoEventGiveNothing) {
  // Each line stops at a different check: blank, not an object, cut short, or a `type` that is no
  // string. "System" shows that types are matched by exact case. The two `content` lines have a
  // known type but hold a string or a lone object where blocks are read from an array.
  for (std::string_view line : {
           "", "   \n", "[1,2]", "not json", "{\"type\":\"user\"", R"({"type":7})", R"({"type":"System"})",
           R"({"type":"system","subtype":"compact_boundary"})", R"({"type":"user","message":{"content":"plain"}})",
           R"({"type":"assistant","message":{"content":{"type":"text"}}})",
           R"({"type":"control_request","request_id":"r","request":{"subtype":"interrupt"}})",
           R"({"type":"stream_event","event":{}})",
           R"({"type":"result","type":"assistant"})",  // a key given twice is ambiguous: not read
       }) {
    EXPECT_TRUE(parse(line).empty()) << line;
  }
}

// A text cut inside an emoji leaves its first half escaped alone.
TEST(ClaudeStreamLine, ALoneSurrogateReadsAsTheReplacementCharacter) {
  // In a raw string the escape reaches the parser as six characters, so the JSON reader itself has
  // to cope with the half pair. The rest of the result must survive it, or the run would seem
  // never to end.
  auto result = parse(R"({"type":"result","subtype":"success","is_error":false,"duration_ms":2310,"num_turns":1,)"
                      R"("result":"Here is your cake \ud83d","session_id":"4b1c","total_cost_usd":0.0123})"
                      "\n");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(std::get<ClaudeResult>(result[0]).result_text, "Here is your cake \ufffd");
  auto text = parse(R"({"type":"assistant","message":{"content":[{"type":"text","text":"\ude00 and \ud83d\ude00"}]}})");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0], ClaudeEvent(ClaudeText{"\ufffd and \U0001F600"}));
}

TEST(ClaudeStreamLine, InitWithItsStringTools) {
  // The line feed at the end is left on because `read_claude_stdout` passes lines with it. Of the
  // four tools only the two strings are kept; 3 and null are dropped without losing the list.
  auto events = parse(
      R"({"type":"system","subtype":"init","session_id":"s1","model":"opus","permissionMode":"default",)"
      R"("tools":["Read",3,"Bash",null]})"
      "\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], ClaudeEvent(ClaudeInit{"s1", "opus", "default", {"Read", "Bash"}}));
  // A `tools` that is no array counts as an empty list, and the missing texts stay empty, but the
  // session start is still reported.
  EXPECT_EQ(parse(R"({"type":"system","subtype":"init","tools":"Read"})")[0], ClaudeEvent(ClaudeInit{}));
}

TEST(ClaudeStreamLine, AssistantBlocksKeepTheirOrderAndSkipBlankText) {
  // Five blocks give three events: the blank text and the "thinking" block are left out, and the
  // others keep their order. Blankness is judged on the trimmed text, yet the event carries "
  // word  " with its spaces.
  auto events = parse(R"({"type":"assistant","message":{"content":[
      {"type":"text","text":"  \n "},
      {"type":"text","text":"  word  "},
      {"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls"}},
      {"type":"thinking","thinking":"hm"},
      {"type":"tool_use","id":"t2","name":"Glob"}]}})");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], ClaudeEvent(ClaudeText{"  word  "}));
  EXPECT_EQ(events[1], ClaudeEvent(ClaudeToolUse{"t1", "Bash", Json{{"command", "ls"}}}));
  // A tool call without `input` is still reported, with a null input and not an empty object.
  EXPECT_EQ(events[2], ClaudeEvent(ClaudeToolUse{"t2", "Glob", nullptr}));
}

TEST(ClaudeStreamLine, ToolResultsJoinTheirTextParts) {
  // For t2 the parts that are objects with a `text` are joined by a line feed: "image" has none
  // and "x" is no object, so "a" and "b" give "a\nb". The last part counts even without a `type`.
  auto events = parse(R"({"type":"user","message":{"content":[
      {"type":"tool_result","tool_use_id":"t1","content":"done","is_error":true},
      {"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"a"},{"type":"image"},"x",{"text":"b"}]},
      {"type":"tool_result","tool_use_id":"t3","content":{"text":"c"},"is_error":"yes"},
      {"type":"text","text":"not a result"}]}})");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], ClaudeEvent(ClaudeToolResult{"t1", "done", true}));
  EXPECT_EQ(events[1], ClaudeEvent(ClaudeToolResult{"t2", "a\nb", false}));
  // Neither an object as `content` nor "yes" as `is_error` is converted; the event remains, so the
  // tool call still gets its result.
  EXPECT_EQ(events[2], ClaudeEvent(ClaudeToolResult{"t3", "", false}));
}

TEST(ClaudeStreamLine, PermissionDeniedAndRateLimit) {
  EXPECT_EQ(parse(R"({"type":"system","subtype":"permission_denied","tool_name":"Bash","message":"no"})")[0],
            ClaudeEvent(ClaudePermissionDenied{"Bash", "no"}));
  EXPECT_EQ(parse(R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed"}})")[0],
            ClaudeEvent(ClaudeRateLimit{Json{{"status", "allowed"}}}));
  EXPECT_EQ(parse(R"({"type":"rate_limit_event"})")[0], ClaudeEvent(ClaudeRateLimit{nullptr}));
}

TEST(ClaudeStreamLine, PermissionRequestTakesTheOuterRequestId) {
  // The id stands beside `request`, not inside it, and is the one an answer must repeat. A
  // `description` of the wrong type reads as not given.
  auto events = parse(R"({"type":"control_request","request_id":"req-1","request":{"subtype":"can_use_tool",
      "tool_name":"Write","input":{"file_path":"a.txt"},"tool_use_id":"tu","blocked_path":"/x","description":7}})");
  ASSERT_EQ(events.size(), 1u);
  const auto& request = std::get<ClaudePermissionRequest>(events[0]).request;
  EXPECT_EQ(request.request_id, "req-1");
  EXPECT_EQ(request.tool, "Write");
  EXPECT_EQ(request.input, Json({{"file_path", "a.txt"}}));
  EXPECT_EQ(request.tool_use_id, "tu");
  EXPECT_EQ(request.blocked_path, "/x");
  EXPECT_EQ(request.description, std::nullopt);
  EXPECT_TRUE(request.reason.empty() && request.asked_at.empty() && !request.allow_for_job);

  // Even a request without an id gives an event, with an empty id.
  auto without_id = parse(R"({"type":"control_request","request":{"subtype":"can_use_tool"}})");
  ASSERT_EQ(without_id.size(), 1u);
  EXPECT_EQ(std::get<ClaudePermissionRequest>(without_id[0]).request.request_id, "");
}

TEST(ClaudeStreamLine, ResultFields) {
  auto events = parse(R"({"type":"result","subtype":"success","is_error":false,"result":"Hi",
      "total_cost_usd":2,"duration_ms":1500,"num_turns":3,"usage":{"input_tokens":5},"session_id":"s9"})");
  ASSERT_EQ(events.size(), 1u);
  const auto& result = std::get<ClaudeResult>(events[0]);
  EXPECT_EQ(result.subtype, "success");
  EXPECT_EQ(result.result_text, "Hi");
  EXPECT_EQ(result.cost_usd, 2.0);
  EXPECT_EQ(result.duration_ms, 1500u);
  EXPECT_EQ(result.turns, 3u);
  EXPECT_EQ(result.usage, Json({{"input_tokens", 5}}));
  EXPECT_EQ(result.session_id, "s9");
}

TEST(ClaudeStreamLine, ResultOddValuesFallBack) {
  // Without a `result`, the text comes from the strings in `errors`, joined by line feeds, with 3
  // skipped. Numbers are not coerced: the quoted "1", the fraction 12.5 and the negative -1 each
  // leave their field unset.
  auto events = parse(R"({"type":"result","subtype":"error_during_execution","is_error":true,
      "errors":["first",3,"second"],"total_cost_usd":"1","duration_ms":12.5,"num_turns":-1,
      "session_id":5})");
  const auto& result = std::get<ClaudeResult>(events.at(0));
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.result_text, "first\nsecond");
  EXPECT_EQ(result.cost_usd, std::nullopt);
  EXPECT_EQ(result.duration_ms, std::nullopt);
  EXPECT_EQ(result.turns, std::nullopt);
  EXPECT_EQ(result.usage, nullptr);
  EXPECT_EQ(result.session_id, std::nullopt);

  // The duration is 2^64, one more than 64 bits hold, so it is dropped and not wrapped to 0. The
  // turns are 2^64 - 1, the largest value that fits, and must come through exactly.
  const auto huge_events = parse(R"({"type":"result","duration_ms":18446744073709551616,
      "num_turns":18446744073709551615,"total_cost_usd":0.25})");
  const auto& huge = std::get<ClaudeResult>(huge_events.at(0));
  EXPECT_EQ(huge.duration_ms, std::nullopt);
  EXPECT_EQ(huge.turns, 18446744073709551615u);
  EXPECT_EQ(huge.cost_usd, 0.25);
  EXPECT_EQ(huge.result_text, "");
}

}  // namespace
}  // namespace elvast
