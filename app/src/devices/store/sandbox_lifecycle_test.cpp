/*
 * Exercises the sandbox state machine against a fake runtime, clock and channel endpoint, and
 * judges a step by its answer, the row it leaves and the newest line of the event log. Tests
 * script the runtime before a call: they name operations that must fail, preset a machine's state
 * or swap the endpoint. Calls that wait on a channel go through with_clock, which moves fake time
 * from the test's thread. A scripted failure lasts until it is cleared and an endpoint until it is
 * replaced, so the order of steps inside a test matters.
 */
#include "devices/store/sandbox_lifecycle.h"

#include <future>

#include <gtest/gtest.h>

#include "db/db_query.h"
#include "devices/store/sandbox_channels.h"
#include "devices/store/sandbox_view.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;
using testing::FakeChannel;
using testing::FakeEndpoint;

class SandboxLifecycleTest : public testing::DevicesStoreTest {
 protected:
  // Fills in a request id only when the body has none. The counter keeps ids distinct, since a
  // repeated id would answer the earlier sandbox instead of making one; "request-1" has 9
  // characters and so meets the minimum of 8. A refused create records a failure and returns an
  // empty id, because a fatal assertion cannot be used in a function that returns a value.
  std::string create(Json body = Json::object()) {
    if (!body.contains("requestId")) body["requestId"] = "request-" + std::to_string(++requests_);
    auto view = create_sandbox(store(), body);
    EXPECT_TRUE(view) << view.error().message;
    return view ? (*view)["id"].get<std::string>() : "";
  }
  // Reads the stored row, not the view, so a test can see a state that a failed call left behind.
  // A read that fails throws from value() and ends the test.
  Sandbox row(const std::string& id) { return read_sandbox(store(), id).value(); }
  std::vector<std::string> events(const std::string& id) {
    return store()
        .with_connection([&](DbConnection& connection) {
          // Callers take back() as the newest event and count from the end, so the order is part
          // of this helper's contract.
          return query_text_column(connection, "SELECT event FROM sandbox_events WHERE sandbox_id=?1 ORDER BY id", id);
        })
        .value();
  }
  // Runs the work on its own thread while the test drives the store's clock,
  // so channel waits of many seconds pass in an instant. Each look for the
  // next sleep is short: once the work has ended, no sleep comes.
  template <class Work>
  auto with_clock(Work work) {
    // The async policy is required: a deferred task would never report ready, and the loop below
    // would not end.
    auto started = std::async(std::launch::async, work);
    int sleeps = 0;
    while (started.wait_for(0ms) != std::future_status::ready) {
      // Asks for one sleep more than those already answered. A timeout is no failure; it only
      // sends the loop back to see whether the work has finished.
      if (clock_.wait_for_sleeps(sleeps + 1, 10ms)) {
        ++sleeps;
        // One fake second per sleep, so the attempt counts checked below follow from the
        // deadlines.
        clock_.advance(1s);
      }
    }
    // Hands over the work's result, and rethrows here whatever it threw on its own thread.
    return started.get();
  }
  std::expected<Json, ApiError> start_with_clock(const std::string& id) {
    return with_clock([&] { return start_sandbox(store(), id); });
  }
  // Puts a fresh endpoint into the runtime and returns the channel it will open, so a test can
  // fail it or see it closed. With 0 failures the first attempt succeeds and the start can be
  // called directly; with more, the start sleeps between attempts and needs start_with_clock to
  // move the time.
  std::shared_ptr<FakeChannel> give_channel(int failures_before_open = 0) {
    auto endpoint = std::make_shared<FakeEndpoint>();
    endpoint->channel = std::make_shared<FakeChannel>();
    endpoint->failures_before_open = failures_before_open;
    runtime_->endpoint = endpoint;
    return endpoint->channel;
  }

  // GoogleTest builds a new fixture for each test, so the numbering begins again at 1.
  int requests_ = 0;
};

TEST_F(SandboxLifecycleTest, CreatesAMachineAndAnswersARepeatedRequestWithTheSameSandbox) {
  // Naming this computer's own id is accepted, and the spaces around the name are trimmed before
  // it is stored.
  auto view = create_sandbox(store(), Json{{"requestId", "abcdefgh"}, {"computerId", store().identity().id},
                                           {"name", " Build box "}});
  ASSERT_TRUE(view) << view.error().message;
  const std::string id = (*view)["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ((*view)["state"], "created");
  EXPECT_EQ((*view)["name"], "Build box");
  EXPECT_EQ((*view)["imageVersion"], "fake-1");
  EXPECT_EQ((*view)["network"]["choice"], "none");
  EXPECT_EQ((*view)["starts"], 0);
  EXPECT_EQ(events(id), std::vector<std::string>{"Sandbox created with an empty private disk."});
  // The whole list is compared, which also proves that creating does not start the machine.
  EXPECT_EQ(runtime_->calls, (std::vector<std::string>{"create " + id, "disk " + id}));

  // The repeat differs in name and network, and "internet" would get a 503 from this runtime for a
  // new sandbox. Getting the first sandbox back shows that the known request id decides before the
  // network is checked.
  auto repeated = create_sandbox(store(), Json{{"requestId", "abcdefgh"}, {"name", "Other"}, {"network", "internet"}});
  ASSERT_TRUE(repeated);
  EXPECT_EQ((*repeated)["id"], id);
  EXPECT_EQ((*repeated)["name"], "Build box");
  EXPECT_EQ(std::count(runtime_->calls.begin(), runtime_->calls.end(), "create " + id), 1);
}

TEST_F(SandboxLifecycleTest, RefusesWhatItCannotCreateAndWritesNothing) {
  const std::string request_rule = "Provide a request ID between 8 and 80 letters, digits or hyphens.";
  struct Case {
    Json body;
    ApiError expected;
  };
  // The ids of 7 and 81 characters sit just outside the accepted 8 to 80, and the accented one
  // shows that only plain letters count. A null computerId is refused like a foreign one, whereas
  // a null network is accepted further down.
  const Case cases[] = {
      {Json{{"requestId", "abcdefgh"}, {"size", 1}}, {400, "Provide only the supported fields."}},
      {Json::object(), {400, request_rule}},
      {Json{{"requestId", "abcdefg"}}, {400, request_rule}},
      {Json{{"requestId", std::string(81, 'a')}}, {400, request_rule}},
      {Json{{"requestId", "abcd_efgh"}}, {400, request_rule}},
      {Json{{"requestId", "abcd efgh"}}, {400, request_rule}},
      {Json{{"requestId", "abcd\u00e9fgh"}}, {400, request_rule}},
      {Json{{"requestId", "abcdefgh"}, {"computerId", "machine_other"}}, {404, "Computer not found."}},
      {Json{{"requestId", "abcdefgh"}, {"computerId", nullptr}}, {404, "Computer not found."}},
      {Json{{"requestId", "abcdefgh"}, {"name", 3}}, {400, "Give this sandbox a short name."}},
      {Json{{"requestId", "abcdefgh"}, {"name", " "}}, {400, "Give this sandbox a short name of up to 60 characters."}},
      {Json{{"requestId", "abcdefgh"}, {"network", "Internet"}}, {400, "Choose internet or no network for the sandbox."}},
      {Json{{"requestId", "abcdefgh"}, {"network", "internet"}}, {503, "A fake machine has no network."}},
  };
  for (const auto& c : cases) EXPECT_EQ(create_sandbox(store(), c.body).error(), c.expected) << c.body;

  // Here the body is valid and the runtime itself fails, so a row written ahead of the machine
  // must not survive.
  runtime_->failing.insert("create");
  EXPECT_EQ(create_sandbox(store(), Json{{"requestId", "abcdefgh"}}).error().message,
            "The fake runtime refused to create.");
  runtime_->failing.clear();
  runtime_->record.available = false;
  runtime_->record.reasons = {"Bubblewrap is not installed.", "Ask an administrator."};
  // The runtime's reasons are joined with a space into one message. The same request id is used
  // again and still gets a refusal, so the failed attempt above did not claim it.
  EXPECT_EQ(create_sandbox(store(), Json{{"requestId", "abcdefgh"}}).error(),
            api_error(503, "Bubblewrap is not installed. Ask an administrator."));
  // Covers all the refusals so far: bad bodies, a failed create and an unavailable runtime.
  EXPECT_TRUE(list_sandboxes(store())->empty());

  runtime_->record.available = true;
  runtime_->record.network_available = true;
  const std::string internet = create(Json{{"network", "internet"}});
  EXPECT_EQ(row(internet).network, "internet");
  // Null counts as not given and falls back to no network, even though this runtime now offers
  // one.
  EXPECT_EQ(row(create(Json{{"network", nullptr}})).network, "none");
}

TEST_F(SandboxLifecycleTest, KeepsTenSandboxesThatAreNotDiscarded) {
  std::string first;
  for (int i = 0; i < 10; ++i) {
    const std::string id = create();
    if (i == 0) first = id;
  }
  EXPECT_EQ(create_sandbox(store(), Json{{"requestId", "one-too-many"}}).error(),
            api_error(409, "This computer keeps 10 sandboxes. Discard one before creating another."));
  // The limit counts sandboxes that are not discarded, so a discard makes room at once.
  ASSERT_TRUE(discard_sandbox(store(), first, Json{{"confirmDiscard", true}}));
  // The id refused a moment ago now creates a sandbox: a refusal is not remembered as that id's
  // answer.
  EXPECT_TRUE(create_sandbox(store(), Json{{"requestId", "one-too-many"}}));
  // Ten kept sandboxes plus the discarded one, whose row stays in the list.
  EXPECT_EQ(list_sandboxes(store())->size(), 11u);
}

TEST_F(SandboxLifecycleTest, StartsWithTheChannelOrWithoutAndRunsOneAtATime) {
  const std::string first = create();
  const std::string second = create();
  // Two attempts are refused and the third opens the channel, so this start has to sleep and needs
  // the clock.
  auto channel = give_channel(2);
  auto view = start_with_clock(first);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ((*view)["state"], "running");
  EXPECT_EQ((*view)["channel"], true);
  EXPECT_EQ((*view)["inGuest"], nullptr);
  EXPECT_EQ((*view)["capabilities"]["terminal"], true);
  EXPECT_EQ((*view)["starts"], 1);
  EXPECT_EQ((*view)["stoppedAt"], nullptr);
  EXPECT_EQ(events(first).back(), "Sandbox running; its channel answered. No workload was started.");

  EXPECT_EQ(start_sandbox(store(), second).error(),
            api_error(409, "This computer runs 1 sandbox at a time. Stop the other one first."));
  EXPECT_EQ((*start_sandbox(store(), first))["starts"], 1);  // already running: unchanged

  // The stop frees the single running place; without it the second start would be refused again.
  ASSERT_TRUE(stop_sandbox(store(), first, "This sandbox was stopped."));
  EXPECT_TRUE(channel->closed());
  EXPECT_EQ(channel->closed_reason(), "The sandbox was stopped.");
  // With no endpoint there is nothing to wait for, so the start returns without the clock being
  // moved.
  runtime_->endpoint = nullptr;
  view = start_sandbox(store(), second);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["channel"], false);
  EXPECT_EQ(events(second).back(), "Sandbox running. This runtime offers no channel into it.");
}

TEST_F(SandboxLifecycleTest, AChannelThatNeverAnswersLeavesTheSandboxRunningWithTheReason) {
  const std::string id = create();
  runtime_->endpoint = std::make_shared<FakeEndpoint>();  // refuses every attempt
  auto view = start_with_clock(id);
  // A silent channel does not fail the start: the machine is up, and only what needs the channel,
  // such as files, is withheld.
  ASSERT_TRUE(view) << view.error().message;
  const std::string reason =
      "The sandbox started but its channel did not answer in time (The sandbox is not listening on its channel yet.).";
  EXPECT_EQ((*view)["state"], "running");
  EXPECT_EQ((*view)["reason"], reason);
  EXPECT_EQ((*view)["inGuest"], reason);
  EXPECT_EQ((*view)["capabilities"]["files"], false);
  EXPECT_EQ(events(id).back(), "Sandbox running, but its channel did not answer.");
  // The start waits 90 seconds and makes about one attempt per fake second. This is a lower bound,
  // since one more attempt may fall on the deadline itself.
  EXPECT_GE(std::static_pointer_cast<FakeEndpoint>(runtime_->endpoint)->attempts, 90);
}

// A channel that failed is opened again on its next use, within 15 seconds;
// when the guest does not take it, the answer ends with why.
TEST_F(SandboxLifecycleTest, AFailedChannelIsOpenedAgainOrTheAnswerSaysWhyNot) {
  const std::string id = create();
  auto first = give_channel();
  ASSERT_TRUE(start_sandbox(store(), id));  // the first attempt opens it: no wait
  // Failing the channel makes the next use open another instead of handing this one out again.
  first->fail("The sandbox did not answer in time.");

  runtime_->endpoint = std::make_shared<FakeEndpoint>();  // refuses every attempt
  auto refused = with_clock([&] { return ensure_sandbox_channel(store(), id); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            api_error(503, std::string(kChannelNotOpen) +
                               " The sandbox started but its channel did not answer in time (The sandbox is not "
                               "listening on its channel yet.)."));
  // Fifteen seconds of attempts, each taking a second with its pause: not
  // five, not ninety.
  const int attempts = std::static_pointer_cast<FakeEndpoint>(runtime_->endpoint)->attempts;
  EXPECT_GE(attempts, 14);
  EXPECT_LE(attempts, 17);

  // The sandbox is still running after the refusal, so the next use tries again. This endpoint
  // opens at the first attempt, hence no clock.
  auto second = give_channel();
  auto reopened = ensure_sandbox_channel(store(), id);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(reopened->get(), second.get());
  EXPECT_EQ(events(id).back(), "Channel opened again.");
}

TEST_F(SandboxLifecycleTest, AFailedStartFollowsWhatTheMachineIsNow) {
  const std::string id = create();
  runtime_->failing.insert("start");
  // The machine reports running although the start call fails. The row must follow the machine,
  // because a sandbox that is really up has to keep its place; starts stays 0, since the start was
  // not confirmed.
  runtime_->states["elvast-sandbox-" + id] = MachineState::running;
  EXPECT_EQ(start_sandbox(store(), id).error().message, "The fake runtime refused to start.");
  EXPECT_EQ(row(id).state, "running");
  EXPECT_EQ(row(id).last_reason, "The fake runtime refused to start.");
  EXPECT_EQ(row(id).starts, 0);
  EXPECT_EQ(events(id).back(),
            "Start was not confirmed; the private disk is preserved and active capacity remains reserved.");

  const std::string other = create();
  // With no state held for this machine, the failed start ends in "failed" instead of "running".
  runtime_->states.erase("elvast-sandbox-" + other);
  // The first sandbox still holds the only running place and must give it up before the other can
  // try.
  ASSERT_TRUE(stop_sandbox(store(), id, "This sandbox was stopped."));
  EXPECT_FALSE(start_sandbox(store(), other));
  EXPECT_EQ(row(other).state, "failed");

  const std::string unknown = create();
  // Now the start fails and the machine's state cannot be read either. Nothing can be concluded,
  // so the row stays "starting" and a further start is refused as already changing state.
  runtime_->failing.insert("state");
  EXPECT_FALSE(start_sandbox(store(), unknown));
  EXPECT_EQ(row(unknown).state, "starting");
  EXPECT_EQ(start_sandbox(store(), unknown).error(),
            api_error(409, "This sandbox is already changing state. Try again in a moment."));
}

TEST_F(SandboxLifecycleTest, StopsKeepingFilesAndRecordsARefusedStop) {
  const std::string id = create();
  EXPECT_EQ((*stop_sandbox(store(), id, "x"))["state"], "created");  // nothing to stop
  auto channel = give_channel();
  ASSERT_TRUE(start_sandbox(store(), id));
  // A refused stop puts the row back to running and records why, so a later stop can be tried.
  runtime_->failing.insert("stop");
  EXPECT_FALSE(stop_sandbox(store(), id, "This sandbox was stopped."));
  EXPECT_EQ(row(id).state, "running");
  EXPECT_FALSE(channel->closed()) << "a sandbox that keeps running keeps its channel and terminals";
  EXPECT_EQ(row(id).last_reason, "Stop failed: The fake runtime refused to stop.");
  EXPECT_EQ(events(id).back(), "Stop failed; the sandbox is still running.");
  runtime_->failing.clear();
  auto stopped = stop_sandbox(store(), id, "This sandbox was stopped.");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["state"], "stopped");
  EXPECT_EQ((*stopped)["reason"], "This sandbox was stopped.");
  EXPECT_NE((*stopped)["stoppedAt"], nullptr);
  EXPECT_EQ(events(id).back(), "Sandbox stopped. Files are preserved; processes ended.");
}

// A stop whose save failed stops all the same and says what was not kept,
// in the row and while it still runs on its card.
TEST_F(SandboxLifecycleTest, AStopThatCouldNotSaveEverythingStopsAndSaysSo) {
  const std::string id = create();
  ASSERT_TRUE(start_sandbox(store(), id));
  const std::string unsaved = "The sandbox's files could not be saved (No space left on device); what its last save "
                              "kept is all there is.";
  runtime_->locked([&] { runtime_->unsaved = unsaved; });
  EXPECT_EQ((*get_sandbox_view(store(), id))["unsavedFiles"], unsaved);
  auto stopped = stop_sandbox(store(), id, "This sandbox was stopped.");
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ((*stopped)["state"], "stopped");
  // What was not saved takes the place of the reason passed to stop, so the loss is what the row
  // reports.
  EXPECT_EQ((*stopped)["reason"], unsaved);
  EXPECT_EQ((*stopped)["unsavedFiles"], nullptr) << "said once, as the stopped sandbox's reason";
  EXPECT_EQ(events(id).back(), "Sandbox stopped; processes ended. " + unsaved);
  EXPECT_TRUE(discard_sandbox(store(), id, Json{{"confirmDiscard", true}}));
}

// Quitting the program stops what runs as Stop does, so it is saved.
TEST_F(SandboxLifecycleTest, AnOrderlyQuitStopsEveryRunningSandbox) {
  const std::string running = create();
  const std::string stopped = create();
  ASSERT_TRUE(start_sandbox(store(), running));
  // The call returns nothing, so the rows and the runtime's calls are the evidence: one stop for
  // the running sandbox, and the one that was only created is left alone.
  stop_sandboxes_at_quit(store());
  EXPECT_EQ(row(running).state, "stopped");
  EXPECT_EQ(row(running).last_reason, "Elvast quit, so this sandbox was stopped.");
  EXPECT_EQ(row(stopped).state, "created");
  EXPECT_EQ(std::ranges::count(runtime_->locked([&] { return runtime_->calls; }), "stop " + running), 1);
}

TEST_F(SandboxLifecycleTest, RestartsAStoppedSandboxWithoutAStopAndARunningOneWithOne) {
  const std::string id = create();
  ASSERT_TRUE(start_sandbox(store(), id));
  ASSERT_TRUE(stop_sandbox(store(), id, "x"));
  auto restarted = restart_sandbox(store(), id);
  ASSERT_TRUE(restarted);
  EXPECT_EQ((*restarted)["starts"], 2);
  const auto log = events(id);
  // A start adds two events, so the restart request stands third from the end. A stop in between
  // would push it further back.
  EXPECT_EQ(log[log.size() - 3], "Restart requested; files are preserved and processes are not resumed.");

  runtime_->record.available = false;
  runtime_->record.reasons = {"Gone."};
  // The sandbox was running, so the restart stops it first and only then meets the unavailable
  // runtime. It therefore ends stopped, with the reason the stop half wrote.
  EXPECT_EQ(restart_sandbox(store(), id).error(), api_error(503, "Gone."));
  EXPECT_EQ(row(id).state, "stopped");
  EXPECT_EQ(row(id).last_reason, "Restarting this sandbox.");
}

TEST_F(SandboxLifecycleTest, DiscardsOnlyAStoppedSandboxAndOnlyWhenConfirmed) {
  const std::string id = create();
  const ApiError confirm{409,
                         "Discarding deletes this sandbox\u2019s private disk and every file on it. Confirm explicitly "
                         "to continue."};
  EXPECT_EQ(discard_sandbox(store(), id, Json::object()).error(), confirm);
  // Only the boolean true confirms; the text "true" does not. An unknown field is refused with 400
  // before confirmation is considered.
  EXPECT_EQ(discard_sandbox(store(), id, Json{{"confirmDiscard", "true"}}).error(), confirm);
  EXPECT_EQ(discard_sandbox(store(), id, Json{{"confirm", true}}).error(),
            api_error(400, "Provide only the supported fields."));
  ASSERT_TRUE(start_sandbox(store(), id));
  EXPECT_EQ(discard_sandbox(store(), id, Json{{"confirmDiscard", true}}).error(),
            api_error(409, "Stop this sandbox before discarding it."));
  ASSERT_TRUE(stop_sandbox(store(), id, "x"));

  runtime_->failing.insert("remove");
  // A failed removal returns the row to stopped, which is what lets the discard below be tried
  // again.
  EXPECT_FALSE(discard_sandbox(store(), id, Json{{"confirmDiscard", true}}));
  EXPECT_EQ(row(id).state, "stopped");
  EXPECT_EQ(row(id).last_reason, "Discard failed: The fake runtime refused to remove.");
  EXPECT_EQ(events(id).back(), "Discard failed; the sandbox is kept.");
  runtime_->failing.clear();

  auto discarded = discard_sandbox(store(), id, Json{{"confirmDiscard", true}});
  ASSERT_TRUE(discarded);
  EXPECT_EQ((*discarded)["state"], "discarded");
  EXPECT_EQ((*discarded)["reason"], "Sandbox discarded; its private disk was deleted.");
  EXPECT_EQ((*discarded)["persistent"]["allocatedBytes"], 0);
  EXPECT_EQ((*discarded)["capabilities"]["restart"], false);
  EXPECT_EQ((*discarded)["capabilities"]["discard"], false);
  // Discarding twice answers the discarded sandbox again instead of an error.
  EXPECT_EQ((*discard_sandbox(store(), id, Json{{"confirmDiscard", true}}))["state"], "discarded");
  EXPECT_EQ(start_sandbox(store(), id).error(), api_error(409, "This sandbox was discarded."));
  EXPECT_EQ(restart_sandbox(store(), id).error(), api_error(409, "This sandbox was discarded."));
  EXPECT_EQ(stop_sandbox(store(), "missing", "x").error(), api_error(404, "That sandbox is not on this computer."));
}

TEST_F(SandboxLifecycleTest, AnOperationUnderWayRefusesAnotherOnTheSameSandbox) {
  const std::string id = create();
  // Marks the sandbox by hand, as an operation under way would. The mark lives in the store and
  // not in the row, which is why the row still reads "created" after the refusal.
  ASSERT_TRUE(store().mark_sandbox_busy(id));
  EXPECT_EQ(start_sandbox(store(), id).error(),
            api_error(409, "This sandbox is already changing state. Try again in a moment."));
  EXPECT_EQ(row(id).state, "created");
  store().unmark_sandbox_busy(id);
  EXPECT_TRUE(start_sandbox(store(), id));
}

}  // namespace
}  // namespace elvast::devices
