/*
 * Tests the devices store against a real database file with a fake runtime: opening and reopening,
 * the machine file, event pruning, list orders, lenient and failing column reads, and recovery of
 * sandboxes left half way. Many tests write rows or files directly, call reopen() so that the
 * opening steps run over them, and then read the result through the store. References and records
 * taken before reopen() belong to the earlier store, so store() is called again after it.
 */
#include "devices/store/devices_store.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/test_support.h"
#include "core/try.h"
#include "db/db_query.h"
#include "devices/store/device_rows.h"
#include "devices/store/sandbox_recovery.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using testing::DevicesStoreTest;

using elvast::testing::read_test_file;

// A failed ASSERT_TRUE leaves only this helper; the calling test is marked as failed but goes on
// to its next statement.
void execute(DevicesStore& store, std::string_view sql) {
  auto done = store.with_connection([&](DbConnection& connection) { return connection.execute_batch(sql); });
  ASSERT_TRUE(done) << done.error().message;
}

// request_key is UNIQUE, so it is derived from the id to let one test insert several sandboxes.
// The values are pasted into the SQL text, so they must not contain a single quote. Columns not
// named take their defaults: NULL times and reason, and 0 starts.
void insert_sandbox(DevicesStore& store, std::string_view id, std::string_view state, std::string_view created_at) {
  execute(store, fmt::format("INSERT INTO sandboxes (id, name, state, image_version, network, request_key, created_at) "
                             "VALUES ('{0}', 'Sandbox', '{1}', 'fake-1', 'none', 'key-{0}', '{2}')",
                             id, state, created_at));
}

TEST_F(DevicesStoreTest, FirstOpeningCreatesItsFilesAndLaterOnesKeepTheIdentity) {
  for (const char* name : {"devices.sqlite", "machine.json", "sandboxes", "remote"}) {
    EXPECT_TRUE(fs::exists(folder() / name)) << name;
  }
  const std::string id = store().identity().id;
  EXPECT_TRUE(id.starts_with("machine_"));
  // The prefix "machine_" has 8 characters and 24 hex digits follow, which makes 32.
  EXPECT_EQ(id.size(), 32u);
  // Compares the whole file, so key order, spacing and the lack of a final newline all count. The
  // doubled braces are fmt's escape for single ones.
  EXPECT_EQ(read_test_file(folder() / "machine.json"),
            fmt::format(R"({{"createdAt":"{}","id":"{}"}})", store().identity().created_at, id));
  EXPECT_EQ(store().disk_file_name(), "disk.fake");
  reopen();
  EXPECT_EQ(store().identity().id, id);
}

TEST_F(DevicesStoreTest, KeepsAValidMachineFileAsItIsAndReplacesAnInvalidOne) {
  // Valid although unusual: the 24 hex digits mix upper and lower case, createdAt is any string,
  // and an unknown key is present. The file must stay the same byte for byte, so opening may not
  // rewrite it in its own form.
  const std::string kept = R"({"id":"machine_0123456789ABCDEFabcdef01","createdAt":"whenever","extra":1})";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // reopen() reads the file.
  std::ofstream(folder() / "machine.json") << kept;
  reopen();
  EXPECT_EQ(store().identity().id, "machine_0123456789ABCDEFabcdef01");
  EXPECT_EQ(store().identity().created_at, "whenever");
  EXPECT_EQ(read_test_file(folder() / "machine.json"), kept);

  // Each text breaks one rule: the digit count on either side of 24, a character that is not hex,
  // the case of the prefix, a createdAt that is missing or not a string, and text that is not
  // JSON.
  const std::string replaced[] = {
      R"({"id":"machine_0123456789abcdef0123456","createdAt":"x"})",    // 23 digits
      R"({"id":"machine_0123456789abcdef012345678","createdAt":"x"})",  // 25 digits
      R"({"id":"machine_0123456789abcdef0123456g","createdAt":"x"})",
      R"({"id":"MACHINE_0123456789abcdef01234567","createdAt":"x"})",
      R"({"id":"machine_0123456789abcdef01234567"})",
      R"({"id":"machine_0123456789abcdef01234567","createdAt":5})",
      "not json",
  };
  for (const auto& text : replaced) {
    std::ofstream(folder() / "machine.json", std::ios::trunc) << text;
    reopen();
    EXPECT_NE(read_test_file(folder() / "machine.json"), text);
    // Checks that createdAt is made anew along with the id: a replacement that kept the old "x"
    // would fail here.
    EXPECT_NE(store().identity().created_at, "x") << text;
    // The new identity must also be on disk, or the next opening would make yet another one.
    EXPECT_EQ(read_json_file(folder() / "machine.json")->at("id"), store().identity().id);
  }
}

TEST_F(DevicesStoreTest, OpeningDisconnectsConnectedComputersOnly) {
  // The computers are inserted by position, so these values follow the column order in the schema:
  // id, name, kind, connection method, address, created_at. They come first because
  // remote_connections refers to them. The updated_at value "then" is a marker that shows later
  // whether a row was touched.
  execute(store(),
          "INSERT INTO computers VALUES ('cmp_a', 'A', 'computer', 'none', '', '2020-01-01T00:00:00.000Z');"
          "INSERT INTO computers VALUES ('cmp_b', 'B', 'computer', 'none', '', '2020-01-01T00:00:00.000Z');"
          "INSERT INTO remote_connections (computer_id, user, host, port, state, updated_at) VALUES "
          "('cmp_a', 'u', 'h', 22, 'connected', 'then'), ('cmp_b', 'u', 'h', 22, 'failed', 'then');");
  reopen();
  const auto a = read_remote_connection(store(), "cmp_a").value();
  const auto b = read_remote_connection(store(), "cmp_b").value();
  // value() has already unwrapped the read itself; this checks that both rows were found, before
  // they are dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->state, "disconnected");
  EXPECT_NE(a->updated_at, "then");
  EXPECT_EQ(b->state, "failed");
  EXPECT_EQ(b->updated_at, "then");
  // An unknown computer is a successful read holding nothing, not a 404 as in read_computer.
  EXPECT_EQ(read_remote_connection(store(), "cmp_c").value(), std::nullopt);
}

TEST_F(DevicesStoreTest, KeepsTheNewestFiftyEventsOfEachSandbox) {
  insert_sandbox(store(), "a", "created", "1");
  insert_sandbox(store(), "b", "created", "2");
  auto recorded = store().with_connection([](DbConnection& connection) -> std::expected<void, ApiError> {
    // The event of b is recorded first and so has the lowest id of all. Pruning that ignored the
    // sandbox would delete it before any event of a.
    TRY(record_sandbox_event(connection, "b", "other"));
    for (int i = 1; i <= 51; ++i) TRY(record_sandbox_event(connection, "a", fmt::format("event {}", i)));
    return {};
  });
  ASSERT_TRUE(recorded);
  auto events = store().with_connection([](DbConnection& connection) {
    return query_text_column(connection, "SELECT event FROM sandbox_events ORDER BY id");
  });
  ASSERT_TRUE(events);
  // 52 events were recorded and only "event 1" was pruned: 50 remain for a, "event 2" to "event
  // 51", and 1 for b.
  ASSERT_EQ(events->size(), 51u);
  EXPECT_EQ(events->front(), "other");
  EXPECT_EQ((*events)[1], "event 2");
  EXPECT_EQ(events->back(), "event 51");
}

TEST_F(DevicesStoreTest, ListsInTheirOrdersReadsListsLenientlyAndAnswersUnknownIds) {
  insert_sandbox(store(), "old", "created", "2020-01-01T00:00:00.000Z");
  insert_sandbox(store(), "new", "created", "2021-01-01T00:00:00.000Z");
  // The rows are inserted out of time order, so a list that merely followed insertion would fail.
  // The programs of g2 are not JSON and those of g1 hold a number beside a string; both must read
  // as an empty list without failing the row.
  execute(store(),
          "INSERT INTO computers VALUES ('cmp_new', 'N', 'computer', 'none', '', '2021');"
          "INSERT INTO computers VALUES ('cmp_old', 'O', 'computer', 'none', '', '2020');"
          "INSERT INTO host_grants (id, folder, programs, created_at) VALUES ('g2', '/b', 'not json', '2021'),"
          " ('g1', '/a', '[\"git\",1]', '2020'), ('g3', '/c', '[\"git\",\"npm\"]', '2022');");
  EXPECT_EQ(list_sandboxes(store()).value().front().id, "new");
  EXPECT_EQ(list_computers(store()).value().front().id, "cmp_old");
  const auto grants = list_host_grants(store()).value();
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_EQ(grants[0].id, "g1");
  EXPECT_TRUE(grants[0].programs.empty());
  EXPECT_TRUE(grants[1].programs.empty());
  EXPECT_EQ(grants[2].programs, (std::vector<std::string>{"git", "npm"}));
  // The insert names neither files nor apps, so these are the column defaults 1 and 0 read as
  // booleans.
  EXPECT_TRUE(grants[2].files);
  EXPECT_FALSE(grants[2].apps);

  EXPECT_EQ(read_sandbox(store(), "x").error(), api_error(404, "That sandbox is not on this computer."));
  EXPECT_EQ(read_computer(store(), "x").error(), api_error(404, "That computer is not kept on this computer."));
  EXPECT_EQ(read_host_grant(store(), "x").error(), api_error(404, "That grant is not on this computer."));
}

TEST_F(DevicesStoreTest, ARowOfAnUnexpectedTypeFailsItsRead) {
  // SQLite lets an INTEGER column store text that does not look like a number, so the insert
  // succeeds and the failure appears only when `starts` is read as an integer.
  execute(store(), "INSERT INTO sandboxes (id, name, state, image_version, network, request_key, created_at, starts) "
                   "VALUES ('s', 'S', 'created', 'v', 'none', 'k', 'now', 'many')");
  const auto read = read_sandbox(store(), "s");
  ASSERT_FALSE(read);
  // The row exists but cannot be read, so the answer is a 500; found_or gives its 404 only for a
  // row that is absent.
  EXPECT_EQ(read.error().status, 500);
  EXPECT_TRUE(read.error().message.starts_with("Memory on this computer could not complete this (")) << read.error().message;
}

TEST_F(DevicesStoreTest, RecoverySettlesHalfWaySandboxesByWhatTheRuntimeSees) {
  // One row as the earlier run left it, what the runtime reports for its machine, and what opening
  // must make of the two. An expected reason of "kept" means the row was not rewritten, while none
  // means that the reason was cleared.
  struct Case {
    std::string id, state;
    std::optional<MachineState> machine;  // none: no machine of that name
    std::string expected_state;
    std::optional<std::string> expected_reason;
    bool event;
  };
  const Case cases[] = {
      {"r1", "running", std::nullopt, "failed",
       "The machine is missing. Its private disk is preserved; recreation is not available in this release.", true},
      {"r2", "stopping", MachineState::running, "running", std::nullopt, true},
      {"r3", "starting", MachineState::off, "stopped",
       "Elvast was closed while this sandbox was running; the machine is off.", true},
      {"r4", "discarding", std::nullopt, "discarded", "Sandbox discarded; its private disk was deleted.", true},
      {"r5", "discarding", MachineState::running, "stopped", "Discarding did not finish; the sandbox is still here.",
       true},
      {"r6", "running", MachineState::other, "running", "kept", false},
      {"r7", "stopped", std::nullopt, "stopped", "kept", false},
  };
  for (const auto& c : cases) {
    insert_sandbox(store(), c.id, c.state, "2020");
    // Gives every row a reason beforehand, so that a cleared, a replaced and an untouched reason
    // can be told apart.
    execute(store(), fmt::format("UPDATE sandboxes SET last_reason='kept' WHERE id='{}'", c.id));
    // r1, r4 and r7 get no entry, which stands for a missing machine.
    if (c.machine) runtime_->states["elvast-sandbox-" + c.id] = *c.machine;
  }
  reopen();
  for (const auto& c : cases) {
    const auto sandbox = read_sandbox(store(), c.id).value();
    EXPECT_EQ(sandbox.state, c.expected_state) << c.id;
    EXPECT_EQ(sandbox.last_reason, c.expected_reason) << c.id;
    // stopped_at must be set exactly for rows that were settled into something other than running:
    // r1, r3, r4 and r5. r2 was settled but runs again, and r6 and r7 were left alone.
    EXPECT_EQ(sandbox.stopped_at.has_value(), c.event && c.expected_state != "running") << c.id;
    auto events = store().with_connection([&](DbConnection& connection) {
      return query_text_column(connection, "SELECT event FROM sandbox_events WHERE sandbox_id=?1", c.id);
    });
    EXPECT_EQ(events->size(), c.event ? 1u : 0u) << c.id;
  }
  // Rows that were not half way were never asked about.
  EXPECT_EQ(std::count(runtime_->calls.begin(), runtime_->calls.end(), "state r7"), 0);
}

TEST_F(DevicesStoreTest, RecoveryLeavesRowsWhoseMachineCannotBeRead) {
  insert_sandbox(store(), "s", "running", "2020");
  // Makes the fake fail when asked for a machine's state. That is different from reporting the
  // machine as missing, which turns r1 above into "failed"; here the opening must succeed and the
  // row stay "running".
  runtime_->failing.insert("state");
  reopen();
  EXPECT_EQ(read_sandbox(store(), "s")->state, "running");
}

// Opens its own store in a temporary folder. Giving a host and an OpenSSH client in the options
// keeps the opening from making or looking for the real ones. The sandbox is a plain record that
// is never inserted, since only its id and network matter here.
TEST(SandboxMachine, NamesTheMachineAndItsDiskAfterTheSandbox) {
  TempFolder data;
  DevicesStoreOptions options;
  options.host = std::make_shared<testing::FakeHost>();
  options.openssh = OpenSshClient::missing();
  auto store = open_devices_store(data / "devices", std::make_shared<testing::FakeRuntime>(), "a", std::move(options));
  ASSERT_TRUE(store);
  Sandbox sandbox;
  sandbox.id = "0123456789abcdef0123456789abcdef";
  sandbox.network = "internet";
  const auto machine = sandbox_machine(**store, sandbox);
  EXPECT_EQ(machine.name, "elvast-sandbox-0123456789abcdef0123456789abcdef");
  // The path is the store's sandboxes folder, then the sandbox id, then the disk file name the
  // runtime gave at opening.
  EXPECT_EQ(machine.disk_path, data / "devices/sandboxes/0123456789abcdef0123456789abcdef/disk.fake");
  EXPECT_EQ(machine.network, "internet");
}

}  // namespace
}  // namespace elvast::devices
