/*
 * Checks the sealed sessions file and its lock on a temporary connection: creation, refusal of
 * files that cannot be used, the size limits to the byte, a failed replacement and the wait for
 * the lock. The size tests pad the state's error text, where each 'e' adds one byte. The lock test
 * runs on a manual clock, so its three seconds pass without real waiting.
 */
#include "chat/chatgpt/chatgpt_sessions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "chat/chatgpt/chatgpt_test_context.h"
#include "chat/chatgpt/wire/chatgpt_error.h"

namespace elvast::chatgpt {
namespace {

using testing::TestConnection;

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ChatgptSessions, FirstLoadCreatesAPrivateSealedFileThatLaterLoadsKeep) {
  TestConnection connection;
  const ChatgptSessions sessions = connection.load();
  EXPECT_EQ(sessions.folder, connection.data / "chat" / "chatgpt");
  const auto file = sessions.folder / "sessions.dpapi";
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The host value begins with this text, so it would show up in a file that was written unsealed.
  EXPECT_EQ(file_bytes(file).find("urn:uuid"), std::string::npos);  // sealed, not plain text

  const State state = read_chatgpt_state(sessions).value();
  EXPECT_EQ(state.version, 1u);
  EXPECT_TRUE(state.host.starts_with("urn:uuid:"));
  EXPECT_TRUE(state.accounts.empty());
  EXPECT_EQ(state.signin_state, "idle");

  // Compared byte for byte, so a load that sealed and wrote an equal state again could be noticed
  // too.
  const std::string before = file_bytes(file);
  connection.load();
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_TRUE(std::filesystem::exists(sessions.folder / "session.lock"));
}

TEST(ChatgptSessions, UnreadableFilesAreRefusedAndNeverReplaced) {
  TestConnection connection;
  const ChatgptSessions sessions = connection.load();
  const auto file = sessions.folder / "sessions.dpapi";
  const auto key = connection.data / "seal.key";

  // Sealed under another user's key.
  TempFolder other;
  const std::string foreign = Sealer::open(other / "seal.key")->seal(chatgpt_state_text(new_chatgpt_state()).value()).value();
  const Sealer sealer = *Sealer::open(key);
  State version_two = new_chatgpt_state();
  version_two.version = 2;
  // The foreign and the plain text do not unseal. The other two are sealed with the right key, so
  // they get past that step and are refused for what they contain: another version, and a state
  // with its other fields missing.
  const std::string damaged[] = {
      foreign,
      sealer.seal(chatgpt_state_text(version_two).value()).value(),
      sealer.seal("{\"version\":1}").value(),
      "plain text",
  };
  for (const std::string& bytes : damaged) {
    put_file(file, bytes);
    EXPECT_EQ(read_chatgpt_state(sessions).error(), chatgpt_error("storage"));
    EXPECT_EQ(load_chatgpt_sessions(connection.data.path(), sessions.context).error(), chatgpt_error("storage"));
    // Checked after the load as well, since load creates a file when there is none and must not
    // treat a damaged one that way.
    EXPECT_EQ(file_bytes(file), bytes);
  }
  std::filesystem::remove(file);
  EXPECT_EQ(read_chatgpt_state(sessions).error(), chatgpt_error("storage"));
}

TEST(ChatgptSessions, SealedFilesUpToTwoMebibytesAreRead) {
  TestConnection connection;
  const ChatgptSessions sessions = connection.load();
  const Sealer sealer = *Sealer::open(connection.data / "seal.key");
  // Taken from sealing an empty text, on the footing that sealing adds the same number of bytes
  // whatever the length.
  const std::size_t overhead = sealer.seal("").value().size();
  auto sealed_of_size = [&](std::size_t size) {
    State state = new_chatgpt_state();
    // Set to empty rather than left unset, so that base already includes the field itself. Then
    // base plus the padding plus the overhead gives exactly the size asked for.
    state.error = "";
    const std::size_t base = chatgpt_state_text(state).value().size();
    state.error = std::string(size - overhead - base, 'e');
    return sealer.seal(chatgpt_state_text(state).value()).value();
  };
  // Put in place directly, because write_chatgpt_state refuses a text over kStateTextLimit and
  // could not produce a file of this size.
  put_file(sessions.folder / "sessions.dpapi", sealed_of_size(kSealedFileLimit));
  EXPECT_TRUE(read_chatgpt_state(sessions).has_value());
  put_file(sessions.folder / "sessions.dpapi", sealed_of_size(kSealedFileLimit + 1));
  EXPECT_EQ(read_chatgpt_state(sessions).error(), chatgpt_error("storage"));
}

TEST(ChatgptSessions, StateTextBeyondItsLimitIsNotWritten) {
  TestConnection connection;
  const ChatgptSessions sessions = connection.load();
  State state = new_chatgpt_state();
  state.error = "";
  const std::size_t base = chatgpt_state_text(state).value().size();
  state.error = std::string(kStateTextLimit - base, 'e');
  ASSERT_TRUE(write_chatgpt_state(sessions, state).has_value());
  // Reading it back shows that a text of the greatest length still fits the read limit once
  // sealed.
  EXPECT_EQ(read_chatgpt_state(sessions).value(), state);

  State larger = state;
  larger.error->push_back('e');
  EXPECT_EQ(write_chatgpt_state(sessions, larger).error(), chatgpt_error("storage"));
  EXPECT_EQ(read_chatgpt_state(sessions).value(), state);
}

TEST(ChatgptSessions, FailedReplacementLeavesNoTemporaryFile) {
  TestConnection connection;
  const ChatgptSessions sessions = connection.load();
  std::filesystem::remove(sessions.folder / "sessions.dpapi");
  // A directory that is not empty stands where the file belongs, so the final move fails after the
  // new content was prepared.
  std::filesystem::create_directories(sessions.folder / "sessions.dpapi" / "in-the-way");
  EXPECT_EQ(write_chatgpt_state(sessions, new_chatgpt_state()).error(), chatgpt_error("storage"));
  for (const auto& entry : std::filesystem::directory_iterator(sessions.folder)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST(ChatgptSessions, LockWaitsInStepsAndGivesUpAfterThreeSeconds) {
  TestConnection connection;
  ManualClock clock;
  const ChatgptSessions sessions = connection.load({}, &clock);
  auto held = lock_chatgpt_sessions(sessions);
  ASSERT_TRUE(held.has_value());

  std::expected<LockFile, ApiError> second = std::unexpected(ApiError{});
  std::thread waiter([&] { second = lock_chatgpt_sessions(sessions); });
  for (int sleeps = 1; sleeps <= 120; ++sleeps) {
    // Time moves on only once the waiter is in its next sleep, so no step is lost. 120 steps of 25
    // ms make the 3 s after which the next failed try gives up.
    ASSERT_TRUE(clock.wait_for_sleeps(sleeps));
    clock.advance(kLockRetry);
  }
  waiter.join();
  EXPECT_EQ(second.error(), chatgpt_error("busy"));

  std::thread patient([&] { second = lock_chatgpt_sessions(sessions); });
  // The clock counts sleeps over both threads, so the first sleep of this one is number 121.
  ASSERT_TRUE(clock.wait_for_sleeps(121));
  // Let go before the clock moves, so the try after that sleep finds the lock free. A later
  // release could cost further sleeps that nothing here would end.
  held = std::unexpected(ApiError{});  // the first holder lets go
  clock.advance(kLockRetry);
  patient.join();
  EXPECT_TRUE(second.has_value());
}

}  // namespace
}  // namespace elvast::chatgpt
