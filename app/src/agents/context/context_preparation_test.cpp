/*
 * Checks how an agent's cards turn into a prepared context: the status of each source, the joined
 * text, the totals and the signals. Each test writes notes to Memory, places them on the agent's
 * Canvas, then prepares directly in a write transaction or through the snapshot or preview call.
 * The cards must be in place first, because a preparation reads the Canvas and the records as they
 * stand at that moment. Later tests cover withheld Memory access, the byte limits, stored
 * snapshots and the preview without texts.
 */
#include "agents/context/context_preparation.h"

#include <gtest/gtest.h>

#include "agents/canvas/canvas_store.h"
#include "agents/canvas_edits/canvas_edits.h"
#include "agents/context/preparation_snapshot.h"
#include "agents/documents/agent_documents.h"
#include "agents/store/agents_test_fixture.h"
#include "memory/records/record_create.h"
#include "memory/records/record_trash.h"
#include "memory/records/record_update.h"
#include "memory/search/record_summary.h"

namespace elvast::agents {
namespace {

// Gives every test a new agent with the instructions "Read closely." and no personality in its
// request, so the effort "medium" that the tests expect is a default and not a choice made here.
class ContextPreparation : public AgentsTest {
 protected:
  void SetUp() override {
    AgentsTest::SetUp();
    auto made = memory_->write([&](DbConnection& c) {
      return create_agent(*store_, c, Json{{"name", "Reader"}, {"instructions", "Read closely."}}, std::nullopt);
    });
    ASSERT_TRUE(made) << made.error().message;
    agent_ = *made;
  }

  // Returns the id a card needs to name the record. A failed creation fails the test through
  // EXPECT but does not stop it, hence the empty id as a fallback.
  std::string note(std::string_view title, std::string_view body) {
    auto made = memory::create_record(*memory_, Json{{"type", "note"}, {"title", title}, {"body", body}}, {});
    EXPECT_TRUE(made) << made.error().message;
    return made ? made->at("id").get<std::string>() : std::string();
  }
  // Adds a card to the agent's Canvas under its current revision.
  Json add(Json body) {
    const std::string canvas_id = agent_["canvasId"];
    // The Canvas is read again for each card, so that several adds in a row each pass the revision
    // the previous one left behind.
    auto view = read_canvas(*store_, canvas_id);
    EXPECT_TRUE(view) << view.error().message;
    auto added = add_canvas_card(*store_, canvas_id, body, view->at("revision").get<std::string>());
    EXPECT_TRUE(added) << added.error().message;
    return added ? *added : Json();
  }
  Json prepare() {
    auto prepared = memory_->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
      // Loads the agent again inside the transaction, so the preparation works from the stored
      // document and not from the copy kept since SetUp.
      auto agent = load_agent(*store_, c, agent_["id"].get<std::string>());
      if (!agent) return std::unexpected(agent.error());
      return prepare_agent_context(*store_, c, *agent);
    });
    EXPECT_TRUE(prepared) << prepared.error().message;
    return prepared ? *prepared : Json();
  }
  // Keeps the order of the sources, so a test can compare the decisions card by card.
  static std::vector<std::string> statuses(const Json& preparation) {
    std::vector<std::string> list;
    for (const Json& source : preparation["sources"]) list.push_back(source["status"]);
    return list;
  }

  // The document as create_agent returned it. It is not refreshed, so the tests take only its id
  // and canvasId.
  Json agent_;
};

TEST_F(ContextPreparation, SourcesAreDecidedInCardOrderAndJoinedIntoTheText) {
  const std::string plan = note("Plan", "Ship on Friday.");
  const std::string spec = note("Spec", "Two screens.");
  const std::string gone = note("Old", "x");
  // Five cards, one for each outcome, laid out by rows: the plan goes in, the spec is only
  // referred to, the second plan card is a duplicate, the old note is missing and the last spec
  // card is unselected. That last card repeats a record too, yet is expected as "unselected", not
  // "duplicate".
  add({{"recordId", plan}, {"x", 0}, {"y", 600}});
  add({{"recordId", spec}, {"x", 300}, {"y", 600}, {"mode", "reference"}});
  add({{"recordId", plan}, {"x", 600}, {"y", 600}});
  add({{"recordId", gone}, {"x", 0}, {"y", 900}});
  add({{"recordId", spec}, {"x", 300}, {"y", 900}, {"selected", false}});
  // The note is deleted only after its card was placed, which leaves a card pointing at a record
  // that is gone. Deleting takes the current revision, so the summary is read first.
  auto gone_row = memory::get_record_summary(*memory_, gone);
  ASSERT_TRUE(gone_row);
  ASSERT_TRUE(memory::delete_record(*memory_, gone, gone_row->at("revision").get<std::string>(), {}));

  const Json preparation = prepare();
  EXPECT_EQ(statuses(preparation),
            (std::vector<std::string>{"included", "reference", "duplicate", "missing", "unselected"}));
  const std::string plan_revision = preparation["sources"][0]["revision"];
  // Only the included source reaches the text: the instructions, a blank line, a bracketed line
  // naming record and revision, then the document itself.
  EXPECT_EQ(preparation["text"], "Read closely.\n\n[Memory source " + plan + "; revision " + plan_revision +
                                     "; person-approved standing source]\n# Plan\n\nShip on Friday.");
  // A document's text is its title as a heading and its body.
  EXPECT_EQ(preparation["sources"][0]["text"], "# Plan\n\nShip on Friday.");
  EXPECT_EQ(preparation["totals"]["includedDocuments"], 1);
  // One document is inspected for five cards: the reference, duplicate, missing and unselected
  // cards do not add to the count.
  EXPECT_EQ(preparation["totals"]["inspectedDocuments"], 1);
  EXPECT_EQ(preparation["omissions"].size(), 4u);
  EXPECT_EQ(preparation["signals"],
            Json({{"changedOrStaleSources", 0}, {"duplicateSources", 1}, {"missingSources", 1}, {"referencesNotRequested", 1}}));
  EXPECT_EQ(preparation["instructions"], "Read closely.");
  EXPECT_EQ(preparation["effort"], "medium");
  EXPECT_EQ(preparation["state"], "prepared");

  // A change to a source shows in the next preparation.
  auto changed = memory::update_record(*memory_, plan, {{"body", "Ship on Monday."}}, plan_revision, {});
  ASSERT_TRUE(changed) << changed.error().message;
  const Json next = prepare();
  EXPECT_NE(next["id"], preparation["id"]);
  EXPECT_NE(next["sources"][0]["revision"], plan_revision);
  // The card was not touched; only the record behind it was edited after the card was placed, and
  // that is enough to raise the changed signal from 0 to 1.
  EXPECT_EQ(next["sources"][0]["changedSinceSelection"], true);
  EXPECT_EQ(next["signals"]["changedOrStaleSources"], 1);
  EXPECT_NE(next["text"].get<std::string>().find("Ship on Monday."), std::string::npos);
}

TEST_F(ContextPreparation, WithoutMemoryAccessNothingIsRead) {
  add({{"recordId", note("Plan", "x")}});
  // Withdraws Memory access after the card is placed. The source then turns to "denied", while the
  // instructions still make up the text because they do not come from Memory.
  add({{"setting", "access"}, {"value", {{"memory", "none"}}}});
  const Json preparation = prepare();
  EXPECT_EQ(statuses(preparation), std::vector<std::string>{"denied"});
  EXPECT_EQ(preparation["text"], "Read closely.");
  EXPECT_EQ(preparation["totals"]["inspectedDocuments"], 0);
}

TEST_F(ContextPreparation, DocumentsThatDoNotFitAreLeftOutWhole) {
  // Each text is "# <one letter>\n\n" (5 bytes) and the body.
  const std::size_t heading = 5;
  // With its 5-byte heading this text is 12,289 bytes, one over the limit for a document; the next
  // two are exactly 12,288 and so pass that check.
  const std::string big = note("B", std::string(kDocumentBytes + 1 - heading, 'b'));
  const std::string fits = note("F", std::string(kDocumentBytes - heading, 'f'));
  const std::string next = note("N", std::string(kDocumentBytes - heading, 'n'));
  const std::string small = note("S", "s");
  // All four cards share one position and carry the orders 1 to 4. Two documents of 12,288 bytes
  // would alone fill the 24,576 bytes, leaving no room for the instructions and source lines, so
  // the third is left out. The 6-byte fourth still goes in, which shows that one document that
  // does not fit does not end the pass.
  add({{"recordId", big}, {"x", 0}, {"y", 0}, {"order", 1}});
  add({{"recordId", fits}, {"x", 0}, {"y", 0}, {"order", 2}});
  add({{"recordId", next}, {"x", 0}, {"y", 0}, {"order", 3}});
  add({{"recordId", small}, {"x", 0}, {"y", 0}, {"order", 4}});
  const Json preparation = prepare();
  EXPECT_EQ(statuses(preparation), (std::vector<std::string>{"document-size", "included", "context-size", "included"}));
  // The size is reported for a document that was left out as well.
  EXPECT_EQ(preparation["sources"][0]["bytes"], kDocumentBytes + 1);
  EXPECT_LE(preparation["totals"]["bytes"].get<std::size_t>(), kContextBytes);
}

TEST_F(ContextPreparation, SnapshotsAreStoredForGoodAndHandedToChat) {
  const std::string plan = note("Plan", "Ship.");
  add({{"recordId", plan}});
  auto first = save_preparation_snapshot(*store_, agent_["id"].get<std::string>());
  ASSERT_TRUE(first) << first.error().message;
  auto second = save_preparation_snapshot(*store_, agent_["id"].get<std::string>());
  ASSERT_TRUE(second) << second.error().message;
  // Nothing changed between the two calls, yet each makes a preparation with its own id, so both
  // rows can be stored.
  EXPECT_NE(first->preparation_id, second->preparation_id);
  EXPECT_EQ(first->instructions, "Read closely.");
  EXPECT_EQ(first->effort, "medium");
  EXPECT_EQ(first->provider, std::nullopt);
  EXPECT_FALSE(first->memory_unavailable);
  ASSERT_EQ(first->chat_sources.size(), 1u);
  EXPECT_EQ(first->chat_sources[0].kind, "supplied");
  EXPECT_EQ(first->chat_sources[0].text, "# Plan\n\nShip.");
  EXPECT_EQ(first->included_revisions.count(plan), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM local_agent_contexts"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM local_agent_activity WHERE json_extract(document,'$.kind')='context.prepared'"), 2);
  auto held = memory_->lock();
  // Both statements must fail, as the table's triggers keep stored snapshots from being removed or
  // altered.
  EXPECT_FALSE(held.connection().execute_batch("DELETE FROM local_agent_contexts"));
  EXPECT_FALSE(held.connection().execute_batch("UPDATE local_agent_contexts SET agent_id='x'"));
}

TEST_F(ContextPreparation, ThePreviewHoldsNoTexts) {
  add({{"recordId", note("Plan", "Secret plan")}});
  auto preview = agent_preparation(*store_, agent_["id"].get<std::string>());
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_FALSE(preview->contains("text"));
  EXPECT_FALSE(preview->contains("instructions"));
  EXPECT_FALSE(preview->at("sources")[0].contains("text"));
  EXPECT_EQ(preview->at("totals")["includedDocuments"], 1);
  // An id that belongs to no agent gives 404, not an empty preview.
  EXPECT_EQ(agent_preparation(*store_, id(9)).error().status, 404);
}

}  // namespace
}  // namespace elvast::agents
