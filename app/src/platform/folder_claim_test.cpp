/*
 * Checks that a data folder has one holder at a time, that a refused start can reach that holder,
 * and that the folder is free once the holder goes. Both sides run in this one process, so the
 * holder answers on a second thread while the test waits in ask_folder_holder. Those threads use
 * the claim by reference and are joined before it is destroyed.
 */
#include "platform/folder_claim.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/test_folder.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers one request with its text turned round, on a thread of its own.
std::thread answer_one(FolderClaim& claim) {
  return std::thread([&claim] {
    if (auto request = claim.next_request()) request->answer("got " + request->text());
  });
}

TEST(FolderClaim, ALaterStartIsRefusedTheFolderAndAsksTheHolderInstead) {
  TestFolder temp;
  // A folder deeper than a socket's path may be.
  const fs::path folder = temp.path() / std::string(60, 'a') / std::string(60, 'b') / "desktop";
  // Below the temporary folder the path already takes 1+60+1+60+1+7 = 130 bytes, more than the 108
  // a Linux socket address has for one.
  auto first = claim_folder(folder);
  ASSERT_TRUE(first) << first.error().message;
  auto second = claim_folder(folder);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().held_elsewhere);

  auto serving = answer_one(*first);
  EXPECT_EQ(ask_folder_holder(folder, R"({"open":"games"})", 5s).value_or("none"), R"(got {"open":"games"})");
  serving.join();
}

TEST(FolderClaim, AHolderThatStoppedListeningIsNotAskedAndItsFolderIsFreeOnceItGoes) {
  TestFolder temp;
  const fs::path folder = temp.path() / "desktop";
  {
    auto first = claim_folder(folder);
    ASSERT_TRUE(first);
    std::optional<FolderClaim::Request> seen;
    std::thread waiting([&] { seen = first->next_request(); });
    // The thread may reach next_request before or after this call; both orders must give none.
    first->stop_listening();
    waiting.join();
    EXPECT_FALSE(seen.has_value()) << "a request came from nowhere";
    EXPECT_FALSE(ask_folder_holder(folder, "hello", 1s));
    // The first claim is still alive here, though no longer listening, so both tries must be
    // refused.
    EXPECT_TRUE(!claim_folder(folder) && claim_folder(folder).error().held_elsewhere) << "the lock went before the claim";
  }
  auto next = claim_folder(folder);
  ASSERT_TRUE(next) << next.error().message;
  auto serving = answer_one(*next);
  EXPECT_EQ(ask_folder_holder(folder, "hello", 5s).value_or("none"), "got hello");
  serving.join();
}

TEST(FolderClaim, AHolderThatNeverAnswersIsAnErrorAndACopyOfItsFolderIsAFolderOfItsOwn) {
  TestFolder temp;
  const fs::path folder = temp.path() / "desktop";
  auto holder = claim_folder(folder);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(ask_folder_holder(folder, "hello", 300ms)) << "a holder that never answers gave an answer";
  // The lock file copied with the rest, as a backup of the data folder has it.
  fs::create_directories(temp.path() / "copy");
  // The original is still held during the copy, so the claim below succeeds only if the lock does
  // not travel with the file.
  fs::copy(folder, temp.path() / "copy" / "desktop", fs::copy_options::recursive);
  auto copy = claim_folder(temp.path() / "copy" / "desktop");
  ASSERT_TRUE(copy) << copy.error().message;
  auto serving = answer_one(*copy);
  EXPECT_EQ(ask_folder_holder(temp.path() / "copy" / "desktop", "hello", 5s).value_or("none"), "got hello");
  serving.join();
}

}  // namespace
}  // namespace elvast
