/*
 * Checks the claim verdicts twice: against a made-up process table in a test folder, where ids,
 * start times and a damaged entry are chosen, and against the real /proc with this process and a
 * forked child. ProcessTable writes the files that the code under test reads, and mark_of builds
 * the mark expected for a given start time. The second test needs the child's mark read before the
 * child is collected.
 */
#include "platform/process_identity.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/test_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBoot = "0b6f0e52-4a55-4f31-9d0c-2a4c7c1a9e10";

// A process table of our own: the boot id and one stat line per process,
// with the start time as field 22.
class ProcessTable {
 public:
  // read_mark has to trim this trailing newline, or no mark_of value would match.
  ProcessTable() { write("sys/kernel/random/boot_id", std::string(kBoot) + "\n"); }
  void add(std::int64_t pid, std::string_view command, std::uint64_t start) {
    std::string stat = std::to_string(pid) + " (" + std::string(command) + ") S";
    // S is field 3 and this loop adds fields 4 to 21, eighteen zeros, so the start time lands on
    // field 22.
    for (int field = 4; field < 22; ++field) stat += " 0";
    write(std::to_string(pid) + "/stat", stat + " " + std::to_string(start) + " 0 0\n");
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((folder_ / name).parent_path());
    std::ofstream(folder_ / name) << text;
  }
  const fs::path& path() const { return folder_.path(); }

 private:
  TestFolder folder_;
};

std::string mark_of(std::uint64_t start, std::string_view boot = kBoot) {
  return std::string(boot) + "/" + std::to_string(start);
}

TEST(ProcessIdentity, AClaimIsOrphanedOnlyWhenItsOwnerIsGone) {
  ProcessTable table;
  table.add(300, "elvast", 5000);
  table.add(301, "a (strange) name", 7000);
  // With no closing parenthesis, stat_line_field finds no field and the read ends as failed rather
  // than missing.
  table.write("302/stat", "302 (cut short");  // an entry the table cannot tell
  const std::int64_t live = 300;
  struct Case {
    const char* what;
    ProcessClaim claim;
    bool orphaned;
  };
  const Case cases[] = {
      {"the live owner's own claim", {300, mark_of(5000)}, false},
      {"an earlier process that had the live owner's id", {300, mark_of(4000)}, true},
      {"a claim from before a reboot", {300, mark_of(5000, "another-boot")}, true},
      {"an owner whose id no process has", {303, mark_of(100)}, true},
      {"a live process with parentheses in its name", {301, mark_of(7000)}, false},
      {"an id now held by a later process", {301, mark_of(6999)}, true},
      {"an unreadable entry: only the live owner's id is kept", {302, mark_of(1)}, true},
      {"an unreadable entry of the live owner", {300, std::nullopt}, false},
      {"a claim from before marks, by another id", {299, std::nullopt}, true},
      {"no claimer at all", {std::nullopt, std::nullopt}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_is_orphaned(c.claim, live, table.path()), c.orphaned) << c.what;
  EXPECT_FALSE(claim_is_orphaned({302, mark_of(1)}, 302, table.path())) << "unknown falls back to the live id";
  EXPECT_EQ(process_start_time(301, table.path()), "7000");
  EXPECT_EQ(process_presence(302, mark_of(1), table.path()), ProcessPresence::unknown);
  EXPECT_TRUE(process_gone(303, table.path()));
  EXPECT_FALSE(process_gone(301, table.path()));
  EXPECT_FALSE(process_gone(302, table.path())) << "an entry the table cannot tell is not taken as gone";
}

TEST(ProcessIdentity, TellsThisProcessFromAReusedIdAndAnEndedChild) {
  const auto mine = process_start_mark(::getpid());
  ASSERT_TRUE(mine);
  EXPECT_EQ(process_presence(::getpid(), *mine), ProcessPresence::same);
  // This very id, recorded by a process that started earlier: a reused id.
  const std::string earlier = mine->substr(0, mine->rfind('/') + 1) + "0";
  EXPECT_EQ(process_presence(::getpid(), earlier), ProcessPresence::gone);
  // The id equals live_owner here, yet the differing mark decides, so the claim is orphaned.
  EXPECT_TRUE(claim_is_orphaned({::getpid(), earlier}, ::getpid()));
  // A matching mark keeps the claim even with no live owner given, since the ids are then not
  // compared.
  EXPECT_FALSE(claim_is_orphaned({::getpid(), *mine}, std::nullopt));

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Must come before waitpid: an exited child keeps its stat entry until it is collected, so the
  // mark can be read whether or not it has already ended.
  const auto child_mark = process_start_mark(child);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(child_mark);
  EXPECT_EQ(process_presence(child, *child_mark), ProcessPresence::gone);
}

}  // namespace
}  // namespace elvast
