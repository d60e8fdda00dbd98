/*
 * Checks the sandbox views, diagnostics and devices overview against a real store whose runtime
 * and channels are fakes. Each test writes rows straight into the database, registers a channel
 * where it needs one, changes the fake runtime's record and then compares the JSON that comes
 * back. The runtime's record is read anew on every call, so a test can change it between two reads
 * of the same store.
 */
#include "devices/store/sandbox_view.h"

#include <gtest/gtest.h>

#include "core/try.h"
#include "devices/store/devices_overview.h"
#include "devices/store/sandbox_diagnostics.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

using testing::FakeChannel;

// Rows are inserted without going through the runtime, so a sandbox can be given any state at
// once, though the fake holds no machine for it.
class SandboxViewTest : public testing::DevicesStoreTest {
 protected:
  // The id is bound to the request key too, which gives each row of a test its own. `created`
  // decides the place in the lists. A failed insert marks the test as failed but returns only from
  // this helper.
  void add_row(std::string_view id, std::string_view state, std::string_view network,
               std::optional<std::string_view> reason = std::nullopt, std::string_view created = "2020") {
    auto added = store().with_connection([&](DbConnection& connection) {
      return connection.execute(
          "INSERT INTO sandboxes (id, name, state, image_version, network, request_key, created_at, last_reason) "
          "VALUES (?1, 'S', ?2, 'fake-1', ?3, ?1, ?4, ?5)",
          id, state, network, created, reason);
    });
    ASSERT_TRUE(added);
  }
  // Puts the channel where the store looks for it, under the sandbox's id. The test shares
  // ownership, so it can make the channel fail after it was registered.
  std::shared_ptr<FakeChannel> register_channel(const std::string& id) {
    auto channel = std::make_shared<FakeChannel>();
    store().channels().channels[id] = channel;
    return channel;
  }
  // For rows known to exist: value() throws on an error, which fails the test.
  Json view(std::string_view id) { return get_sandbox_view(store(), id).value(); }
};

// Three running rows that differ only in their channel and last reason: one has a channel, one has
// none but a recorded reason, one has neither.
TEST_F(SandboxViewTest, ShowsWhatTheChannelAndTheRuntimeOffer) {
  add_row("open", "running", "none");
  add_row("closed", "running", "internet", "The channel broke.");
  add_row("never", "running", "none");
  // The runtime offers everything but runs, so the false `run` below comes from the runtime and
  // not from the channel, which is open.
  runtime_->record.run = false;
  auto channel = register_channel("open");
  channel->sessions = Json::array({{{"id", "t1"}}});

  const Json open = view("open");
  EXPECT_EQ(open["channel"], true);
  EXPECT_EQ(open["running"], true);
  EXPECT_EQ(open["capabilities"], (Json{{"discard", false}, {"files", true}, {"restart", true}, {"run", false},
                                        {"terminal", true}}));
  EXPECT_EQ(open["inGuest"], nullptr);
  EXPECT_EQ(open["sessions"], channel->sessions);
  EXPECT_EQ(open["sessionLimit"], 6);
  // 4096 is the fake's disk size. The fake does not override the private disk size, so 8589934592
  // (8 x 1024 x 1024 x 1024) comes from the runtime base class.
  EXPECT_EQ(open["persistent"], (Json{{"allocatedBytes", 4096}, {"path", "/home/sandbox"},
                                      {"sizeBytes", 8589934592ull}}));
  EXPECT_EQ(open["network"]["reason"], "This sandbox was created without a network adapter.");
  EXPECT_EQ(open["computerId"], store().identity().id);

  // This sets a failure and leaves closed() false, so the next line shows that a failed channel is
  // unusable even before it is closed.
  channel->fail("The sandbox did not answer in time.");
  EXPECT_EQ(view("open")["channel"], false);

  const Json closed = view("closed");
  EXPECT_EQ(closed["channel"], false);
  EXPECT_EQ(closed["capabilities"]["terminal"], false);
  EXPECT_EQ(closed["inGuest"], "The channel broke.");
  EXPECT_EQ(closed["network"], (Json{{"available", false}, {"choice", "internet"},
                                     {"reason", "A fake machine has no network."}}));
  // With no recorded reason the view falls back to the general sentence.
  EXPECT_EQ(view("never")["inGuest"], kChannelNotOpen);
}

// The empty store comes first, to show that the runtime, limits and notes are answered even
// without a sandbox.
TEST_F(SandboxViewTest, ListsEnvironmentsNewestFirstWithTheRuntimeAndNotes) {
  Json empty = list_environments(store()).value();
  EXPECT_EQ(empty["environments"], Json::array());
  EXPECT_EQ(empty["computerId"], store().identity().id);
  EXPECT_EQ(empty["notes"]["network"], "A fake machine has no network.");
  EXPECT_EQ(empty["runtime"]["provider"], "fake");
  EXPECT_EQ(empty["limits"]["sandboxesTotal"], 10);

  add_row("old", "stopped", "none", std::nullopt, "2020");
  add_row("new", "discarded", "none", std::nullopt, "2021");
  runtime_->record.network_available = true;
  const Json listed = list_environments(store()).value();
  ASSERT_EQ(listed["environments"].size(), 2u);
  EXPECT_EQ(listed["environments"][0]["id"], "new");
  // The fake would answer 4096 for any machine it is asked about, so 0 shows that the discarded
  // row was settled without it.
  EXPECT_EQ(listed["environments"][0]["persistent"]["allocatedBytes"], 0);
  EXPECT_EQ(listed["network"]["available"], true);
  EXPECT_EQ(listed["notes"]["network"],
            "A sandbox with internet reaches the internet only: never this computer, its local network or any private "
            "address.");
  // The runtime was asked about the disk of the sandbox that is not discarded only.
  EXPECT_EQ(std::count(runtime_->calls.begin(), runtime_->calls.end(), "disk new"), 0);
}

// The fake runtime returns the path it was handed, so `path` shows what was left of the source
// after trimming and checking.
TEST_F(SandboxViewTest, PreparesTheImageFromThisComputerOrAFullPath) {
  EXPECT_EQ(prepare_sandbox_image(store(), Json{{"source", "   "}})->at("path"), "");
  EXPECT_EQ(prepare_sandbox_image(store(), Json::object())->at("path"), "");
  EXPECT_EQ(prepare_sandbox_image(store(), Json{{"source", "disk.vhd"}}).error(),
            api_error(400, "Give the full path of the built image, or none."));
  EXPECT_EQ(prepare_sandbox_image(store(), Json{{"source", 3}}).error(),
            api_error(400, "Give the full path of the built image, or none."));
  // The source is a good one here; the unknown member alone is enough to refuse the body.
  EXPECT_EQ(prepare_sandbox_image(store(), Json{{"source", "/images/disk.vhd"}, {"x", 1}}).error(),
            api_error(400, "Provide only the supported fields."));
  // The blanks around the path are cut before the check for a leading slash, which would otherwise
  // refuse it.
  EXPECT_EQ(prepare_sandbox_image(store(), Json{{"source", " /images/disk.vhd "}})->at("path"), "/images/disk.vhd");
}

// A stopped sandbox has no channel, so the guest figures are null while the host's own figure is
// still there.
TEST_F(SandboxViewTest, DiagnosticsOfAStoppedSandboxHaveNoGuestReport) {
  add_row("s", "stopped", "internet");
  auto recorded = store().with_connection([](DbConnection& connection) -> std::expected<void, ApiError> {
    // More events than the report holds: of 60 it shows 50, and the first is number 60, so the
    // newest are kept and lead the list.
    for (int i = 1; i <= 60; ++i) TRY(record_sandbox_event(connection, "s", "event " + std::to_string(i)));
    return {};
  });
  ASSERT_TRUE(recorded);
  const Json report = sandbox_diagnostics(store(), "s").value();
  EXPECT_EQ(report["guest"], nullptr);
  EXPECT_EQ(report["persistent"]["guestUsedBytes"], nullptr);
  EXPECT_EQ(report["persistent"]["guestFreeBytes"], nullptr);
  EXPECT_EQ(report["persistent"]["hostAllocatedBytes"], 4096);
  EXPECT_EQ(report["unavailable"]["guest"],
            "Guest details are read through the sandbox channel, which is not open for this sandbox.");
  EXPECT_EQ(report["activity"].size(), 50u);
  EXPECT_EQ(report["activity"][0]["event"], "event 60");
  EXPECT_EQ(report["notes"]["network"],
            "Outbound internet only; this computer, its local network and private addresses are denied at the "
            "virtual switch.");
  EXPECT_EQ(sandbox_diagnostics(store(), "missing").error(), api_error(404, "That sandbox is not on this computer."));
}

// Feeds the reader a report with faults in it, then takes the answers away in two steps.
TEST_F(SandboxViewTest, DiagnosticsReadTheGuestReportThroughAnOpenChannel) {
  add_row("r", "running", "none");
  auto channel = register_channel("r");
  // The lines try one case each: a carriage return to strip, a word where a number belongs, a
  // negative number, a line without a value, and the disk figures given twice.
  channel->replies["INFO"] =
      ChannelReply{{}, "kernel 6.1\r\nuptime many\nmemoryKiB -5\nno-space-line\ndiskBytes 900\ndiskFreeBytes 1000\n"
                       "diskBytes 1000\ndiskFreeBytes 400\n"};
  const Json report = sandbox_diagnostics(store(), "r").value();
  // The later disk figures win, the unreadable uptime and the absent session figures read 0, and
  // the negative memory is passed on as it came.
  EXPECT_EQ(report["guest"], (Json{{"filesystemBytes", 1000}, {"filesystemFreeBytes", 400}, {"guestSessionLimit", 0},
                                   {"guestSessions", 0}, {"kernel", "6.1"}, {"memoryKiB", -5},
                                   {"uptimeSeconds", 0}}));
  // 1000 - 400 = 600, from the second pair of figures; the first pair had more free bytes than the
  // disk holds.
  EXPECT_EQ(report["persistent"]["guestUsedBytes"], 600);
  EXPECT_EQ(report["persistent"]["guestFreeBytes"], 400);
  EXPECT_EQ(report["unavailable"]["guest"], nullptr);
  EXPECT_EQ(report["notes"]["network"], "No network adapter: nothing in this sandbox can reach anything.");

  // Without a reply the fake answers 503 while the channel stays open; the diagnostics still
  // succeed and only the guest part turns null.
  channel->replies.erase("INFO");  // the guest no longer answers
  EXPECT_EQ(sandbox_diagnostics(store(), "r")->at("guest"), nullptr);
  channel->power_off("The sandbox was stopped.");
  EXPECT_EQ(sandbox_diagnostics(store(), "r")->at("guest"), nullptr);
}

// The notes describe what the runtime really runs: real programs over a
// read-only system, or, in test mode, a folder and a simulated shell.
TEST_F(SandboxViewTest, NotesSayWhatEachRuntimeRuns) {
  add_row("s", "stopped", "none");
  struct Case {
    bool fixture;
    std::string_view says;
    std::string_view never;
  };
  // Each case names a phrase its mode must use and one that belongs to the other mode and must not
  // appear.
  for (const auto& [fixture, says, never] :
       {Case{false, "read-only", "test-mode"}, Case{true, "simulated shell", "read-only"}}) {
    runtime_->record.fixture = fixture;
    const Json report = sandbox_diagnostics(store(), "s").value();
    const Json listed = list_environments(store()).value();
    // The texts of both routes are searched as one, so a sentence of the wrong mode is caught
    // wherever it stands.
    const std::string all = report["notes"].dump() + report["unavailable"].dump() + listed["notes"].dump();
    EXPECT_NE(all.find(says), std::string::npos) << all;
    EXPECT_EQ(all.find(never), std::string::npos) << all;
    EXPECT_EQ(listed["notes"]["persistent"], report["notes"]["persistent"]);
    EXPECT_EQ(report["unavailable"]["hostAllocatedBytes"], sandbox_notes(runtime_->record).allocated);
  }
}

// First the overview of a store without sandboxes, then the same store with three of them.
TEST_F(SandboxViewTest, TheDevicesOverviewShowsThisComputerItsSandboxesAndTheChoices) {
  Json overview = devices_overview(store(), Json::array({{{"id", "workspace"}}})).value();
  EXPECT_EQ(overview["sandboxes"], Json::array());
  EXPECT_EQ(overview["computers"], Json::array());
  EXPECT_EQ(overview["devices"], Json::array());
  EXPECT_EQ(overview["remote"], (Json{{"available", false}, {"reason", "not-available"}}));
  EXPECT_EQ(overview["services"], Json::array({{{"id", "workspace"}}}));
  EXPECT_EQ(overview["kinds"][1], "raspberry-pi");
  EXPECT_EQ(overview["connectionMethods"][3], (Json{{"id", "none"}, {"label", "No address yet"}}));
  const Json& computer = overview["computer"];
  EXPECT_EQ(computer["hostControl"]["grants"], 0);
  EXPECT_EQ(computer["execution"].size(), 2u);
  EXPECT_EQ(computer["platform"]["edition"], "Fake");
  EXPECT_EQ(computer["platform"]["memoryBytes"], 1024);
  EXPECT_EQ(computer["platform"]["os"], "linux");

  // The rows are inserted out of order: "run" of 2021 comes before "off" of 2020 by its date, and
  // "gone" is left out although it is the newest.
  add_row("run", "running", "none", std::nullopt, "2021");
  add_row("off", "stopped", "none", std::nullopt, "2020");
  add_row("gone", "discarded", "none", std::nullopt, "2022");
  // A platform that is not an object must give null for its members, not an error.
  runtime_->record.platform = Json::array();
  overview = devices_overview(store(), Json::array()).value();
  ASSERT_EQ(overview["sandboxes"].size(), 2u);
  EXPECT_EQ(overview["sandboxes"][0]["id"], "run");
  // No channel is registered for "run", so the status follows the row's state and not the channel.
  EXPECT_EQ(overview["sandboxes"][0]["connections"][0]["status"], "connected");
  EXPECT_EQ(overview["sandboxes"][1]["connections"][0]["status"], "disconnected");
  EXPECT_EQ(overview["sandboxes"][1]["parentId"], store().identity().id);
  EXPECT_EQ(overview["computer"]["platform"]["edition"], nullptr);
  EXPECT_EQ(overview["computer"]["platform"]["build"], nullptr);
}

}  // namespace
}  // namespace elvast::devices
