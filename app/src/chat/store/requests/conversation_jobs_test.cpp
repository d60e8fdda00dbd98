/*
 * These tests run job requests, the job list, the single-job view, job actions and decisions on
 * proposed work through a real store with fake delivery, agents and turn work. The fakes record
 * what reaches them, so a test can show that a refused request stopped early as well as what it
 * answered. Starting a job goes through a hook that creates the delivery job, and tests then edit
 * that job's state directly to set up later stages.
 */
#include "chat/store/requests/conversation_jobs.h"

#include <gtest/gtest.h>

#include "chat/store/requests/job_request.h"
#include "chat/store/requests/proposed_work.h"
#include "chat/store/requests/request_test_fixture.h"
#include "memory/project_notes/notes_rebuild.h"

namespace elvast::chat {
namespace {

class ConversationJobsTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    // With Ada as the main agent, requests that name no agent have one to run under. A test resets
    // this to get the refusal for a conversation without an agent.
    agents_->main = ada_;
    conversation_ = make_conversation(1);
    // The machinery's start makes the delivery job, as the real one does.
    work_->on_start = [this](const ChatJob& link) {
      // Starting is repeatable: a second start with the same id keeps the existing job and
      // whatever state a test has given it.
      if (delivery_->jobs.contains(link.job_id)) return;
      delivery_->jobs[link.job_id] = DeliveryJob{.id = link.job_id, .project_id = link.project_id, .kind = "create",
                                                 .state = "queued", .updated_at = "2026-01-01T00:00:00.000Z"};
    };
  }

  // An empty `conversation` stands for the fixture's own, so only tests about a foreign
  // conversation pass one.
  std::expected<Json, ApiError> ask(const Json& body, std::string_view conversation = "") {
    return request_conversation_job(*service_, conversation.empty() ? conversation_ : conversation, body,
                                    std::nullopt, std::nullopt);
  }
  // A started job of the conversation; its id.
  std::string started_job(const std::string& state = "queued") {
    // The body has no request id, so each call makes a separate job. The state is set afterwards
    // because the start hook creates the job as "queued".
    const Json view = ask(Json{{"projectId", "p1"}, {"prompt", "Build a timer."}}).value();
    const std::string id = view["link"]["jobId"];
    delivery_->jobs[id].state = state;
    return id;
  }
  ApiError refusal(std::expected<Json, ApiError> answer) {
    // The dump is evaluated only when the expectation fails, that is, when there is a value to
    // print. An unexpected success then returns a default ApiError, so the caller's comparison
    // fails instead of reading an error that is not there.
    EXPECT_FALSE(answer) << answer->dump();
    return answer ? ApiError{} : answer.error();
  }

  std::string conversation_;
};

TEST_F(ConversationJobsTest, AJobRequestPreparesLinksAndStartsOnceAndReplaysByItsId) {
  const std::string request = uid(900);
  const Json body{{"id", request}, {"projectId", "p1"}, {"prompt", "  Build a timer.  "}, {"name", "Timer"}};
  const Json view = ask(body).value();
  EXPECT_EQ(view["created"], true);
  const std::string job = view["link"]["jobId"];
  // The length is the 4 characters of "job_" plus 24 more.
  EXPECT_TRUE(job.starts_with("job_") && job.size() == 28) << job;
  EXPECT_EQ(view["link"]["agentId"], ada_);
  EXPECT_EQ(view["job"]["state"], "queued");
  ASSERT_EQ(work_->prepared.size(), 1u);
  EXPECT_EQ(work_->prepared[0].kind, "job");
  EXPECT_EQ(work_->prepared[0].request_text, "Build a timer.");
  EXPECT_EQ(work_->prepared[0].request_label, "The work requested");

  const ChatTurn turn = find_turn_locked(service_->store, view["link"]["turnId"].get<std::string>()).value();
  // The worker's prompt is the trimmed request, a divider and then the agent's preparation. The
  // same text must appear as the turn's delivery input and in the body sent to delivery.
  const std::string complete = "Build a timer.\n\n---\nAgent preparation:\nsystem\n\nprompt";
  EXPECT_EQ(turn.manifest["deliveryInput"]["prompt"], complete);
  EXPECT_EQ(turn.manifest["deliveryRequest"]["label"], "Timer");
  // The request gave neither kind nor base releases, so this also pins their defaults: "create"
  // and an empty list.
  EXPECT_EQ(turn.manifest["deliveryRequest"]["body"],
            (Json{{"kind", "create"}, {"prompt", complete}, {"baseReleaseIds", Json::array()}, {"name", "Timer"}}));

  // The same id answers the same job again, without a second turn or link.
  const Json again = ask(body).value();
  // `created` appears only on the first answer, which lets a caller tell a new job from a replay.
  EXPECT_FALSE(again.contains("created"));
  EXPECT_EQ(again["link"]["jobId"], job);
  EXPECT_EQ(work_->prepared.size(), 1u);
  // An id used in one conversation cannot be replayed from another, even with an identical body.
  EXPECT_EQ(refusal(ask(body, make_conversation(2))), api_error(409, "That request ID is already in use."));
}

TEST_F(ConversationJobsTest, AJobRequestIsRefusedBeforeAnythingIsWritten) {
  // One character over the limit of 16,384; the next test uses exactly 16,384 and gets past this
  // check.
  const std::string too_long(16385, 'a');
  struct Case {
    Json body;
    ApiError error;
  };
  // The ids fail for different reasons: an underscore where a hyphen belongs, a "g" among the
  // hexadecimal digits, and a number instead of a string. The prompt of three spaces is empty once
  // trimmed.
  const std::vector<Case> cases = {
      {{{"projectId", "p1"}, {"prompt", "x"}, {"label", "x"}},
       api_error(400, "Provide id, projectId, kind, prompt, baseReleaseIds and optionally name, model and effort.")},
      {{{"id", "00000000-0000-4000-8000_000000000001"}, {"projectId", "p1"}, {"prompt", "x"}},
       api_error(400, "Provide a unique request ID.")},
      {{{"id", "0000000g-0000-4000-8000-000000000001"}, {"projectId", "p1"}, {"prompt", "x"}},
       api_error(400, "Provide a unique request ID.")},
      {{{"id", 7}, {"projectId", "p1"}, {"prompt", "x"}}, api_error(400, "Provide a unique request ID.")},
      {{{"projectId", ""}, {"prompt", "x"}}, api_error(400, "Choose the project the work belongs to.")},
      {{{"projectId", "p1"}, {"prompt", "   "}}, api_error(400, "Describe the application or the change.")},
      {{{"projectId", "p1"}, {"prompt", too_long}}, api_error(400, "Describe the application or the change.")},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(ask(c.body)), c.error) << c.body.dump().substr(0, 120);
  // Nothing was prepared, so every refusal above came before the costly step and before a turn
  // could exist.
  EXPECT_TRUE(work_->prepared.empty());

  agents_->work_refusals[ada_] = api_error(403, "This agent's Canvas does not allow project work.");
  EXPECT_EQ(refusal(ask({{"projectId", "p1"}, {"prompt", "x"}})).status, 403);
  agents_->work_refusals.clear();
  agents_->main.reset();
  EXPECT_EQ(refusal(ask({{"projectId", "p1"}, {"prompt", "x"}})),
            api_error(409, "Start this conversation with an agent to run work from it."));
  EXPECT_TRUE(work_->prepared.empty());
  // Upper-case hexadecimal digits are a valid request id.
  agents_->main = ada_;
  EXPECT_TRUE(ask({{"id", "ABCDEF00-0000-4000-8000-000000000001"}, {"projectId", "p1"}, {"prompt", "x"}}));
}

TEST_F(ConversationJobsTest, APromptThatOutgrowsTheJobLimitWithItsPreparationFailsItsTurn) {
  // The prompt alone is just within the request limit and becomes too long only when the
  // preparation is added. The refusal therefore comes after a turn exists: that turn must end as
  // failed, and no job link may be written.
  const Json body{{"projectId", "p1"}, {"prompt", std::string(16384, 'a')}};
  EXPECT_EQ(refusal(ask(body)), api_error(413,
                                           "The complete conversation and preparation exceed the job prompt limit. "
                                           "Use a shorter conversation or fewer sources."));
  ASSERT_EQ(work_->prepared.size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_turns WHERE state='failed'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_jobs"), 0);
}

TEST_F(ConversationJobsTest, TheViewWaitsOnlyForAGoingJobAndInterruptsOneWhoseRunnerIsGone) {
  const std::string released = started_job("released");
  // The five-second wait is asked for on a job that has ended. No recorded action means that the
  // view did not wait at all.
  ASSERT_TRUE(conversation_job_view(*service_, conversation_, released, 0, std::chrono::milliseconds(5000)));
  EXPECT_TRUE(delivery_->actions.empty());

  const std::string running = started_job("running");
  // With the runner gone, the running job is still waited for once and then interrupted, and the
  // view must show the state read after the interruption, not the one before.
  delivery_->runner.alive = false;
  const Json view = conversation_job_view(*service_, conversation_, running, 3, std::chrono::milliseconds(5000)).value();
  ASSERT_EQ(delivery_->actions.size(), 1u);
  EXPECT_EQ(delivery_->actions[0].first, "wait");
  EXPECT_EQ(view["job"]["state"], "interrupted");
  EXPECT_EQ(view["link"]["jobId"], running);

  EXPECT_EQ(refusal(conversation_job_view(*service_, conversation_, "job_000000000000000000000000", 0, {})),
            api_error(404, "That job is not in this conversation."));
}

TEST_F(ConversationJobsTest, JobActionsReachDeliveryOnlyForTheConversationsOwnJobs) {
  const std::string job = started_job("running");
  delivery_->runner.alive = true;
  struct Case {
    std::string job;
    std::string action;
    std::optional<ApiError> error;
  };
  // The cases share one job and run in order. "pause" appears twice on purpose: for a job outside
  // the conversation the missing link is reported, not the unknown action, because the link is
  // looked up first.
  const std::vector<Case> cases = {
      {job, "stop", std::nullopt},
      {job, "input", std::nullopt},
      {job, "resume", std::nullopt},
      {job, "pause", api_error(404, "That job action is not available.")},
      {"job_000000000000000000000000", "pause", api_error(404, "That job is not in this conversation.")},
      {job, "open", api_error(409, "This job has no verified release to open yet.")},
  };
  for (const auto& c : cases) {
    auto answer = act_on_conversation_job(*service_, conversation_, c.job, c.action, Json::object());
    if (c.error) {
      EXPECT_EQ(refusal(answer), *c.error) << c.action;
    } else {
      EXPECT_TRUE(answer) << c.action << ": " << answer.error().message;
    }
  }
  // Only stop, input and resume reached delivery. The refused actions left no record there.
  ASSERT_EQ(delivery_->actions.size(), 3u);
  EXPECT_EQ(delivery_->actions[2].first, "resume");

  // The same "open" that was refused above succeeds once the job has a release.
  delivery_->jobs[job].release_id = "r1";
  EXPECT_EQ(act_on_conversation_job(*service_, conversation_, job, "open", Json::object()).value()["launch"]["kind"],
            "site");
  // A job whose link names no agent cannot be resumed by anyone.
  const std::string lone = "job_00000000000000000000abcd";
  // The link is written straight into the store because a normal request always records an agent
  // here. It needs no delivery job, since the missing agent is noticed before delivery is asked.
  memory().write([&](DbConnection& c) {
    return insert_chat_job(c, "me", ChatJob{.request_id = uid(950), .conversation_id = conversation_, .job_id = lone,
                                            .project_id = "p1", .turn_id = uid(951), .created_at = "2026-01-01"});
  }).value();
  EXPECT_EQ(refusal(act_on_conversation_job(*service_, conversation_, lone, "resume", Json::object())),
            api_error(409, "This job has no agent identity."));
}

TEST_F(ConversationJobsTest, TheJobListNamesTheRunnerAndStandsWithoutDelivery) {
  started_job();
  delivery_->runner.alive = true;
  Json list = conversation_jobs(*service_, conversation_).value();
  EXPECT_EQ(list["jobs"].size(), 1u);
  EXPECT_EQ(list["runner"], true);
  // Checked before the next request, because the list hands over proposed work before it looks the
  // conversation up.
  EXPECT_EQ(work_->dispatched, 1);
  EXPECT_EQ(refusal(conversation_jobs(*service_, uid(77))), api_error(404, "Conversation not found in your account."));

  // Reopened without delivery, the list still answers, with the runner reported as false.
  open_service(false);
  list = conversation_jobs(*service_, conversation_).value();
  EXPECT_EQ(list["runner"], false);
  // The job id is unknown too, yet the answer is 503 and not 404: delivery is checked before the
  // link.
  EXPECT_EQ(refusal(conversation_job_view(*service_, conversation_, "job_000000000000000000000000", 0, {})),
            api_error(503, "Devices on this computer is not open."));
}

TEST_F(ConversationJobsTest, CardsAndTheViewSayWhereAJobsNotesAreInMemory) {
  const std::string job = started_job("failed");
  delivery_->jobs[job].ended_at = "2026-01-02T00:00:00.000Z";
  // A project without its notes page yet: the card says so rather than failing.
  Json card = conversation_jobs(*service_, conversation_).value()["jobs"].at(0);
  // Null ids with an empty list mean that Memory was read and holds no notes yet. If it could not
  // be read, the card would have no `notes` at all.
  EXPECT_EQ(card["notes"], (Json{{"pageId", nullptr}, {"noteId", nullptr}, {"noteIds", Json::array()}}));

  memory::JobNotesInput ended;
  ended.project_id = "p1";
  ended.project_name = "Timer";
  // The id must be that of the started job, since the card finds its notes by project and job id.
  ended.job = Json{{"id", job}, {"state", "failed"}, {"endedAt", "2026-01-02T00:00:00.000Z"}, {"prompt", "Build."}};
  const Json recorded = memory::rebuild_project_notes(memory(), ended).value();
  const Json notes{{"pageId", recorded["pageId"]}, {"noteId", recorded["noteId"]},
                   {"noteIds", Json::array({recorded["noteId"]})}};
  // The list and the view use the same lookup, so both must give the same page and note once the
  // notes have been rebuilt.
  card = conversation_jobs(*service_, conversation_).value()["jobs"].at(0);
  EXPECT_EQ(card["notes"], notes);
  EXPECT_EQ(conversation_job_view(*service_, conversation_, job, 0, {}).value()["notes"], notes);
}

// Adds turns that already carry a `work` entry in their manifest, so decisions can be tested
// without running an agent to propose anything.
class ProposedWorkTest : public ConversationJobsTest {
 protected:
  void with_work(const std::string& turn, const Json& work, std::string_view conversation = "") {
    add_turn(turn, conversation.empty() ? conversation_ : conversation, "replied", Json{{"work", work}}.dump(), "reply",
             "2026-01-01T00:00:00.000Z", ada_);
  }
  // Reads the work back from the stored turn, which shows what was saved and not merely what a
  // request answered.
  Json work_of(const std::string& turn) { return find_turn_locked(service_->store, turn).value().manifest["work"]; }
};

TEST_F(ProposedWorkTest, AllowGrantsEachNeedThenDispatchesAndDeclineEndsTheWork) {
  std::vector<std::filesystem::path> granted;
  // The hook stands in for granting folders and always agrees. The "grant" need depends on it; the
  // next test leaves it unset and gets a 503.
  service_->project_folder_hook = [&](const std::filesystem::path& folder) -> std::expected<void, ApiError> {
    granted.push_back(folder);
    return {};
  };
  const std::string turn = uid(300);
  with_work(turn, {{"status", "awaiting-permission"}, {"needs", {"agent", "grant"}}, {"workerAgentId", bo_}});
  // Allowing meets both needs, empties the list and moves the work from "awaiting-permission" to
  // "proposed", then dispatches once.
  const Json answered = allow_proposed_work(*service_, conversation_, turn, Json::object()).value();
  EXPECT_EQ(answered["work"]["status"], "proposed");
  EXPECT_EQ(answered["work"]["needs"], Json::array());
  EXPECT_TRUE(answered["work"]["allowedAt"].is_string());
  EXPECT_EQ(agents_->allowed, std::vector<std::string>{bo_});
  EXPECT_EQ(granted.size(), 1u);
  EXPECT_EQ(work_->dispatched, 1);

  // Work that is allowed but still only proposed can be declined. Once declined it is no longer
  // open to a decision, so the second attempt is a conflict.
  EXPECT_EQ(decline_proposed_work(*service_, conversation_, turn, Json::object()).value()["work"]["status"],
            "declined");
  EXPECT_EQ(refusal(decline_proposed_work(*service_, conversation_, turn, Json::object())),
            api_error(409, "This work is not waiting for your decision."));
}

TEST_F(ProposedWorkTest, AllowAndDeclineRefuseWhatIsNotWaitingForThePerson) {
  // One turn per reason: 301 is past the decision, 302 has a need that does not exist, 303 needs a
  // folder grant with no hook set, and 304 belongs to another conversation. Turn 399 is never
  // added.
  with_work(uid(301), {{"status", "started"}});
  with_work(uid(302), {{"status", "awaiting-permission"}, {"needs", {"agent", "network"}}});
  with_work(uid(303), {{"status", "awaiting-permission"}, {"needs", {"agent", "grant"}}});
  const std::string elsewhere = make_conversation(2);
  with_work(uid(304), {{"status", "awaiting-permission"}}, elsewhere);
  struct Case {
    std::string turn;
    Json body;
    ApiError error;
  };
  // Turn 301 is used twice: with a field in the body it gets the 400, so the body is checked
  // before the state of the work.
  const std::vector<Case> cases = {
      {uid(301), Json::object(), api_error(409, "This work is not waiting for your permission.")},
      {uid(301), Json{{"x", 1}}, api_error(400, "Allowing work takes no fields.")},
      {uid(302), Json::object(), api_error(409, "Unknown permission “network”.")},
      {uid(303), Json::object(), api_error(503, "The project folders can only be granted in Devices on this computer.")},
      {uid(304), Json::object(), api_error(404, "That turn is not in this conversation.")},
      {uid(399), Json::object(), api_error(404, "That turn is not in your account.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(allow_proposed_work(*service_, conversation_, c.turn, c.body)), c.error) << c.error.message;
  }
  // Needs granted before a refusal stay granted; the work still waits.
  EXPECT_EQ(agents_->allowed.size(), 2u);
  EXPECT_EQ(work_of(uid(303))["status"], "awaiting-permission");
  EXPECT_EQ(refusal(decline_proposed_work(*service_, conversation_, uid(301), Json::object())),
            api_error(409, "This work is not waiting for your decision."));
  // Turn 303 is still waiting, so only the body, an array instead of an empty object, can cause
  // this refusal.
  EXPECT_EQ(refusal(decline_proposed_work(*service_, conversation_, uid(303), Json::array())),
            api_error(400, "Declining work takes no fields."));
  // A partly granted request must not start work, so none of the refusals may lead to a dispatch.
  EXPECT_EQ(work_->dispatched, 0);
}

}  // namespace
}  // namespace elvast::chat
