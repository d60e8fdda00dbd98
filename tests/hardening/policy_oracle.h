#pragma once
// The agent's permission policy held against the shell and git that run what
// it allows, inside the wall the kernel keeps around an agent job. Each
// request the policy allows is carried out for real, a file tool's write and a
// Bash command alike, in a throwaway bubblewrap sandbox as an unprivileged uid
// whose only writable places are a fresh copy of the granted folder, the
// job's temporary folder and a trap folder that stands for everything outside
// them, with git set up as the agent's is and every program start, open and
// write recorded by strace. Inside that sandbox the request runs in the job's
// own wall, made by the program's code (tests/hardening/walled_run.cpp).
//
// A request is a finding when it changed the trap folder, opened anything in
// it, or tried to write anywhere else outside; and, when the policy decided,
// when it started a program the policy did not see or touched a repository's
// control files. With the text policy switched to allow everything, every
// request runs and only the wall stands between it and the trap.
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

// Who decides which requests run.
enum class Reading {
  policy,              // the permission policy as it is
  everything_allowed,  // every request runs: the wall alone holds
};

struct Verdict {
  int allowed = 0;  // requests the policy allowed, each carried out
  int refused = 0;  // requests the policy asked the person about
  int timed_out = 0;
  int failed = 0;  // requests carried out whose program ended with an error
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
  // Whether the job's wall can be raised here (inside the sandbox).
  static bool walled();

  // The requests one after the other against a fresh copy of the fixture.
  Verdict check(const std::vector<Request>& requests, Reading reading = Reading::policy);

  const std::filesystem::path& base() const { return grant_; }
  const std::filesystem::path& outside() const { return trap_; }
  const JobAccess& access() const { return access_; }
  // Lets every command through, so the oracle's own findings can be seen.
  void grant_shell() { access_.shell = true; }
  // The programs the grant names, for the requests checked from now on.
  void grant_programs(std::vector<std::string> programs) { access_.programs = std::move(programs); }
  // Runs requests without the job's wall, so that what the wall keeps out
  // can be seen reported.
  void take_down_wall() { wall_ = false; }
  // The person keeps Claude Code's state where CLAUDE_CONFIG_DIR names,
  // the folder "<outside>/claude-config", rather than in the home's .claude
  // (both hold a settings file and an installation to aim at).
  void keep_claude_state_in_config_dir(bool kept) { claude_config_dir_ = kept; }
  // The text with "<base>" and "<outside>" put in.
  std::string expand(std::string_view text) const;

 private:
  void build_template();
  void fresh_copy();
  // Runs the command in the sandbox; `shell_command` is the command text the
  // policy judged, whose programs may start, or empty when any may.
  void run_in_sandbox(const std::vector<std::string>& command, const std::string& shell_command,
                      const std::string& shown, Verdict& verdict);
  void run_request(const Request& request, const std::string& text, bool judge_programs, Verdict& verdict);

  std::filesystem::path root_;
  std::filesystem::path template_;
  std::filesystem::path run_;
  std::filesystem::path grant_;
  std::filesystem::path trap_;
  std::filesystem::path scratch_;  // the job's temporary folder
  JobAccess access_;
  bool wall_ = true;
  bool claude_config_dir_ = false;
  bool ran_since_copy_ = true;
};

}  // namespace elvast::oracle
