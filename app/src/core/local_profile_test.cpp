/*
 * Runs the profile loader on real files in a temporary folder and checks the names and bytes left
 * on disk as well as the returned value, since keeping the stored id is the point. The fixture's
 * desktop folder does not exist until a test stores something or the loader creates it. Passing a
 * fixed time makes createdAt and the names of set-aside files predictable. Later tests cover a
 * failing write and several processes racing for one file; the last reads a person file instead.
 */
#include "core/local_profile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/json_writer.h"
#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast {
namespace {

// In milliseconds: new_profile divides by 1000 and drops the rest, so createdAt becomes
// "1741338302".
constexpr std::int64_t kProfileLoadedAt = 1741338302041;

// Gives each test its own folder, with helpers to place a profile file and to see what is there
// afterwards.
class ProfileFile : public ::testing::Test {
 protected:
  std::filesystem::path desktop() const { return folder_ / "desktop"; }
  std::filesystem::path file() const { return desktop() / "profile.json"; }
  // The placeholder text turns a missing file into a readable mismatch in the failing comparison.
  std::string stored() const { return read_file_bytes(file()).value_or("<none>"); }
  void store(std::string_view text) {
    std::filesystem::create_directories(desktop());
    // A failed ASSERT here returns from store() only; the calling test is marked failed but goes
    // on.
    ASSERT_TRUE(write_file_atomically(file(), text));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(desktop())) found.push_back(entry.path().filename());
    // Directory iteration has no promised order, so the names are sorted before comparing.
    std::sort(found.begin(), found.end());
    return found;
  }

  TempFolder folder_;
};

TEST_F(ProfileFile, CreatedOnFirstUseAndKeptAfterwards) {
  auto created = load_local_profile(desktop(), kProfileLoadedAt);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(std::regex_match(created->id, std::regex("local_[0-9a-f]{32}"))) << created->id;
  EXPECT_EQ(created->kind, "local");
  EXPECT_EQ(created->display_name, "This computer");
  EXPECT_EQ(created->created_at, "1741338302");
  EXPECT_EQ(stored(), "{\n  \"kind\": \"local\",\n  \"id\": \"" + created->id +
                          "\",\n  \"displayName\": \"This computer\",\n  \"createdAt\": \"1741338302\",\n  \"hosted\": null\n}");

  // A profile made by this call would carry createdAt "1741338303" and a new id, so equality shows
  // that the stored one was read.
  auto again = load_local_profile(desktop(), kProfileLoadedAt + 1000);
  EXPECT_EQ(again, created);
  // No temporary or set-aside file may remain beside the profile.
  EXPECT_EQ(names(), std::vector<std::string>{"profile.json"});
}

TEST_F(ProfileFile, KeptFilesAreReadAsTheyStand) {
  // The bare prefix "local_" is enough for a kept id, the unknown key is skipped, and a hosted
  // link may lack its email.
  store(R"({"kind":"local","id":"local_","displayName":"","createdAt":"5","extra":1,
            "hosted":{"accountId":"acc-1"}})");
  std::string before = stored();
  auto profile = load_local_profile(desktop(), kProfileLoadedAt);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->id, "local_");
  EXPECT_EQ(profile->hosted, (HostedLink{"acc-1", std::nullopt}));
  EXPECT_EQ(stored(), before);  // nothing written back
  // Writing the profile out again drops "extra" and spells the missing email as null.
  EXPECT_EQ(write_json(local_profile_json(*profile)).value(),
            R"({"kind":"local","id":"local_","displayName":"","createdAt":"5","hosted":{"accountId":"acc-1","email":null}})");

  store(R"({"kind":"local","id":"local_x","displayName":"D","createdAt":"5"})");
  EXPECT_EQ(write_json(local_profile_json(*load_local_profile(desktop(), kProfileLoadedAt))).value(),
            R"({"kind":"local","id":"local_x","displayName":"D","createdAt":"5","hosted":null})");
}

TEST_F(ProfileFile, DamagedOrRejectedFilesAreSetAsideNotOverwritten) {
  // The first two parse but fail is_kept_profile by kind or id prefix. The others fail in the
  // reader: a numeric createdAt, a byte order mark, a duplicate id, a hosted link without
  // accountId, and text cut short.
  const std::string damaged[] = {
      R"({"kind":"hosted","id":"local_a","displayName":"D","createdAt":"5"})",
      R"({"kind":"local","id":"user_a","displayName":"D","createdAt":"5"})",
      R"({"kind":"local","id":"local_a","displayName":"D","createdAt":5})",
      "\xEF\xBB\xBF{\"kind\":\"local\",\"id\":\"local_a\",\"displayName\":\"D\",\"createdAt\":\"5\"}",
      R"({"kind":"local","id":"local_a","id":"local_b","displayName":"D","createdAt":"5"})",
      R"({"kind":"local","id":"local_a","displayName":"D","createdAt":"5","hosted":{"email":"e"}})",
      R"({"kind":"local","id":"local_0123456789abcdef0123)",  // cut short mid-write
  };
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    store(damaged[i]);
    // Adding i to the time gives each round its own set-aside name; with equal times set_aside
    // would add "-1", "-2" and so on.
    auto profile = load_local_profile(desktop(), kProfileLoadedAt + static_cast<std::int64_t>(i));
    ASSERT_TRUE(profile) << damaged[i];
    EXPECT_EQ(profile->kind, "local");
    // "local_" has 6 characters and the random part 32, which makes 38.
    EXPECT_EQ(profile->id.size(), 38u);
    auto aside = desktop() / ("profile.json.damaged-" + std::to_string(kProfileLoadedAt + static_cast<std::int64_t>(i)));
    // The damaged bytes must survive unchanged, so an id in them can still be recovered.
    EXPECT_EQ(read_file_bytes(aside).value_or("<missing>"), damaged[i]);
    EXPECT_EQ(read_local_profile(stored()).value(), *profile);
  }
}

TEST_F(ProfileFile, AnUnreadableFileIsAnErrorNotANewId) {
  // Reading a directory fails with an error other than ENOENT, so the loader returns before it
  // sets anything aside or creates a profile.
  std::filesystem::create_directories(file());  // there, but not readable as a file
  auto profile = load_local_profile(desktop(), kProfileLoadedAt);
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(ProfileFile, ACreationCutShortLeavesNoFileBehind) {
  // The profile text is longer than 16 bytes, so it cannot be written in full and the load has to
  // report failure, seen here as code 1.
  int code = testing::run_with_file_size_limit(16, [&] { return load_local_profile(desktop(), kProfileLoadedAt) ? 0 : 1; });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(names(), std::vector<std::string>{});  // neither a half profile nor a temporary file
  // The failed attempt must not block the path: the next load creates a profile and the one after
  // reads it back.
  auto created = load_local_profile(desktop(), kProfileLoadedAt);
  ASSERT_TRUE(created);
  EXPECT_EQ(load_local_profile(desktop(), kProfileLoadedAt), created);
}

TEST_F(ProfileFile, ProcessesStartingTogetherShareOneId) {
  constexpr int kProcesses = 8;
  // The first pipe holds the children at the start line; the second carries their ids back to the
  // parent.
  int ready[2];
  int ids[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(ids), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      // The child must close its own copy of the write end, as read() returns only when no process
      // holds one open.
      char go;
      ::close(ready[1]);
      (void)::read(ready[0], &go, 1);  // all start at once when the pipe closes
      auto profile = load_local_profile(desktop(), kProfileLoadedAt);
      // _exit ends the child without running destructors, so its copy of the fixture does not
      // clean up the folder shared with the others.
      if (!profile || profile->id.size() != 38) _exit(1);
      _exit(::write(ids[1], profile->id.data(), 38) == 38 ? 0 : 1);  // one small write: never interleaved
    }
    children.push_back(child);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(ids[1]);
  // Waiting before reading cannot stall the children: 8 ids of 38 bytes are 304 bytes, which fit
  // in the pipe.
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto winner = read_local_profile(stored());
  ASSERT_TRUE(winner);
  char id[38];
  int reported = 0;
  // The parent closed its write end above and the children have exited, so read() returns 0 after
  // the last id and the loop ends.
  while (::read(ids[0], id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
    EXPECT_EQ(std::string(id, sizeof id), winner->id);
    ++reported;
  }
  ::close(ids[0]);
  // Without this count, a loop that received no ids would pass unnoticed.
  EXPECT_EQ(reported, kProcesses);
  EXPECT_EQ(load_local_profile(desktop(), kProfileLoadedAt).value(), *winner);
  // Processes that lost the race must leave neither a temporary nor a set-aside file.
  EXPECT_EQ(names(), std::vector<std::string>{"profile.json"});
}

TEST(PersonFile, NeedsIdAndEmail) {
  TempFolder folder;
  auto file = folder / "account.json";
  EXPECT_EQ(read_person_file(file), std::nullopt);
  // The extra "name" key is skipped and does not make the file invalid.
  ASSERT_TRUE(write_file_atomically(file, R"({"id":"u1","email":"a@b.c","name":"A"})"));
  EXPECT_EQ(read_person_file(file), (Person{"u1", "a@b.c"}));
  // Without an email the whole person is refused, not returned in part.
  ASSERT_TRUE(write_file_atomically(file, R"({"id":"u1"})"));
  EXPECT_EQ(read_person_file(file), std::nullopt);
}

}  // namespace
}  // namespace elvast
