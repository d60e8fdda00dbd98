#include "platform/folder_claim.h"

#include <gtest/gtest.h>

#include <fstream>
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
  // A folder deep enough that its socket's path does not fit a socket address.
  const fs::path folder = temp.path() / std::string(60, 'a') / std::string(60, 'b') / "desktop";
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
    first->stop_listening();
    waiting.join();
    EXPECT_FALSE(seen.has_value()) << "a request came from nowhere";
    EXPECT_FALSE(ask_folder_holder(folder, "hello", 1s));
    EXPECT_TRUE(!claim_folder(folder) && claim_folder(folder).error().held_elsewhere) << "the lock went before the claim";
  }
  auto next = claim_folder(folder);
  ASSERT_TRUE(next) << next.error().message;
  auto serving = answer_one(*next);
  EXPECT_EQ(ask_folder_holder(folder, "hello", 5s).value_or("none"), "got hello");
  serving.join();
}

TEST(FolderClaim, ASocketLeftByAProgramThatDiedIsReplacedAndASilentHolderIsAnError) {
  TestFolder temp;
  const fs::path folder = temp.path() / "desktop";
  fs::create_directories(folder);
  {
    // A holder killed before its end left its socket file behind.
    auto gone = claim_folder(folder);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(ask_folder_holder(folder, "hello", 300ms)) << "a holder that never answers gave an answer";
    gone->stop_listening();
  }
  std::ofstream(folder / "window.sock") << "left over";
  auto claim = claim_folder(folder);
  ASSERT_TRUE(claim) << claim.error().message;
  auto serving = answer_one(*claim);
  EXPECT_EQ(ask_folder_holder(folder, "hello", 5s).value_or("none"), "got hello");
  serving.join();
}

}  // namespace
}  // namespace elvast
