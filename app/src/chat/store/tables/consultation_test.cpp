/*
 * Exercises consultations and tool-call records against the fixture's database. Rows that need
 * exact times or broken content are written with raw SQL through exec; the store functions then
 * run on them, and the results are read back through the lookup functions. The consultation cases
 * cover the hourly limit, a repeated exchange and the state of the answering turn, while the last
 * case covers how tool calls are recorded and listed.
 */
#include "chat/store/tables/consultation.h"

#include "chat/store/tables/chat_test_fixture.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/tool_calls.h"

namespace elvast::chat {
namespace {

class ConsultationTest : public ChatTablesTest {
 protected:
  // Sender and recipient are fixed, and the note id follows from the id: c10 gets note-c10. The
  // creation time equals the cutoff of the limit test, so a consultation recorded there counts
  // towards the limit itself.
  Consultation consultation(std::string id, std::string origin, std::string exchange, std::string turn) {
    return {id, origin, exchange, "s", "r", turn, "note-" + id, false, "2026-01-01T00:00:00.000Z"};
  }
};

TEST_F(ConsultationTest, HourlyLimitCountsOnlyRecentOnesFromTheOrigin) {
  auto origin = make_conversation(1);
  auto other = make_conversation(2);
  // Nine rows at exactly the cutoff leave room for one more below the limit of 10. The VALUES are
  // positional and depend on the column order of the table.
  for (int i = 0; i < 9; ++i) {
    exec(fmt::format("INSERT INTO chat_consultations VALUES('k{0}', 'me', '{1}', 'e{0}', 's', 'r', 't', 'n', 0,"
                     " '2026-01-01T00:00:00.000Z')",
                     i, origin));
  }
  // Neither row may count: the first is one millisecond before the cutoff, and the second has the
  // origin only as its exchange. Counting either would make 10 and refuse the tenth consultation
  // below.
  exec(fmt::format("INSERT INTO chat_consultations VALUES('old', 'me', '{0}', 'eo', 's', 'r', 't', 'n', 0,"
                   " '2025-12-31T23:59:59.999Z');"
                   "INSERT INTO chat_consultations VALUES('x', 'me', '{1}', '{0}', 's', 'r', 't', 'n', 0,"
                   " '2026-01-01T00:00:00.000Z')",
                   origin, other));
  const std::string cutoff = "2026-01-01T00:00:00.000Z";  // an equal time still counts
  add_turn("t10", origin, "preparing", "{}", "consult");
  auto tenth = record_consultation(chat_, consultation("c10", origin, "ex10", "t10"), cutoff);
  ASSERT_TRUE(tenth) << tenth.error().message;
  // Recording moved the turn out of preparing in the same write.
  EXPECT_EQ(find_turn_locked(chat_, "t10").value().state, "queued");
  EXPECT_FALSE(consultation_json(*tenth).contains("noteMessageId"));
  EXPECT_EQ(consultation_json(*tenth)["noted"], false);

  add_turn("t11", origin, "preparing", "{}", "consult");
  // c10 brought the count to 10, so a new exchange is refused, and the refusal returns before the
  // turn update.
  auto refused = record_consultation(chat_, consultation("c11", origin, "ex11", "t11"), cutoff);
  EXPECT_EQ(refused.error(), api_error(429, "This conversation has reached its hourly consultation limit."));
  EXPECT_EQ(find_turn_locked(chat_, "t11").value().state, "preparing");

  // The exchange's own consultation is answered even at the limit.
  auto repeated = record_consultation(chat_, consultation("c12", origin, "ex10", "t11"), cutoff);
  ASSERT_TRUE(repeated);
  // The stored row comes back, so the id is c10 and not the c12 passed in.
  EXPECT_EQ(repeated->id, "c10");
}

TEST_F(ConsultationTest, BlockedTurnKeepsItsStateAndNotedIsSetOnce) {
  auto origin = make_conversation(1);
  add_turn("t", origin, "blocked", "{}", "consult");
  ASSERT_TRUE(record_consultation(chat_, consultation("c", origin, "ex", "t"), "2020-01-01T00:00:00.000Z"));
  // Only a preparing turn is queued; the consultation is recorded all the same.
  EXPECT_EQ(find_turn_locked(chat_, "t").value().state, "blocked");
  memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    TRY(mark_consultation_noted(c, "c"));
    // No row has this id, so the update matches nothing and returns success.
    return mark_consultation_noted(c, "nobody");
  });
  auto found = find_consultation_by_turn_locked(chat_, "t").value();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->noted);
}

TEST_F(ChatTablesTest, ToolCallsAreRecordedOnceAndListedBySeq) {
  auto record = [&](std::string_view turn, std::string_view call, std::int64_t seq, std::string_view state,
                    std::string_view result, Json touched) {
    return memory().write([&](DbConnection& c) {
      return record_tool_call(c, {.turn_id = turn, .call_id = call, .seq = seq, .name = "memory.read",
                                  .arguments_sha256 = "ab", .state = state, .result = result, .touched = touched});
    });
  };
  // The calls go in with seq 3, 1, 2, so the listing below cannot pass by insertion order alone.
  ASSERT_TRUE(record("t", "c3", 3, "done", "{\"ok\":true}", Json::array({"r1"})));
  ASSERT_TRUE(record("t", "c1", 1, "failed", "not json", Json::array()));
  ASSERT_TRUE(record("t", "c2", 2, "done", "{}", Json::object()));
  // Turn t already has a c1, so this one is dropped: the first keeps its seq of 1 and its failed
  // state. The same call id under turn u is a separate record.
  ASSERT_TRUE(record("t", "c1", 9, "done", "{}", Json::array()));  // ignored
  ASSERT_TRUE(record("u", "c1", 1, "done", "{}", Json::array()));  // another turn
  // An unknown state is refused with an error and adds no row, which is why three calls are
  // listed.
  auto refused = record("t", "c4", 4, "maybe", "{}", Json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 500);
  // Breaks the stored JSON of c3 directly, to see the listing fall back to an empty array for it.
  exec("UPDATE chat_tool_calls SET touched='{' WHERE call_id='c3'");
  auto listed = list_tool_calls(memory(), "t").value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["callId"], "c1");
  EXPECT_EQ(listed[0]["state"], "failed");
  // A result that is not valid JSON is listed as null and does not fail the listing.
  EXPECT_EQ(listed[0]["result"], nullptr);
  // A valid object is passed on as it is; the array fallback is for text that cannot be parsed.
  EXPECT_EQ(listed[1]["touched"], Json::object());
  EXPECT_EQ(listed[2]["touched"], Json::array());
  EXPECT_TRUE(list_tool_calls(memory(), "none").value().empty());
}

}  // namespace
}  // namespace elvast::chat
