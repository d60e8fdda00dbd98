/*
 * Drives an agent's proposed work through dispatch, permission, decline and failure, and checks
 * what is left behind. Tests that use the shared fixture write a proposal straight into a turn's
 * manifest, run the service, then read the outcome back from that manifest, from the jobs and
 * projects delivery recorded, and from the posted chat messages. The work's status is the thread
 * to follow: it leaves "proposed" for "started", "awaiting-permission", "declined" or "failed".
 * Callbacks on the folder and job steps run code in the middle of an operation, which fixes the
 * order of competing changes without threads.
 */
#include "chat/mod/work_delegation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chat/mod/job_start.h"
#include "chat/mod/turn_machinery.h"
#include "chat/store/requests/proposed_work.h"
#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/tables/chat_job.h"
#include "memory/project_notes/notes_model.h"
#include "memory/reads/record_read.h"

namespace elvast::chat {
namespace {

TEST(ProjectSlug, KeepsAsciiNamePartsAndJoinsTheRestWithSingleHyphens) {
  const std::string sixty_four(64, 'a');
  // In the first case the run "é / é" between "Caf" and "t" gives one hyphen, the single dot in
  // "2.0" stays, and the double dot before "git" becomes a hyphen. Outer hyphens are trimmed, but
  // a leading underscore makes the whole name fall back to "application".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Mon Café / été 2.0..git ", "Mon-Caf-t-2.0-git"},
      {"Application", "Application"},
      {"!!! ???", "application"},
      {"日本語", "application"},
      {"_draft", "application"},
      {"--Notes--", "Notes"},
      {std::string(70, 'b'), std::string(64, 'b')},
      {sixty_four + "-tail", sixty_four},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(project_slug(name), slug) << name;
}

// Each test starts with one conversation and with ada_ as the main agent, so work goes to her
// unless the test sets a builder.
class WorkDelegationTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    // Dispatch needs a path to Claude Code; the failure test resets this member to reach the
    // not-found sentence.
    claude_ = "/usr/local/bin/claude";
    agents_->main = ada_;
    service_->turn_work = make_turn_machinery({});
    conversation_ = make_conversation(1);
  }

  // Stores the proposal as a finished reply would leave it. The state defaults to "replied"
  // because dispatch passes over a turn in state "failed", and the fixed proposedAt lets a test
  // see that later updates keep it.
  void propose(const std::string& turn, const Json& proposal, std::string_view state = "replied") {
    const Json work{{"status", "proposed"}, {"proposal", proposal}, {"proposedAt", "2026-01-01T00:00:00.000Z"}};
    add_turn(turn, conversation_, state, Json{{"work", work}}.dump(), "reply", "2026-01-01T00:00:00.000Z", ada_);
  }
  // Reads the turn again on each call, so a result taken before a dispatch or an allow does not
  // show what that step changed.
  Json work_of(const std::string& turn) { return find_turn_locked(service_->store, turn).value().manifest["work"]; }
  // The pattern is placed between single quotes in the SQL text, so it must not contain one
  // itself. The count covers the whole table, not one conversation.
  std::int64_t messages_like(std::string_view pattern) {
    return count(fmt::format("SELECT COUNT(*) FROM chat_messages WHERE body LIKE '{}'", pattern));
  }

  std::string conversation_;
};

TEST_F(WorkDelegationTest, AProposalBecomesAJobInANewProjectNamedAfterTheApplicationOnce) {
  const std::string turn = uid(300);
  propose(turn, {{"kind", "create"}, {"name", "Mon Timer"}, {"request", "  Build a timer.  "}});
  dispatch_proposed_work(*service_, conversation_);
  const Json work = work_of(turn);
  ASSERT_EQ(work["status"], "started") << work.dump();
  EXPECT_EQ(work["kind"], "create");
  EXPECT_EQ(work["name"], "Mon Timer");
  EXPECT_EQ(work["workerAgentId"], ada_);
  EXPECT_EQ(work["proposedAt"], "2026-01-01T00:00:00.000Z");
  const std::string project = work["projectId"];
  // The two names differ on purpose: the project takes the slug "Mon-Timer", while the job and the
  // message keep "Mon Timer" as proposed.
  EXPECT_EQ(delivery_->projects[project]["name"], "Mon-Timer");
  ASSERT_EQ(delivery_->created.size(), 1u);
  EXPECT_EQ(delivery_->created[0]["name"], "Mon Timer");
  // The blanks around "  Build a timer.  " are trimmed before the preparation section is appended.
  EXPECT_TRUE(delivery_->created[0]["prompt"].get<std::string>().starts_with("Build a timer.\n\n---\nAgent preparation:\n"));
  EXPECT_EQ(messages_like("Started “Mon Timer”: a new application.%"), 1);
  // The new project is saved in the conversation's settings, where conversation_work_state later
  // finds it as the chosen project.
  const auto conversation = memory().read([&](DbConnection& c) { return find_conversation(c, "me", conversation_); });
  EXPECT_EQ(conversation.value().settings["projectId"], project);
  // The project's notes page is there from the start, its goal the person's own request.
  const Json notes = memory::get_record(memory(), memory::notes_page_id(project)).value();
  EXPECT_EQ(notes["title"], "Mon-Timer \u00b7 project notes");
  EXPECT_NE(notes.dump().find("\"Build a timer.\""), std::string::npos) << notes.dump();
  EXPECT_EQ(notes.dump().find("Agent preparation"), std::string::npos);

  // A second read finds nothing proposed; asking the start again posts nothing new.
  dispatch_proposed_work(*service_, conversation_);
  // The turn id serves as the job's request id, which is what lets a repeated start be recognised
  // as the same one.
  const ChatJob link = find_chat_job_by_request(service_->store, turn).value().value();
  ASSERT_TRUE(start_requested_job(*service_, link));
  EXPECT_EQ(delivery_->created.size(), 1u);
  EXPECT_EQ(messages_like("Started %"), 1);
  std::int64_t created_records = 0;
  // Counted across all agents, so a second record filed under a different agent would show up too.
  for (const auto& [agent, entry] : agents_->activity) created_records += entry["kind"] == "job.created";
  EXPECT_EQ(created_records, 1);
}

// Builder and main agent differ here, so the test covers both the two missing permissions and the
// hand-over from ada_ to bo_.
TEST_F(WorkDelegationTest, MissingPermissionsWaitForThePersonAndAllowStartsTheWork) {
  agents_->builder = bo_;
  agents_->work_refusals[bo_] = api_error(403, "This agent's Canvas does not allow project work.");
  delivery_->grant_blocker = "Direct work needs a grant for the project folders.";
  const std::string turn = uid(300);
  propose(turn, {{"kind", "change"}, {"name", "Timer"}, {"request", "Make it blue."}});
  dispatch_proposed_work(*service_, conversation_);
  Json work = work_of(turn);
  EXPECT_EQ(work["status"], "awaiting-permission");
  EXPECT_EQ(work["needs"], Json({"agent", "grant"}));
  EXPECT_EQ(work["workerAgentId"], bo_);
  EXPECT_EQ(work["builderName"], "Bo");
  // Waiting work must not leave a project behind, since the person may still decline it.
  EXPECT_TRUE(delivery_->projects.empty());

  // Lifts the grant blocker when the allow reaches the project folder. Nothing in the test clears
  // the agent's refusal, so allowing the work has to settle that one itself.
  service_->project_folder_hook = [this](const std::filesystem::path&) -> std::expected<void, ApiError> {
    delivery_->grant_blocker.reset();
    return {};
  };
  const Json answered = allow_proposed_work(*service_, conversation_, turn, Json::object()).value();
  EXPECT_EQ(answered["work"]["status"], "started") << answered["work"].dump();
  EXPECT_EQ(answered["work"]["workerAgentId"], bo_);
  EXPECT_TRUE(answered["work"]["allowedAt"].is_string());
  // The hand-over to the builder is announced once, with the note's id kept.
  EXPECT_EQ(messages_like("I have handed “Timer” to Bo.%"), 1);
  EXPECT_TRUE(answered["work"]["delegationMessageId"].is_string());
  const ChatJob link = find_chat_job_by_request(service_->store, turn).value().value();
  EXPECT_EQ(link.agent_id, bo_);
  // The job has a turn of its own, separate from the proposing turn, and that one records who
  // handed the work to whom.
  const ChatTurn job_turn = find_turn_locked(service_->store, link.turn_id).value();
  EXPECT_EQ(job_turn.manifest["delegation"]["toId"], bo_);
  EXPECT_EQ(job_turn.manifest["delegation"]["byId"], ada_);
}

TEST_F(WorkDelegationTest, TheDeclineThatLandsFirstWins) {
  // Declined while the job was being made: the record stays declined and the
  // job is stopped.
  const std::string during = uid(300);
  propose(during, {{"kind", "create"}, {"name", "Timer"}, {"request", "Build a timer."}});
  // Runs while delivery is creating the job, so the decline is stored before the dispatch can
  // record a start.
  delivery_->on_create_job = [&] {
    ASSERT_TRUE(decline_proposed_work(*service_, conversation_, during, Json::object()));
  };
  dispatch_proposed_work(*service_, conversation_);
  EXPECT_EQ(work_of(during)["status"], "declined");
  // The job does exist by then, so it has to be stopped; keeping the record declined would not end
  // it.
  ASSERT_EQ(delivery_->created.size(), 1u);
  // Guards the next line, because back() on an empty list is undefined.
  ASSERT_FALSE(delivery_->actions.empty());
  EXPECT_EQ(delivery_->actions.back().first, "stop");
  // The callback declines the first turn, so it must not stay in place for the second half.
  delivery_->on_create_job = nullptr;

  // Declined while permission was being granted: the allow is refused and
  // nothing starts.
  const std::string granting = uid(301);
  propose(granting, {{"kind", "create"}, {"name", "Clock"}, {"request", "Build a clock."}});
  // Puts the turn into the waiting state directly, without a dispatch. The json() call makes
  // SQLite store the needs as an array; without it they would be saved as a plain string.
  exec(fmt::format(R"(UPDATE chat_turns SET manifest=json_set(manifest, '$.work.status', 'awaiting-permission',
                   '$.work.needs', json('["grant"]')) WHERE id='{}')",
                   granting));
  service_->project_folder_hook = [&](const std::filesystem::path&) -> std::expected<void, ApiError> {
    EXPECT_TRUE(decline_proposed_work(*service_, conversation_, granting, Json::object()));
    return {};
  };
  EXPECT_EQ(allow_proposed_work(*service_, conversation_, granting, Json::object()).error(),
            api_error(409, "This work is not waiting for your permission."));
  EXPECT_EQ(work_of(granting)["status"], "declined");
  // Still the one job from the first half.
  EXPECT_EQ(delivery_->created.size(), 1u);
}

TEST_F(WorkDelegationTest, DelegationFailuresEndTheWorkWithTheirSentence) {
  const std::string empty = uid(300), not_replied = uid(301), no_claude = uid(302);
  propose(not_replied, {{"request", "Build it."}}, "failed");
  propose(empty, {{"name", "Timer"}, {"request", "   "}});
  dispatch_proposed_work(*service_, conversation_);
  // A turn that did not end in a reply is left alone: its work is neither started nor marked
  // failed.
  EXPECT_EQ(work_of(not_replied)["status"], "proposed");
  // A request of three blanks is empty once trimmed, which ends the work. The record keeps the
  // proposal next to the error and the end time.
  const Json failed = work_of(empty);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "The agent's work request was empty; ask again in your own words.");
  EXPECT_TRUE(failed["endedAt"].is_string());
  EXPECT_TRUE(failed["proposal"].is_object());

  // The next request is valid, so the missing program alone accounts for the failure.
  claude_.reset();
  clock_.advance(std::chrono::seconds(61));
  propose(no_claude, {{"request", "Build it."}});
  dispatch_proposed_work(*service_, conversation_);
  EXPECT_EQ(work_of(no_claude)["error"],
            "Claude Code was not found on this computer. Install it, sign it in from a terminal, then ask again.");
}

TEST_F(WorkDelegationTest, AChangeVariesTheNewestReleaseUnderAFreeReleaseName) {
  const std::string project = delivery_->create_project({{"name", "Timer"}}).value()["id"];
  // Releases are listed oldest first, so r2 is the newest and becomes the base of the variation.
  delivery_->projects[project]["releases"] = Json::array(
      {{{"id", "r1"}, {"name", "Old"}}, {{"id", "r2"}, {"name", "Timer"}}});
  // Together with release r2 this job decides the name: "Timer" is taken by the release and "Timer
  // 2" by the released job. "Timer 3" belongs only to a failed job, which does not reserve it, so
  // the new job gets "Timer 3".
  delivery_->jobs["job_0000000000000000000000aa"] =
      DeliveryJob{.id = "job_0000000000000000000000aa", .project_id = project, .name = "Timer 2", .state = "released"};
  delivery_->jobs["job_0000000000000000000000bb"] =
      DeliveryJob{.id = "job_0000000000000000000000bb", .project_id = project, .name = "Timer 3", .state = "failed"};
  const std::string turn = uid(300);
  // The project is given as "TIMER" and still finds "Timer", so the match ignores case.
  propose(turn, {{"kind", "change"}, {"name", "Timer"}, {"request", "Make it blue."}, {"project", "TIMER"}});
  dispatch_proposed_work(*service_, conversation_);
  const Json work = work_of(turn);
  ASSERT_EQ(work["status"], "started") << work.dump();
  EXPECT_EQ(work["projectId"], project);
  ASSERT_EQ(delivery_->created.size(), 1u);
  EXPECT_EQ(delivery_->created[0]["kind"], "variation");
  EXPECT_EQ(delivery_->created[0]["baseReleaseIds"], Json::array({"r2"}));
  EXPECT_EQ(delivery_->created[0]["name"], "Timer 3");
}

}  // namespace
}  // namespace elvast::chat
