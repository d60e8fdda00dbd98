// Runs on a remote computer: a real sshd on loopback with a throwaway host
// key, the computer's own key, and the folder carried there and back by tar.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "devices/remote/host_key.h"
#include "devices/remote/test_sshd.h"
#include "devices/runs/run_ending.h"
#include "devices/runs/run_records.h"
#include "devices/runs/run_start.h"
#include "devices/store/computers.h"
#include "devices/store/host_grants.h"
#include "devices/store/remote_connections.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives a test a connected computer, a granted folder with three files and a run store. The tests
// start real runs through start_run and read the recorded outcome with get_run once follow has
// seen the run end.
class RemoteFlowTest : public testing::DevicesStoreTest {
 protected:
  void SetUp() override {
    DevicesStoreTest::SetUp();
    std::string failure;
    sshd_ = devices::testing::TestSshd::start(failure);
    ASSERT_TRUE(sshd_) << failure;
    reopen(find_openssh_client());
    auto computer = add_computer(store(), Json{{"name", "Box"}, {"connection", {{"method", "local-network"}, {"address", "127.0.0.1"}}}});
    ASSERT_TRUE(computer);
    computer_ = (*computer)["id"].get<std::string>();
    const Json prepared = prepare_connection(store(), computer_, Json{{"user", sshd_->user()}, {"port", sshd_->port()}}).value();
    // Taken from the server object itself, not from the answer of prepare_connection, so
    // confirming it ties the connection to this server's key.
    const std::string offered = parse_host_key_line(sshd_->host_public_key())->fingerprint;
    ASSERT_TRUE(confirm_host_key(store(), computer_, Json{{"fingerprint", offered}}));
    // The key to authorize comes from the answer of prepare_connection, and the login in
    // connect_remote needs it, so this step stands between the two.
    sshd_->authorize(prepared["publicKey"]);
    auto connected = connect_remote(store(), computer_);
    ASSERT_TRUE(connected) << connected.error().message;

    work_ = fs::canonical(data_.path()) / "project";
    fs::create_directories(work_ / "src");
    // These streams are temporaries, closed at the end of their statements, so the contents are
    // written out before a run reads the folder.
    std::ofstream(work_ / "src/keep.txt") << "kept\n";
    std::ofstream(work_ / "old.txt") << "old\n";
    std::ofstream(work_ / "build.sh") << "#!/bin/sh\necho built\n";
    ::chmod((work_ / "build.sh").c_str(), 0755);
    grant_ = add_host_grant(store(), Json{{"folder", work_.string()}, {"programs", Json::array()}}).value()["id"].get<std::string>();
    runs_ = open_run_store(data_.path(), RunStoreLinks{store_, nullptr}).value();
  }

  Json request(const std::string& command) const {
    return Json{{"targetId", computer_ + ":direct"},
                {"task", {{"command", command}}},
                {"folder", {{"kind", "grant"}, {"grantId", grant_}}},
                {"timeoutSeconds", 60}};
  }

  // The run's whole live output, once it is no longer live.
  std::string follow(const std::string& id) {
    std::string all;
    std::uint64_t cursor = 0;
    // The bound ends the test of a stuck run after at most 200 waits of 5 seconds instead of
    // looping for ever.
    for (int round = 0; round < 200; ++round) {
      auto answer = wait_run_output(*runs_, id, cursor, 5s);
      EXPECT_TRUE(answer);
      if (!answer) break;
      all += (*answer)["text"].get<std::string>();
      // Passing the cursor back asks only for what came after the text already added, so no byte
      // is appended twice.
      cursor = (*answer)["cursor"];
      if (!(*answer)["live"].get<bool>()) break;
    }
    return all;
  }

  std::unique_ptr<devices::testing::TestSshd> sshd_;
  std::string computer_;
  std::string grant_;
  fs::path work_;
  std::shared_ptr<RunStore> runs_;
};

TEST_F(RemoteFlowTest, RunsThereAndBringsTheFolderBackWithItsExecutableBits) {
  // More output than one look at the run brings, written just before it ends.
  auto started = start_run(
      runs_, request("./build.sh; rm old.txt; printf new > made.txt; head -c 150000 /dev/zero | tr '\\0' a; exit 3"));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["target"]["kind"], "remote");
  const std::string id = (*started)["id"];
  const std::string output = follow(id);
  EXPECT_NE(output.find(" files placed on "), std::string::npos) << output;
  EXPECT_NE(output.find("built\n"), std::string::npos) << output;
  // keep.txt, build.sh and made.txt come back; old.txt, deleted there, is removed here.
  EXPECT_NE(output.find("[elvast] 3 files brought back, 1 removed here\n"), std::string::npos) << output;
  // Anything lost or repeated between two answers would break the stretch of 150000 letters
  // between the two known texts.
  EXPECT_NE(output.find("built\n" + std::string(150000, 'a') + "[elvast]"), std::string::npos) << "all of the output, once";

  const Json run = get_run(*runs_, id).value();
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["exitCode"], 3);
  EXPECT_EQ(run["result"]["filesSent"], 3);
  EXPECT_EQ(run["result"]["removedHere"], 1);
  // Six bytes for built and its newline, plus the letters; the [elvast] lines are not counted.
  EXPECT_EQ(run["result"]["outputBytes"], 6 + 150000);
  EXPECT_FALSE(fs::exists(work_ / "old.txt"));
  std::ifstream made(work_ / "made.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made), {}), "new");
  EXPECT_TRUE((fs::status(work_ / "build.sh").permissions() & fs::perms::owner_exec) != fs::perms::none)
      << "the executable bit came back";
  EXPECT_TRUE((fs::status(work_ / "made.txt").permissions() & fs::perms::owner_exec) == fs::perms::none);
  const fs::path before = run["result"]["recoveryFolder"].get<std::string>();
  EXPECT_TRUE(fs::exists(before / "old.txt")) << "the replaced folder is kept";
}

TEST_F(RemoteFlowTest, ALinkInTheFolderIsRefusedBeforeAnythingIsSent) {
  fs::create_symlink("src/keep.txt", work_ / "link.txt");
  auto started = start_run(runs_, request("true"));
  // The run is accepted at first; the refusal shows only in its recorded state and reason, so the
  // test follows it to the end.
  ASSERT_TRUE(started);
  const std::string id = (*started)["id"];
  follow(id);
  const Json run = get_run(*runs_, id).value();
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["reason"], "The folder contains a link (link.txt); links are not transferred. Remove it first.");
}

TEST_F(RemoteFlowTest, CancelStopsTheRemoteCommandAndStillBringsTheFolderBack) {
  auto started = start_run(runs_, request("echo begun; sleep 60"));
  ASSERT_TRUE(started);
  const std::string id = (*started)["id"];
  std::string seen;
  std::uint64_t cursor = 0;
  // Canceling before this text appears could stop the run before the command had begun.
  while (seen.find("begun") == std::string::npos) {
    auto answer = wait_run_output(*runs_, id, cursor, 5s);
    // An ended run answers at once and brings no more text, so without this check the loop could
    // spin for ever.
    ASSERT_TRUE(answer && (*answer)["live"].get<bool>()) << seen;
    seen += (*answer)["text"].get<std::string>();
    cursor = (*answer)["cursor"];
  }
  ASSERT_TRUE(cancel_run(*runs_, id));
  follow(id);
  const Json run = get_run(*runs_, id).value();
  EXPECT_EQ(run["state"], "canceled");
  // No exit code is recorded for the command that was stopped, so the value is JSON null.
  EXPECT_EQ(run["exitCode"], nullptr);
  EXPECT_TRUE(fs::exists(work_ / "build.sh"));
}

TEST_F(RemoteFlowTest, AChangedHostKeyIsRefused) {
  const fs::path other = data_.path() / "other_key";
  ASSERT_EQ(std::system(fmt::format("ssh-keygen -q -t ed25519 -N '' -f '{}'", other.string()).c_str()), 0);
  std::ifstream in(other.string() + ".pub");
  // The public key file holds type, key and comment; only the first two are needed in the entry.
  std::string type, key;
  in >> type >> key;
  // Overwrites the confirmed entry with a different valid key for the same address and port, while
  // the server still presents its own, so the two disagree.
  std::ofstream(store().computer_folder(computer_) / "known_hosts", std::ios::trunc)
      << fmt::format("[127.0.0.1]:{} {} {}\n", sshd_->port(), type, key);
  auto started = start_run(runs_, request("true"));
  ASSERT_TRUE(started);
  const std::string id = (*started)["id"];
  follow(id);
  EXPECT_EQ(get_run(*runs_, id).value()["reason"],
            "The computer's host key does not match the one you confirmed. If the computer was reinstalled, confirm "
            "its host key again; otherwise do not connect.");
}

}  // namespace
}  // namespace elvast::devices
