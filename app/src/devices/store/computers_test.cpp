/*
 * Tests keeping, describing and removing remote computers against the store that the shared
 * fixture provides, then the target lists and host overview built on the same data. Connection
 * states are written straight into the database, so no test needs a reachable machine. Most
 * expectations compare whole messages or records, so a change of wording in the code under test
 * has to be made here too.
 */
#include "devices/store/computers.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devices/store/execution_targets.h"
#include "devices/store/host_overview.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// Adds two shortcuts to the shared store fixture: one keeps a computer through the public call,
// the other puts its connection into a chosen state.
class ComputersTest : public testing::DevicesStoreTest {
 protected:
  // Answers the new id, or an empty string after recording the failure, so a caller that depends
  // on the computer should check for emptiness.
  std::string add(const Json& body) {
    auto computer = add_computer(store(), body);
    EXPECT_TRUE(computer) << computer.error().message;
    return computer ? (*computer)["id"].get<std::string>() : "";
  }
  // Replacing the row lets one computer be taken through several states in a test. User, host,
  // platform and programs are fixed, and the expected labels and targets below repeat them. An
  // empty last_error is stored as NULL, which is what brings out the default failure sentence.
  void connect_row(const std::string& id, std::string_view state, int port, std::string_view last_error = "") {
    auto done = store().with_connection([&](DbConnection& connection) {
      return connection.execute(
          "INSERT OR REPLACE INTO remote_connections (computer_id, user, host, port, state, platform, programs, "
          "last_error, updated_at) VALUES (?1, 'pi', 'pi.local', ?2, ?3, 'Linux aarch64', '[\"sh\",\"git\"]', ?4, "
          "'now')",
          id, port, state, last_error.empty() ? std::nullopt : std::optional<std::string_view>(last_error));
    });
    // A fatal assertion in a helper returns from the helper only; the calling test carries on.
    ASSERT_TRUE(done);
  }
};

TEST_F(ComputersTest, AnEmptyBodyKeepsAnUnreachableComputer) {
  auto computer = add_computer(store(), Json::object());
  ASSERT_TRUE(computer);
  const Json& record = *computer;
  EXPECT_TRUE(record["id"].get<std::string>().starts_with("cmp_"));
  // Four characters of prefix and 24 of the UUID.
  EXPECT_EQ(record["id"].get<std::string>().size(), 28u);
  EXPECT_EQ(record["name"], "Remote computer");
  EXPECT_EQ(record["kind"], "computer");
  EXPECT_EQ(record["connection"]["method"], "none");
  EXPECT_EQ(record["connection"]["label"], "No address yet");
  EXPECT_EQ(record["connection"]["address"], nullptr);
  EXPECT_EQ(record["connection"]["status"], "not-connected");
  EXPECT_EQ(record["execution"], Json::array());
  EXPECT_EQ(record["executionReason"], kRemoteNotConnectedReason);
  EXPECT_EQ(record["pairing"], nullptr);
  EXPECT_EQ(record["ssh"], nullptr);
  EXPECT_EQ(record["ownership"], (Json{{"accountId", "account-1"}}));
  EXPECT_EQ(record["connections"][0]["status"], "disconnected");
}

// Each row is one request body with the answer it must get. Accepted rows really add a computer to
// the same store, so their number has to stay below the limit of 50.
TEST_F(ComputersTest, ChecksEachFieldInOrder) {
  const std::string address_rule = "Give an address of up to 200 characters without spaces.";
  const std::string no_address = "Give the address this computer is reached at, or choose \"No address yet\".";
  struct Case {
    Json body;
    std::uint16_t status;
    std::string message;  // empty: accepted
  };
  // The first row has both a name of the wrong type and an unknown key, and expects the complaint
  // about keys, which shows that this check runs first. The pairs at 60/61 and 200/201 characters
  // mark the limits. The literal with \xFF is split in two because the following "f" would
  // otherwise be read as part of the hex escape.
  const Case cases[] = {
      {Json{{"name", 5}, {"extra", 1}}, 400, "Provide only the supported fields."},
      {Json::array(), 400, "Provide only the supported fields."},
      {Json{{"name", std::string(61, 'n')}}, 400, "Give this computer a short name of up to 60 characters."},
      {Json{{"name", "tab\there"}}, 400, "Give this computer a short name of up to 60 characters."},
      {Json{{"name", "ill\xFF" "formed"}}, 400, "Give this computer a short name of up to 60 characters."},
      {Json{{"name", 5}}, 400, "Give this computer a short name."},
      {Json{{"kind", "Phone"}}, 400, "That kind of device is not supported."},
      {Json{{"connection", Json::object()}}, 400, "Choose how this computer would be reached."},
      {Json{{"connection", {{"method", "none"}, {"port", 22}}}}, 400, "Provide only the supported fields."},
      {Json{{"connection", 5}}, 400, "Provide only the supported fields."},
      {Json{{"connection", {{"method", "none"}, {"address", "   "}}}}, 201, ""},
      {Json{{"connection", {{"method", "none"}, {"address", 5}}}}, 201, ""},
      {Json{{"connection", {{"method", "local-network"}, {"address", 5}}}}, 400, no_address},
      {Json{{"connection", {{"method", "none"}, {"address", "pi.local"}}}}, 400,
       "Choose how the address is reached, or leave it empty."},
      {Json{{"connection", {{"method", "local-network"}, {"address", std::string(200, 'a')}}}}, 201, ""},
      {Json{{"connection", {{"method", "local-network"}, {"address", std::string(201, 'a')}}}}, 400, address_rule},
      {Json{{"connection", {{"method", "local-network"}, {"address", "a\tb"}}}}, 400, address_rule},
      {Json{{"connection", {{"method", "local-network"}, {"address", "a\u00a0b"}}}}, 400, address_rule},
      {Json{{"name", " Pi "}, {"kind", "raspberry-pi"}, {"connection", nullptr}}, 201, ""},
  };
  for (const auto& c : cases) {
    auto added = add_computer(store(), c.body);
    // For an accepted row the 201 only documents the outcome; the call returns a record without a
    // status, so it is not compared.
    if (c.message.empty()) {
      EXPECT_TRUE(added) << c.body << ": " << added.error().message;
    } else {
      EXPECT_EQ(added.error(), api_error(c.status, c.message)) << c.body;
    }
  }
  // The last row of the table is accepted and so is the newest computer; its name was sent as " Pi
  // " and must be kept trimmed.
  EXPECT_EQ(list_computers(store())->back().name, "Pi");
}

TEST_F(ComputersTest, KeepsFiftyComputers) {
  // Each addition is asserted, so the refusal below is known to come from the fifty-first request
  // and not from an earlier failure.
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(add(Json::object()).empty());
  EXPECT_EQ(add_computer(store(), Json::object()).error(),
            api_error(409, "This computer keeps 50 remote computers. Remove one before adding another."));
}

// Moves one computer through the states and checks that the connection, the connections list, the
// ssh part and the execution list agree. The order of the table matters, because the checks after
// the loop use the state its last row leaves behind.
TEST_F(ComputersTest, TheRecordFollowsTheConnectionState) {
  const std::string id = add(Json{{"name", "Pi"}});
  struct Case {
    std::string state;
    int port;
    std::string last_error, status, reason;
  };
  // "failed" appears twice: without a stored error the default sentence is shown, with one the
  // stored text is. "connected" appears twice as well, since port 22 is left out of the label and
  // 2222 is written.
  const Case cases[] = {
      {"prepared", 22, "", "setup-required",
       "A key is prepared. Install the public key on the computer, then confirm its host key."},
      {"host-confirmed", 22, "", "setup-required",
       "The host key is confirmed. Connect when the public key is installed on the computer."},
      {"failed", 22, "", "unavailable", "The last connection failed."},
      {"failed", 22, "It broke.", "unavailable", "It broke."},
      {"disconnected", 22, "", "not-connected", "Disconnected. Connect again to use it."},
      {"connected", 22, "", "connected", "Connected as pi@pi.local."},
      {"connected", 2222, "", "connected", "Connected as pi@pi.local:2222."},
  };
  for (const auto& c : cases) {
    connect_row(id, c.state, c.port, c.last_error);
    const Json record = read_computer_json(store(), id).value();
    EXPECT_EQ(record["connection"]["status"], c.status) << c.state;
    EXPECT_EQ(record["connection"]["reason"], c.reason) << c.state;
    EXPECT_EQ(record["ssh"]["state"], c.state);
    const bool connected = c.state == "connected";
    // The connections list drops the reason once connected, while the connection object checked
    // above still carries "Connected as ...".
    EXPECT_EQ(record["connections"][0]["reason"], connected ? Json(nullptr) : Json(c.reason));
    EXPECT_EQ(record["execution"].size(), connected ? 1u : 0u);
  }
  // The last case left the computer connected on port 2222, so there is one target and its
  // isolation text names that port.
  const Json target = read_computer_json(store(), id).value()["execution"][0];
  EXPECT_EQ(target["id"], id + ":direct");
  EXPECT_EQ(target["label"], "Direct work on Pi");
  EXPECT_EQ(target["isolation"],
            "None. Commands run on Pi as pi@pi.local:2222, inside ~/.elvast/work; the folder goes there over SSH and "
            "comes back.");
  // The row stores the programs as JSON text; the target must give them as an array. The braces
  // make an array here because their elements are plain strings, not key and value pairs.
  EXPECT_EQ(target["programs"], (Json{"sh", "git"}));
  EXPECT_EQ(target["platform"], "Linux aarch64");
}

TEST_F(ComputersTest, RemovesTheKeyFilesThenTheRows) {
  const std::string id = add(Json::object());
  connect_row(id, "prepared", 22);
  const fs::path folder = store().computer_folder(id);
  fs::create_directories(folder);
  // The temporary stream is closed at the end of this statement, so the key file is complete
  // before the removal looks for it.
  std::ofstream(folder / "key.pub") << "ssh-ed25519 AAAA elvast-devices\n";
  // Both the id and the body are wrong; the 400 shows that the body is checked before the computer
  // is looked up.
  EXPECT_EQ(remove_computer(store(), "cmp_unknown", Json{{"x", 1}}).error(),
            api_error(400, "Removing a computer takes no fields."));
  EXPECT_EQ(remove_computer(store(), "cmp_unknown", Json::object()).error(),
            api_error(404, "That computer is not kept on this computer."));
  // A null body counts as no fields.
  EXPECT_EQ(remove_computer(store(), id, nullptr).value(), (Json{{"removed", id}}));
  EXPECT_FALSE(fs::exists(folder / "key.pub"));
  // Only the files go; the computer's folder itself stays.
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(read_remote_connection(store(), id).value(), std::nullopt);
  EXPECT_TRUE(list_computers(store())->empty());
}

// Covers the kinds of id that can be asked for: this computer, a sandbox that exists, a discarded
// one, and a kept computer before and after it is connected.
TEST_F(ComputersTest, TargetsOfThisComputerSandboxesAndKeptComputers) {
  runtime_->record.available = false;
  // Several reasons are expected as one text, joined by a space.
  runtime_->record.reasons = {"First reason.", "Second reason."};
  const Json mine = computer_targets(store(), store().identity().id).value();
  ASSERT_EQ(mine["targets"].size(), 2u);
  EXPECT_EQ(mine["reason"], nullptr);
  EXPECT_EQ(mine["targets"][0]["kind"], "direct");
  EXPECT_EQ(mine["targets"][0]["id"], store().identity().id + ":direct");
  EXPECT_EQ(mine["targets"][1]["kind"], "isolated");
  EXPECT_EQ(mine["targets"][1]["status"], "setup-required");
  EXPECT_EQ(mine["targets"][1]["reason"], "First reason. Second reason.");
  EXPECT_EQ(mine["targets"][1]["capabilities"]["create"], false);

  // With no reason to give, the same unavailable runtime is reported as "unavailable" instead of
  // "setup-required", and the reason is null rather than an empty string.
  runtime_->record.reasons.clear();
  const Json bare = target_availability(store(), runtime_->availability())[1];
  EXPECT_EQ(bare["status"], "unavailable");
  EXPECT_EQ(bare["reason"], nullptr);

  // The rows differ in what matters below: the stopped sandbox is recognised and answered with an
  // explanation, while the discarded one is treated like an unknown id and gets 404.
  auto sandboxes = store().with_connection([](DbConnection& connection) {
    return connection.execute_batch(
        "INSERT INTO sandboxes (id, name, state, image_version, network, request_key, created_at) VALUES "
        "('live', 'S', 'stopped', 'v', 'none', 'k1', 'now'), ('gone', 'S', 'discarded', 'v', 'none', 'k2', 'now')");
  });
  ASSERT_TRUE(sandboxes);
  EXPECT_EQ(computer_targets(store(), "live")->at("reason"),
            "A sandbox is where work runs, not a device that runs work. Choose this computer.");
  EXPECT_EQ(computer_targets(store(), "gone").error(), api_error(404, "That device is not known to this computer."));

  const std::string id = add(Json::object());
  EXPECT_EQ(computer_targets(store(), id)->at("reason"), kRemoteNotConnectedReason);
  connect_row(id, "connected", 22);
  const Json remote = computer_targets(store(), id).value();
  // A connected computer still carries a reason: it offers direct work, and the text tells why
  // there is no sandbox target.
  EXPECT_EQ(remote["reason"], kRemoteSandboxReason);
  EXPECT_EQ(remote["targets"][0]["kind"], "direct-remote");
  EXPECT_EQ(remote["deviceId"], id);
}

TEST_F(ComputersTest, TheHostOverviewShowsGrantsAndWhereProgramsWereFound) {
  // Git is the only program this test places on the fixture host; the overview still lists all 11
  // entries and marks through "found" and "path" which are there.
  host_->programs["git"] = "/usr/bin/git";
  Json overview = host_overview(store());
  EXPECT_EQ(overview["status"], "available");
  EXPECT_EQ(overview["available"], true);
  // Without a grant the host counts as available but cannot run work, and the reason says what to
  // do first.
  EXPECT_EQ(overview["capabilities"]["run"], false);
  EXPECT_EQ(overview["reason"],
            "No folder is granted yet. Grant a folder and the programs allowed in it before running work directly.");
  EXPECT_EQ(overview["grants"], Json::array());
  EXPECT_EQ(overview["provider"], "linux");
  ASSERT_EQ(overview["programs"].size(), 11u);
  EXPECT_EQ(overview["programs"][0], (Json{{"found", true}, {"id", "git"}, {"label", "Git"},
                                           {"note", "Version control on the folder."}, {"path", "/usr/bin/git"},
                                           {"shell", false}}));
  EXPECT_EQ(overview["programs"][10]["id"], "cmd");
  EXPECT_EQ(overview["programs"][10]["shell"], true);
  EXPECT_EQ(overview["programs"][10]["path"], nullptr);

  // The grant has an empty program list, apps on and files off. That is enough for "run" to become
  // true and for the reason to disappear, while "files" stays false.
  auto granted = store().with_connection([](DbConnection& connection) {
    return connection.execute_batch(
        "INSERT INTO host_grants (id, folder, programs, apps, files, created_at) VALUES ('g', '/tmp', '[]', 1, 0, "
        "'now')");
  });
  ASSERT_TRUE(granted);
  // The overview is asked for again because the earlier one is a JSON value taken before the grant
  // existed.
  overview = host_overview(store());
  EXPECT_EQ(overview["capabilities"]["apps"], true);
  EXPECT_EQ(overview["capabilities"]["files"], false);
  EXPECT_EQ(overview["capabilities"]["run"], true);
  EXPECT_EQ(overview["reason"], nullptr);
  EXPECT_EQ(overview["grants"].size(), 1u);
}

}  // namespace
}  // namespace elvast::devices
