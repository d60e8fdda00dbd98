/*
 * Checks the limits and wording of build_turn_context without any store, starting from a small
 * base request that the cases alter. Texts of exact length drive the source, reference and history
 * allowances past their edges, and the manifest's counts, statuses and omissions are then compared
 * with what the two texts contain.
 */
#include "chat/context/turn_context.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace elvast::chat {
namespace {

// The limits of 20 messages and 24000 characters are the ones the history case is worked out
// against.
TurnContextRequest reply_request() {
  TurnContextRequest request;
  request.kind = "reply";
  request.conversation_id = "c";
  request.created_at = "2026-01-01T00:00:00.000Z";
  request.agent = AgentRecord{.id = "a", .name = "Ada", .revision = "r1"};
  request.history_message_limit = 20;
  request.history_character_limit = 24000;
  request.request_speaker = "The person's message";
  request.request_body = "Hello?";
  request.request_message_id = "m";
  return request;
}

// Sets no revision, which is why the text shows "revision unknown".
CanvasSource supplied(std::string id, std::size_t characters) {
  return CanvasSource{.record_id = std::move(id), .title = "T", .mode = "pinned", .status = "supplied",
                      .text = std::string(characters, 'x')};
}

ContextSource attached(std::string id, std::size_t characters) {
  return ContextSource{.record_id = std::move(id), .title = "R", .status = "supplied", .text = std::string(characters, 'y')};
}

TEST(TurnContext, ClipTextCountsCodePoints) {
  EXPECT_EQ(clip_text("abcde", 5), std::pair(std::string("abcde"), false));
  EXPECT_EQ(clip_text("abcdef", 5), std::pair(std::string("abcd\u2026"), true));
  EXPECT_EQ(clip_text("a", 0), std::pair(std::string(), true));
  // Each of these characters takes four bytes in UTF-8, so a count of bytes would give 16 and cut
  // the text.
  EXPECT_EQ(clip_text("\U0001F600\U0001F600\U0001F600\U0001F600", 4).second, false);
  EXPECT_EQ(char_count(kDiscussionContract), 513u);
}

TEST(TurnContext, CanvasSourcesFillTheAllowanceWithoutClipping) {
  auto request = reply_request();
  // s1 uses the whole allowance, s2 no longer fits, and the empty s3 still does. s4 and s5 never
  // ask for room.
  request.context.sources = {supplied("s1", 60000), supplied("s2", 10), supplied("s3", 0),
                             CanvasSource{.record_id = "s4", .title = "Later", .status = "available"},
                             CanvasSource{.record_id = "s5", .status = "unavailable"}};
  request.context.revisions = {{"s1", Json::array({"r"})}};
  auto turn = build_turn_context(std::move(request));
  const Json& sources = turn.manifest["sources"];
  EXPECT_EQ(sources[0]["characters"], 60000);
  EXPECT_EQ(sources[0]["revisions"], Json::array({"r"}));
  EXPECT_EQ(sources[1]["status"], "omitted");
  EXPECT_EQ(sources[1]["reason"], "context limit");
  EXPECT_FALSE(sources[1].contains("text"));
  EXPECT_EQ(sources[2]["status"], "supplied");
  EXPECT_EQ(sources[2]["text"], "");
  EXPECT_EQ(sources[3]["status"], "available");
  // s4 is missing because an offered source is no omission. s5 has no reason of its own, so its
  // status is used.
  EXPECT_EQ(turn.manifest["omissions"],
            Json::array({{{"what", "source"}, {"recordId", "s2"}, {"reason", "The 60000-character source limit was reached."}},
                         {{"what", "source"}, {"recordId", "s5"}, {"reason", "unavailable"}}}));
  EXPECT_NE(turn.system_text.find("- Later [memory s4]"), std::string::npos);
  EXPECT_NE(turn.system_text.find("### T (Memory s3, revision unknown)\n"), std::string::npos);
  EXPECT_TRUE(turn.system_text.starts_with(kDiscussionContract));
}

TEST(TurnContext, AttachedRecordsAreClippedThenOmitted) {
  auto request = reply_request();
  // The first two take 24000 of 32000, the third is cut to the last 8000, and the fourth finds
  // nothing left.
  request.references = {attached("r1", 12000), attached("r2", 12000), attached("r3", 12000), attached("r4", 12000)};
  auto turn = build_turn_context(std::move(request));
  const Json& refs = turn.manifest["request"]["references"];
  EXPECT_EQ(refs[1]["characters"], 12000);
  EXPECT_EQ(refs[2]["characters"], 8000);
  EXPECT_EQ(refs[2]["clipped"], true);
  EXPECT_EQ(refs[3]["status"], "omitted");
  EXPECT_EQ(refs[3]["reason"], "The reference limit was reached.");
  EXPECT_EQ(turn.manifest["omissions"][0]["reason"], "Clipped to 12000 characters.");
  EXPECT_EQ(turn.manifest["omissions"][1]["reason"], "The 32000-character reference limit was reached.");
  EXPECT_EQ(turn.manifest["totals"]["references"], 32000);
  // The total covers whole texts, headings and introduction included, not only the parts.
  EXPECT_EQ(turn.manifest["totals"]["characters"], char_count(turn.system_text) + char_count(turn.prompt_text));

  auto blocked = reply_request();
  blocked.context.memory_blocked = true;
  blocked.references = {attached("r1", 10)};
  auto withheld = build_turn_context(std::move(blocked));
  EXPECT_EQ(withheld.manifest["request"]["references"][0]["status"], "unavailable");
  // With no block to show, the heading is dropped as well.
  EXPECT_EQ(withheld.prompt_text.find("Attached from Memory"), std::string::npos);
  EXPECT_EQ(withheld.manifest["totals"]["references"], 0);
}

TEST(TurnContext, HistoryEndsAtTheFirstMessageThatDoesNotFit) {
  auto request = reply_request();
  // Each message costs 6 + 4000 + 4 = 4010, so five come to 20050 and a sixth would pass 24000.
  // That leaves m15 to m19.
  for (int i = 0; i < 20; ++i) request.history.push_back({"m" + std::to_string(i), "Person", std::string(4000, 'p')});
  request.history.front().body = "short";  // older and shorter: still not taken
  // One character over the clip limit, so m19 is cut to 4000 and costs the same as the others.
  request.history.back().body = std::string(4001, 'q');
  request.earlier_messages = 30;
  auto turn = build_turn_context(std::move(request));
  const Json& history = turn.manifest["history"];
  EXPECT_EQ(history["messages"], 5);
  EXPECT_EQ(history["characters"], 20050);
  EXPECT_EQ(history["messageIds"].front(), "m15");
  EXPECT_EQ(history["clippedMessageIds"], Json::array({"m19"}));
  // Counted from the 30 reported earlier messages, not the 20 candidates: 30 - 5 = 25.
  EXPECT_EQ(turn.manifest["omissions"].back()["reason"],
            "25 earlier message(s) beyond the history limit (20 messages, 24000 characters).");
  EXPECT_TRUE(turn.prompt_text.starts_with("Conversation so far (last 5 of 30 earlier messages):\n[Person] "));
  EXPECT_TRUE(turn.prompt_text.ends_with("The person's message:\nHello?"));
}

TEST(TurnContext, JobTurnsHaveNoIntroductionAndEmptyInstructionsShowAPlaceholder) {
  auto request = reply_request();
  request.kind = "job";
  // Only white space, so trimming leaves nothing and the placeholder appears, while the manifest
  // keeps the empty text.
  request.context.instructions = "  \n ";
  auto turn = build_turn_context(std::move(request));
  EXPECT_TRUE(turn.system_text.starts_with("## Your instructions\n(none on the canvas)\n"));
  EXPECT_EQ(turn.manifest["instructions"]["text"], "");
  EXPECT_EQ(turn.manifest["history"]["omittedMessages"], 0);
  // Blank instructions and an empty history are not reported as omissions.
  EXPECT_EQ(turn.manifest["omissions"], Json::array());
}

}  // namespace
}  // namespace elvast::chat
