// A sandbox of the fixture runtime through the Devices API, as the Compute
// page drives it: created, started, its files written and read, a terminal
// typed into, a run in it, stopped and discarded. The fixture guest speaks
// the channel protocol over loopback.
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json_reader.h"
#include "core/temp_folder.h"
#include "devices/fixture/fixture_runtime.h"
#include "devices/http/devices_window.h"
#include "devices/runs/run_store.h"
#include "devices/store/devices_store.h"
#include "devices/store/host_grants.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// Drives a real devices store and run store over the fixture runtime in a temporary folder.
// Requests go through serve_devices_request, as those of a tab do.
class SandboxJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = data_.path() / "devices";
    auto store = open_devices_store(folder, new_fixture_sandbox_runtime(folder / "sandboxes"), "account-1",
                                    DevicesStoreOptions{nullptr, OpenSshClient::missing(), nullptr});
    ASSERT_TRUE(store) << store.error().message;
    context_.devices = *store;
    // The run store gets the same devices store as the context, so a run can find the sandbox that
    // was created through the API.
    context_.runs = open_run_store(data_.path(), RunStoreLinks{*store, nullptr}).value();
  }
  void TearDown() override {
    // Stopping every sandbox ends its fixture guest and the guest's threads.
    for (const auto& id : started_) ask("POST", fmt::format("/elvast/api/compute/environments/{}/stop", id), "{}");
  }

  // A null body is sent as empty text, while Json::object() is sent as {}. An answer that is not
  // JSON comes back as a null value, so the status can still be checked.
  std::pair<int, Json> ask(std::string_view method, const std::string& path, const Json& body = Json()) {
    const std::string text = body.is_null() ? std::string() : body.dump();
    auto answer = serve_devices_request(context_, {method, "devices://localhost" + path, text});
    return {answer.status, read_json(answer.body).value_or(Json())};
  }
  std::string env(const std::string& id, const std::string& rest) {
    return fmt::format("/elvast/api/compute/environments/{}{}", id, rest);
  }

  // The terminal's output until `wanted` appears in it.
  std::string read_terminal_until(const std::string& id, const std::string& session, const std::string& wanted,
                                  std::uint64_t& cursor) {
    // Each round waits up to 2000 milliseconds for output after the cursor, so 40 rounds end the
    // search after about 80 seconds if the text never comes. The search runs over all the output
    // joined, because the wanted text may be split between two answers. The cursor belongs to the
    // caller, who can read on from there.
    std::string seen;
    for (int round = 0; round < 40 && seen.find(wanted) == std::string::npos; ++round) {
      auto [status, output] = ask("GET", env(id, fmt::format("/sessions/{}/output?after={}&wait=2000", session, cursor)));
      EXPECT_EQ(status, 200) << output;
      if (status != 200) break;
      seen += base64_decode(output["base64"].get<std::string>()).value_or("");
      cursor = output["cursor"];
    }
    return seen;
  }

  // Declared first and so destroyed last: the folder outlives the context, whose stores keep their
  // files in it.
  TempFolder data_;
  DevicesContext context_;
  std::vector<std::string> started_;
};

// The steps build on each other, so a step whose result is needed later is checked with ASSERT and
// ends the test when it fails.
TEST_F(SandboxJourneyTest, CreateStartUseStopAndDiscard) {
  auto [created_status, created] = ask("POST", "/elvast/api/compute/environments",
                                       Json{{"requestId", "journey-0001"}, {"name", "Trial"}});
  ASSERT_EQ(created_status, 201) << created;
  const std::string id = created["id"];
  auto [start_status, started] = ask("POST", env(id, "/start"), Json::object());
  ASSERT_EQ(start_status, 200) << started;
  // Noted as soon as the start succeeded, so TearDown stops the sandbox even when a later ASSERT
  // leaves the test early.
  started_.push_back(id);
  EXPECT_EQ(started["state"], "running");

  // Files.
  auto [saved_status, saved] = ask("POST", env(id, "/file"), Json{{"path", "notes.txt"}, {"text", "hello"}, {"revision", ""}});
  ASSERT_EQ(saved_status, 200) << saved;
  // The empty revision says that the file is not expected to exist yet. That counts as a checked
  // save, hence this text and not the one for a save without a revision.
  EXPECT_EQ(saved["warning"], "Revision checked before saving. Avoid editing this file in the terminal during a browser save.");
  auto [read_status, read] = ask("GET", env(id, "/file?path=notes.txt"));
  ASSERT_EQ(read_status, 200) << read;
  EXPECT_EQ(read["text"], "hello");
  EXPECT_EQ(read["revision"], saved["revision"]);
  // The revision no longer matches the stored file, so the save is refused with 412 and the text x
  // is not written.
  EXPECT_EQ(ask("POST", env(id, "/file"), Json{{"path", "notes.txt"}, {"text", "x"}, {"revision", "stale"}}).first, 412);
  auto [list_status, listing] = ask("GET", env(id, "/files"));
  ASSERT_EQ(list_status, 200) << listing;
  EXPECT_EQ(listing["root"], "/home/sandbox");
  EXPECT_EQ(listing["entries"][0]["name"], "notes.txt");
  EXPECT_EQ(ask("GET", env(id, "/file?path=../x")).second["error"], "That path is not supported in this sandbox.");

  // A terminal session: typed input reaches the simulated shell.
  auto [open_status, session] = ask("POST", env(id, "/sessions"), Json::object());
  ASSERT_EQ(open_status, 201) << session;
  EXPECT_EQ(session["cols"], 80);
  const std::string session_id = session["id"];
  ASSERT_EQ(ask("POST", env(id, fmt::format("/sessions/{}/input", session_id)), Json{{"text", "cat notes.txt\n"}}).first, 200);
  std::uint64_t cursor = 0;
  // The typed command does not contain the word hello, so finding it means that the content of the
  // file was printed, not just the echoed input.
  const std::string screen = read_terminal_until(id, session_id, "hello", cursor);
  EXPECT_NE(screen.find("sandbox:~$ cat notes.txt"), std::string::npos) << screen;
  EXPECT_NE(screen.find("hello"), std::string::npos) << screen;
  EXPECT_EQ(ask("POST", env(id, fmt::format("/sessions/{}/close", session_id)), Json::object()).second["state"], "ended");

  // A run in the sandbox carries a folder in and back.
  const fs::path work = fs::canonical(data_.path()) / "work";
  fs::create_directories(work);
  std::ofstream(work / "in.txt") << "from here\n";
  // The grant is made directly on the store, not through the API. The run below names it by its id
  // and does not send a folder path.
  const std::string grant = add_host_grant(*context_.devices, Json{{"folder", work.string()}}).value()["id"];
  auto [run_status, run] = ask("POST", "/elvast/api/compute/runs",
                               Json{{"targetId", context_.devices->identity().id + ":sandbox"},
                                    {"sandboxId", id},
                                    {"task", {{"command", "cat in.txt\necho made > out.txt"}}},
                                    {"folder", {{"kind", "grant"}, {"grantId", grant}}}});
  ASSERT_EQ(run_status, 201) << run;
  const std::string run_id = run["id"];
  // Follows the output as a page would, passing the last cursor back so that no text is added
  // twice. The text is appended before live is looked at, so the output in the last answer is
  // kept. With 100 rounds of at most 2 seconds, a run that hangs cannot hold the test for ever.
  std::string live_output;
  std::uint64_t run_cursor = 0;
  for (int round = 0; round < 100; ++round) {
    const Json record = ask("GET", fmt::format("/elvast/api/compute/runs/{}/output?wait=2000&after={}", run_id, run_cursor)).second;
    live_output += record["text"].get<std::string>();
    run_cursor = record["cursor"];
    if (!record["live"].get<bool>()) break;
  }
  EXPECT_NE(live_output.find("from here"), std::string::npos) << live_output;
  const Json finished = ask("GET", "/elvast/api/compute/runs/" + run_id).second;
  EXPECT_EQ(finished["state"], "finished") << finished;
  // The two files are in.txt, which was carried in, and out.txt, which the command made. Reading
  // out.txt below from the folder on this computer shows that it really came back.
  EXPECT_EQ(finished["result"]["filesBack"], 2);
  std::ifstream out(work / "out.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "made\n");

  // Stop, then discard.
  EXPECT_EQ(ask("POST", env(id, "/stop"), Json::object()).second["state"], "stopped");
  // A stopped sandbox has no channel to read files through, so the request is refused with advice
  // to start it.
  EXPECT_EQ(ask("GET", env(id, "/files")).second["error"],
            "Start this sandbox to browse its files, open a terminal or run work.");
  auto [discard_status, discarded] = ask("POST", env(id, "/discard"), Json{{"confirmDiscard", true}});
  EXPECT_EQ(discard_status, 200) << discarded;
  EXPECT_EQ(discarded["state"], "discarded");
  // The sandbox is discarded, so TearDown has nothing left to stop.
  started_.clear();
}

}  // namespace
}  // namespace elvast::devices
