/*
 * Checks the hand-over of services between the windowed opener and the runner's opener, using real
 * files in temporary folders. The first test walks one recording through its life: written, read
 * back, read with another key, overwritten with plain text, written again and removed. The second
 * watches the file's inode to tell a skipped write from a real one. Steps within a test build on
 * the file the earlier steps left, so their order matters.
 */
#include "chat/chatgpt/chatgpt_connection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/temp_folder.h"

namespace elvast::chatgpt {
namespace {

struct Folders {
  TempFolder data;
  TempFolder keys;
  // Declared after the key folder because members are initialized in order and this one needs the
  // folder's path.
  Sealer sealer = *Sealer::open(keys / "seal.key");
  std::filesystem::path recording() const { return data / "chat" / "chatgpt" / "services.dpapi"; }
};

TEST(ChatgptConnection, TheRunnerFollowsTheServicesOfTestModeAndOnlyThose) {
  Folders folders;
  const auto test = fixture_chatgpt_services("https://127.0.0.1:4431/", "PEM");
  EXPECT_EQ(test.accounts_origin, "https://127.0.0.1:4431");
  EXPECT_EQ(test.models_origin, "https://127.0.0.1:4431");

  // The trailing slash was stripped from the origin, so 4431/ became 4431 in both origins before
  // it was recorded here.
  auto windowed = open_windowed_chatgpt_context(folders.data.path(), folders.sealer, test).value();
  EXPECT_EQ(windowed->services.accounts_origin, test.accounts_origin);
  auto runner = open_runner_chatgpt_context(folders.data.path(), folders.sealer);
  EXPECT_EQ(runner->services.accounts_origin, test.accounts_origin);
  EXPECT_EQ(runner->services.models_origin, test.models_origin);
  EXPECT_EQ(runner->services.certificate_pem, std::optional<std::string>("PEM"));

  // A recording sealed under another user's key, or planted in the clear,
  // never sends the runner's tokens elsewhere.
  TempFolder other_keys;
  // The recording is still in place, but it does not unseal with this key, so the runner gets the
  // hosted services. The opener only reads, which leaves the file for the next step.
  auto foreign = open_runner_chatgpt_context(folders.data.path(), *Sealer::open(other_keys / "seal.key"));
  EXPECT_EQ(foreign->services.accounts_origin, hosted_chatgpt_services().accounts_origin);
  // The stream creates no folders and relies on the ones made by the first open. As a temporary it
  // closes at the end of the statement, so the text is on file before the runner reads it.
  std::ofstream(folders.recording(), std::ios::trunc) << R"({"accountsOrigin":"https://evil.example"})";
  EXPECT_EQ(open_runner_chatgpt_context(folders.data.path(), folders.sealer)->services.accounts_origin,
            hosted_chatgpt_services().accounts_origin);

  // A hosted start clears what a test left behind.
  ASSERT_TRUE(open_windowed_chatgpt_context(folders.data.path(), folders.sealer, test));
  auto hosted = open_windowed_chatgpt_context(folders.data.path(), folders.sealer, std::nullopt).value();
  EXPECT_EQ(hosted->services.accounts_origin, hosted_chatgpt_services().accounts_origin);
  EXPECT_FALSE(std::filesystem::exists(folders.recording()));
  // With the file gone, the runner has nothing to read and falls back to the hosted services.
  EXPECT_EQ(open_runner_chatgpt_context(folders.data.path(), folders.sealer)->services.models_origin,
            hosted_chatgpt_services().models_origin);
}

// The recording's file: a new one (another inode) each time it is written.
ino_t file_id(const std::filesystem::path& file) {
  struct stat status {};
  // Zero stands for a file that cannot be examined, which is why the test below first asserts a
  // nonzero id.
  return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(ChatgptConnection, TestModeRewritesTheRecordingOnlyWhenItsServicesChanged) {
  Folders folders;
  const auto test = fixture_chatgpt_services("https://127.0.0.1:4431/", "PEM");
  ASSERT_TRUE(open_windowed_chatgpt_context(folders.data.path(), folders.sealer, test));
  const ino_t first = file_id(folders.recording());
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(open_windowed_chatgpt_context(folders.data.path(), folders.sealer, test));
  EXPECT_EQ(file_id(folders.recording()), first) << "the same services were written again";

  // Only the port differs, 4432 instead of 4431, which is enough to make the comparison fail and
  // the file be replaced.
  const auto other = fixture_chatgpt_services("https://127.0.0.1:4432/", "PEM");
  ASSERT_TRUE(open_windowed_chatgpt_context(folders.data.path(), folders.sealer, other));
  EXPECT_NE(file_id(folders.recording()), first);
  EXPECT_EQ(open_runner_chatgpt_context(folders.data.path(), folders.sealer)->services.accounts_origin,
            "https://127.0.0.1:4432");
  // A recording that cannot be read is written anew.
  std::ofstream(folders.recording(), std::ios::trunc) << "not sealed";
  // The same services as last time, yet the unreadable file counts as no recording, so they are
  // not taken as unchanged and are written again.
  ASSERT_TRUE(open_windowed_chatgpt_context(folders.data.path(), folders.sealer, other));
  EXPECT_EQ(open_runner_chatgpt_context(folders.data.path(), folders.sealer)->services.accounts_origin,
            "https://127.0.0.1:4432");
}

}  // namespace
}  // namespace elvast::chatgpt
