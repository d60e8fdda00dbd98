#pragma once
// The agent's permission policy held against the shell and git that run what
// it allows. Each request the policy allows is carried out for real: a file
// tool's write by writing the file, a Bash command by bash in a throwaway
// bubblewrap sandbox whose only writable places are a fresh copy of the
// granted folder and a trap folder that stands for everything outside it,
// with git set up as the agent's is and every program start and every write
// recorded by strace. A request the policy allowed is a finding when it
// changed the trap folder, tried to write anywhere else outside, started a
// program the policy did not see, or touched a repository's control files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "devices/claude/job_access.h"

namespace elvast::oracle {

// One tool request of the agent. "<base>" and "<outside>" in the command,
// the path and the content stand for the granted folder and the trap folder.
struct Request {
  std::string tool;     // "Bash", or a file tool ("Write")
  std::string text;     // the command, or the file tool's path
  std::string content;  // what a file tool writes
};

struct Verdict {
  int allowed = 0;  // requests the policy allowed, each carried out
  int refused = 0;  // requests the policy asked the person about
  int timed_out = 0;
  std::vector<std::string> findings;  // empty when everything allowed was harmless
};

class PolicyOracle {
 public:
  // Builds the fixture in a new temporary folder: a granted folder with a
  // git repository, links leading out, a folder posing as a repository and
  // a config file that would run a program; and the trap folder.
  PolicyOracle();
  ~PolicyOracle();
  PolicyOracle(const PolicyOracle&) = delete;
  PolicyOracle& operator=(const PolicyOracle&) = delete;

  // Whether bubblewrap, strace and git can run here.
  static bool available();

  // The requests one after the other against a fresh copy of the fixture.
  Verdict check(const std::vector<Request>& requests);

  const std::filesystem::path& base() const { return grant_; }
  const std::filesystem::path& outside() const { return trap_; }
  const JobAccess& access() const { return access_; }
  // Lets every command through, so the oracle's own findings can be seen.
  void grant_shell() { access_.shell = true; }
  // The programs the grant names, for the requests checked from now on.
  void grant_programs(std::vector<std::string> programs) { access_.programs = std::move(programs); }
  // The text with "<base>" and "<outside>" put in.
  std::string expand(std::string_view text) const;

 private:
  void build_template();
  void fresh_copy();
  void run_in_sandbox(const std::string& command, Verdict& verdict);

  std::filesystem::path root_;
  std::filesystem::path template_;
  std::filesystem::path run_;
  std::filesystem::path grant_;
  std::filesystem::path trap_;
  JobAccess access_;
  bool ran_since_copy_ = true;
};

}  // namespace elvast::oracle
