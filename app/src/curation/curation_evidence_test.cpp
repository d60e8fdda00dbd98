/*
 * Builds evidence from rows put into a test store and compares the text and stats exactly where
 * the format matters, or by searching where limits matter. The fixture supplies conversations,
 * participants, messages and events; build turns range bounds into a run for the curator. Messages
 * and events are numbered from 1 in the order they are inserted, which the bounds rely on.
 */
#include "curation/curation_evidence.h"

#include <gtest/gtest.h>

#include "curation/curation_test_support.h"

namespace elvast::curation {
namespace {

using testing::CurationTest;

class EvidenceTest : public CurationTest {
 protected:
  // A conversation with the person and the curator in it.
  void curated_conversation(std::string_view id, std::string_view title) {
    // The participant ids are the conversation id with -person or -curator added; the tests pass
    // them to message to choose the speaker.
    conversation(id, title);
    participant(std::string(id) + "-person", id, "person", "me");
    participant(std::string(id) + "-curator", id, "agent", "curator");
  }

  CurationEvidence build(std::int64_t chat_upto, std::int64_t memory_upto, std::int64_t chat_after = 0,
                         std::int64_t memory_after = 0) {
    // The lower bounds are excluded and default to 0, so an upper bound of 0 gives an empty range
    // and switches that half of the evidence off.
    CurationRun run;
    run.curator_id = "curator";
    run.memory_after = memory_after;
    run.memory_upto = memory_upto;
    run.chat_after = chat_after;
    run.chat_upto = chat_upto;
    auto evidence = build_curation_evidence(*store_, run);
    EXPECT_TRUE(evidence) << evidence.error().message;
    return evidence.value_or(CurationEvidence{});
  }
};

TEST_F(EvidenceTest, NothingQualifyingGivesAnEmptyText) {
  conversation("lonely", "Without the curator");
  participant("lp", "lonely", "person", "me");
  message("m1", "lonely", "lp", "not for the curator");
  event("r1", R"({"kind":"agent","id":"curator"})");
  const CurationEvidence evidence = build(10, 10);
  EXPECT_EQ(evidence.text, "");
  EXPECT_EQ(evidence.stats, (Json{{"messages", 0}, {"events", 0}, {"conversations", Json::array()}, {"omitted", 0}}));
  // The dump starts with conversations although messages is set first: keys are written in
  // alphabetical order.
  EXPECT_TRUE(evidence.stats.dump().starts_with(R"({"conversations":)"));
}

TEST_F(EvidenceTest, MessagesUnderTheirConversationsWithTheirSpeakers) {
  curated_conversation("a", "Plans");
  conversation("b", "Attached");  // the curator is attached, not a participant
  participant("b-person", "b", "person", "me");
  participant("b-helper", "b", "agent", "helper");
  exec("INSERT INTO chat_agents(conversation_id,agent_id) VALUES ('b','curator')");
  // The order of the messages is a, b, a, so the heading of a is expected twice. The line break
  // inside m3 is kept, which lets one message span two lines of the text.
  message("m1", "a", "a-person", "Let us plan.");
  message("m2", "b", "b-helper", "I can help.");
  message("m3", "a", "a-curator", "Noted.\nTwo lines.");
  const CurationEvidence evidence = build(3, 0);
  EXPECT_EQ(evidence.text,
            "\n### Conversation “Plans” (conversation a)\n"
            "- [2025-03-07T08:30:00.000Z] [message m1] The person: Let us plan.\n"
            "\n### Conversation “Attached” (conversation b)\n"
            "- [2025-03-07T08:30:00.000Z] [message m2] Agent helper: I can help.\n"
            "\n### Conversation “Plans” (conversation a)\n"
            "- [2025-03-07T08:30:00.000Z] [message m3] You: Noted.\nTwo lines.\n");
  EXPECT_EQ(evidence.stats.at("conversations"), (Json{"a", "b", "a"}));
  EXPECT_EQ(evidence.stats.at("messages"), 3);
}

TEST_F(EvidenceTest, MessagesAreBoundedByRangeCountLengthAndBudget) {
  curated_conversation("a", "Long");
  for (int i = 1; i <= 70; ++i) message("m" + std::to_string(i), "a", "a-person", "short");
  // Messages 6 to 70 qualify, which is 65. The query stops at 61 rows and 60 become lines.
  CurationEvidence evidence = build(70, 0, 5);
  EXPECT_EQ(evidence.stats.at("messages"), 60);
  EXPECT_EQ(evidence.stats.at("omitted"), 1);  // only the 61st row is fetched and counted
  EXPECT_EQ(evidence.text.find("[message m5]"), std::string::npos);
  EXPECT_NE(evidence.text.find("[message m6]"), std::string::npos);

  curated_conversation("z", "Wide");
  message("long", "z", "z-person", std::string(2000, 'x') );
  // The range after 70 up to 71 holds just the long message. Its 2,000 letters are cut to 1,500,
  // with the line break straight after them.
  evidence = build(71, 0, 70);
  EXPECT_NE(evidence.text.find(std::string(1500, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(evidence.text.find(std::string(1501, 'x')), std::string::npos);
}

TEST_F(EvidenceTest, ALineBeyondTheBudgetIsOmittedWhileLaterShortOnesFit) {
  curated_conversation("a", "Budget");
  const std::string body(1500, 'b');  // about 1,560 bytes a line
  // Seventeen of these lines take 26,476 bytes and leave 1,524 of the 28,000, too few for the
  // eighteenth at 1,558. The small line needs 62 and still fits.
  for (int i = 0; i < 18; ++i) message("big" + std::to_string(i), "a", "a-person", body);
  curated_conversation("c", "Later");
  message("small", "c", "c-person", "fits");
  const CurationEvidence evidence = build(100, 0);
  EXPECT_EQ(evidence.stats.at("messages"), 18);  // 17 big ones and the small one
  EXPECT_EQ(evidence.stats.at("omitted"), 1);
  EXPECT_NE(evidence.text.find("### Conversation “Later” (conversation c)\n- ["), std::string::npos);
  EXPECT_NE(evidence.text.find("[message small] The person: fits"), std::string::npos);
}

TEST_F(EvidenceTest, MemoryChangesOnePerRecordByOthers) {
  // The first event of r1 decides its line, so Plan v2 does not appear. r3 has no title, which
  // leaves two spaces before the bracket. r4 lacks an agent id and readable data, giving the
  // question mark and the word record. For r5 the unreadable actor becomes the person, the numeric
  // type becomes record, and the title is cut from 130 to 120 letters.
  event("r1", R"({"kind":"person"})", R"({"title":"Plan","type":"page"})");
  event("r1", R"({"kind":"person"})", R"({"title":"Plan v2","type":"page"})");
  event("r2", R"({"kind":"agent","id":"curator"})");
  event("r3", R"({"kind":"sync"})", R"({"type":"note"})");
  event("r4", R"({"kind":"agent"})", "not json");
  event("r5", "not json", R"({"title":")" + std::string(130, 't') + R"(","type":7})");
  event("", R"({"kind":"person"})");  // no record: never shown
  const CurationEvidence evidence = build(0, 100);
  EXPECT_EQ(evidence.text,
            "\n### Memory changes\n"
            "- [2025-03-07T08:00:00.000Z] record.updated by the person: page “Plan” [record r1]\n"
            "- [2025-03-07T08:00:00.000Z] record.updated by the workspace sync: note  [record r3]\n"
            "- [2025-03-07T08:00:00.000Z] record.updated by agent ?: record  [record r4]\n"
            "- [2025-03-07T08:00:00.000Z] record.updated by the person: record “" + std::string(120, 't') +
                "” [record r5]\n");
  EXPECT_EQ(evidence.stats.at("events"), 4);
  EXPECT_EQ(evidence.stats.at("omitted"), 0);
}

TEST_F(EvidenceTest, TheEightyFirstRecordIsOmitted) {
  // The ids run from r0 to r80, so the record beyond the limit of 80 lines is r80.
  for (int i = 0; i < 81; ++i) event("r" + std::to_string(i));
  const CurationEvidence evidence = build(0, 1000);
  EXPECT_EQ(evidence.stats.at("events"), 80);
  EXPECT_EQ(evidence.stats.at("omitted"), 1);
  EXPECT_EQ(evidence.text.find("[record r80]"), std::string::npos);
}

}  // namespace
}  // namespace elvast::curation
