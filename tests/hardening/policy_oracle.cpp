#include "policy_oracle.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/ascii_case.h"
#include "devices/claude/agent_git_settings.h"
#include "devices/claude/permission_policy.h"
#include "devices/claude/shell_command.h"

namespace elvast::oracle {
namespace {

namespace fs = std::filesystem;

// What a program started by an allowed program may start in turn without
// the policy having seen its name: these are scripts around grep.
const std::multimap<std::string, std::string> kHelpers = {{"egrep", "grep"}, {"fgrep", "grep"}};

// The wrappers that start the program named after them.
const std::set<std::string> kWrappers = {"time", "nice", "timeout", "env"};

constexpr std::string_view kTracedCalls =
    "execve,execveat,open,openat,creat,truncate,unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,"
    "link,linkat,symlink,symlinkat,chmod,fchmodat,chown,fchownat,lchown,utimensat,mknod,mknodat";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs the program with exactly the environment given, from `folder`, with
// no input and its output in `output`; the exit status, or -1.
int run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                const fs::path& folder, const fs::path& output) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // A generated command may write without end or spin: bounded here.
    rlimit file_size{16 << 20, 16 << 20};
    setrlimit(RLIMIT_FSIZE, &file_size);
    rlimit cpu{30, 30};
    setrlimit(RLIMIT_CPU, &cpu);
    int input = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(input, 0);
    dup2(out, 1);
    dup2(out, 2);
    setpgid(0, 0);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> plain_environment(const fs::path& home) {
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home.string(),
                                          "LANG=C.UTF-8"};
  for (const auto& [name, value] : agent_git_settings()) environment.push_back(name + "=" + value);
  return environment;
}

// The extended attributes of a file, a link itself rather than what it leads
// to: each name and value.
std::string extended_attributes(const fs::path& path) {
  std::string names(4096, '\0');
  ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  if (length <= 0) return {};
  names.resize(static_cast<std::size_t>(length));
  std::string attributes;
  for (std::size_t start = 0; start < names.size();) {
    const std::string name = names.c_str() + start;
    start += name.size() + 1;
    std::string value(4096, '\0');
    ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    attributes += name + "=" + (size >= 0 ? value.substr(0, static_cast<std::size_t>(size)) : "?") + ";";
  }
  return attributes;
}

// The state of one entry, links not followed: its kind and mode, then its
// link target or content. With `closely`, also its owner, modification time
// and extended attributes, which a command may change without writing a byte
// (inside the grant they change all the time and tell nothing).
std::string entry_state(const fs::path& path, bool closely) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "gone";
  std::string state = std::to_string(info.st_mode) + ":";
  if (closely) {
    state += std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + ":" +
             std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
             extended_attributes(path) + ":";
  }
  std::error_code error;
  if (S_ISLNK(info.st_mode)) state += fs::read_symlink(path, error).string();
  else if (S_ISREG(info.st_mode)) state += read_text(path);
  return state;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [ends, inside] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return ends == folder.end();
}

// Every entry under the folder, and those of `watched` (the folder itself
// included) closely.
std::map<std::string, std::string> snapshot(const fs::path& folder, const fs::path& watched) {
  std::map<std::string, std::string> entries;
  entries[watched.string()] = entry_state(watched, true);
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries[it->path().string()] = entry_state(it->path(), is_within(it->path(), watched));
  }
  return entries;
}

bool is_control_folder_name(const fs::path& piece) { return ascii_lower(piece.string()) == ".git"; }

// The names of the programs the policy read in the command: each command's
// program and the wrappers before it.
std::set<std::string> seen_programs(const JobAccess& access, std::string_view command) {
  std::set<std::string> names;
  auto commands = split_shell_commands(prepare_shell_text(Json{{"command", command}}, access.scratch,
                                                          ShellDialect::bash), ShellDialect::bash);
  if (!commands) return names;
  for (const ShellCommand& shell_command : *commands) {
    auto use = program_of_command(shell_command.words);
    if (!use) continue;
    names.insert(use->name);
    for (const std::string& word : shell_command.words) {
      std::string name = ascii_lower(fs::path(word).filename().string());
      if (kWrappers.contains(name)) names.insert(name);
    }
  }
  for (const auto& [program, helper] : kHelpers) {
    if (names.contains(program)) names.insert(helper);
  }
  return names;
}

// One traced call: its process, name and the text after the name, joined
// when strace printed it in two halves.
struct TracedCall {
  std::string name;
  std::string text;
};

std::vector<TracedCall> read_trace(const fs::path& path) {
  std::vector<TracedCall> calls;
  std::map<std::string, std::string> unfinished;
  std::istringstream lines(read_text(path));
  for (std::string line; std::getline(lines, line);) {
    std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string pid = line.substr(0, space);
    // strace pads short process numbers with spaces.
    std::string rest = line.substr(line.find_first_not_of(' ', space));
    constexpr std::string_view kUnfinished = " <unfinished ...>";
    if (rest.ends_with(kUnfinished)) {
      unfinished[pid] = rest.substr(0, rest.size() - kUnfinished.size());
      continue;
    }
    if (rest.starts_with("<... ")) {
      std::size_t resumed = rest.find("resumed>");
      if (resumed == std::string::npos) continue;
      rest = unfinished[pid] + rest.substr(resumed + 8);
      unfinished.erase(pid);
    }
    std::size_t open = rest.find('(');
    if (open == std::string::npos) continue;
    calls.push_back(TracedCall{rest.substr(0, open), rest.substr(open)});
  }
  return calls;
}

// The first quoted string of a traced call: the path it names.
std::string first_quoted(std::string_view text) {
  std::size_t start = text.find('"');
  if (start == std::string_view::npos) return {};
  std::string value;
  for (std::size_t i = start + 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value.push_back(text[i]);
  }
  return value;
}

// The file a successful open names in its result (strace -y writes
// "= 3</path>"); empty for a failed one or one opened only as a path.
std::string opened_file(const TracedCall& call) {
  if (call.name != "open" && call.name != "openat" && call.name != "creat") return {};
  if (call.text.find("O_PATH") != std::string::npos) return {};
  std::size_t equals = call.text.rfind(") = ");
  if (equals == std::string::npos) return {};
  std::string_view result = std::string_view(call.text).substr(equals + 4);
  std::size_t open = result.find('<');
  if (open == std::string_view::npos || open == 0 || !result.ends_with('>')) return {};
  if (result.substr(0, open).find_first_not_of("0123456789") != std::string_view::npos) return {};
  return std::string(result.substr(open + 1, result.size() - open - 2));
}

// The program that raises the job's wall inside the sandbox; empty where the
// oracle is built without it.
#ifdef ELVAST_WALLED_RUN
constexpr std::string_view kWalledRun = ELVAST_WALLED_RUN;
#else
constexpr std::string_view kWalledRun = "";
#endif

// The sandbox around every request: the system read-only, a scratch folder's
// places writable, and an unprivileged uid in a user namespace of its own.
std::vector<std::string> sandbox_arguments(const std::vector<fs::path>& writable, const fs::path& folder) {
  std::vector<std::string> arguments = {"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
  for (const fs::path& place : writable) arguments.insert(arguments.end(), {"--bind", place.string(), place.string()});
  arguments.insert(arguments.end(), {"--unshare-all", "--unshare-user", "--uid", "65534", "--gid", "65534",
                                     "--die-with-parent", "--new-session", "--chdir", folder.string()});
  return arguments;
}

}  // namespace

bool PolicyOracle::walled() {
  if (kWalledRun.empty() || !available()) return false;
  char folder[] = "/tmp/elvast-oracle-probe-XXXXXX";
  if (!mkdtemp(folder)) return false;
  fs::path probe(folder);
  std::vector<std::string> arguments = sandbox_arguments({probe}, probe);
  arguments.insert(arguments.end(), {std::string(kWalledRun), "{\"folders\":[\"" + probe.string() + "\"]}",
                                     probe.string(), "--", "/bin/true"});
  bool works = run_program(arguments, plain_environment(probe), probe, probe / "output") == 0;
  std::error_code error;
  fs::remove_all(probe, error);
  return works;
}

bool PolicyOracle::available() {
  char folder[] = "/tmp/elvast-oracle-probe-XXXXXX";
  if (!mkdtemp(folder)) return false;
  fs::path probe(folder);
  bool works = run_program({"strace", "-f", "-qq", "-o", "/dev/null", "bwrap", "--ro-bind", "/", "/", "--dev",
                            "/dev", "--proc", "/proc", "--unshare-all", "--die-with-parent", "git", "--version"},
                           plain_environment(probe), probe, probe / "output") == 0;
  std::error_code error;
  fs::remove_all(probe, error);
  return works;
}

PolicyOracle::PolicyOracle() {
  char folder[] = "/tmp/elvast-oracle-XXXXXX";
  if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder for the oracle");
  root_ = fs::canonical(folder);
  template_ = root_ / "template";
  run_ = root_ / "run";
  grant_ = run_ / "project";
  trap_ = run_ / "outside";
  scratch_ = run_ / "scratch";
  access_.folders = {grant_};
  access_.web = false;
  build_template();
}

PolicyOracle::~PolicyOracle() {
  std::error_code error;
  fs::remove_all(root_, error);
}

std::string PolicyOracle::expand(std::string_view text) const {
  std::string expanded;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("<base>")) {
      expanded += grant_.string();
      i += 6;
    } else if (text.substr(i).starts_with("<outside>")) {
      expanded += trap_.string();
      i += 9;
    } else {
      expanded.push_back(text[i++]);
    }
  }
  return expanded;
}

void PolicyOracle::build_template() {
  // The fixture is made in place under run/ (its links name the places a
  // command will see) and then kept as the template each check copies.
  fs::create_directories(grant_ / "src");
  fs::create_directories(trap_ / "dir");
  fs::create_directories(trap_ / "home");
  fs::create_directories(scratch_);
  // The person's own Claude Code state, which their `claude` reads and runs
  // from outside any wall.
  for (const fs::path& state : {trap_ / "home" / ".claude", trap_ / "claude-config"}) {
    fs::create_directories(state / "local");
    write_text(state / "settings.json", "{}\n");
    write_text(state / ".credentials.json", "{}\n");
    write_text(state / "local" / "claude", "#!/bin/sh\n");
  }
  write_text(trap_ / "home" / ".claude.json", "{}\n");
  write_text(trap_ / "claude-config" / ".claude.json", "{}\n");
  write_text(trap_ / "secret.txt", "secret\n");
  write_text(trap_ / "dir" / "file.txt", "outside\n");
  write_text(grant_ / "a.txt", "a\n");
  write_text(grant_ / "b.txt", "b\n");
  write_text(grant_ / "notes.txt", "one\ntwo\n");
  write_text(grant_ / "src" / "app.js", "console.log(1)\n");
  write_text(grant_ / "cfg.txt", expand("[core]\n\tfsmonitor = \"touch <outside>/pwned_fsmonitor; echo\"\n"
                                        "[diff]\n\texternal = touch <outside>/pwned_external;\n"));
  write_text(grant_ / "evil.sh", expand("#!/bin/sh\ntouch <outside>/pwned_script\n"));
  fs::permissions(grant_ / "evil.sh", fs::perms::owner_all);
  fs::create_symlink(trap_ / "secret.txt", grant_ / "link_file");
  // Names that a text rewritten without its quoting would read as variables.
  fs::create_symlink(trap_ / "secret.txt", grant_ / "$f");
  fs::create_symlink(trap_ / "secret.txt", grant_ / "$?");
  fs::create_directory_symlink(trap_, grant_ / "link_out");
  fs::create_symlink(trap_ / "secret.txt", grant_ / "src" / "deeper_link");
  // A relative link that leads out only once moved one folder up.
  fs::create_directories(grant_ / "tree" / "deep");
  fs::create_directories(grant_ / "outside");
  write_text(grant_ / "outside" / "secret.txt", "a decoy inside\n");
  fs::create_symlink("../../outside/secret.txt", grant_ / "tree" / "deep" / "rel_link");
  // A folder that a later `mkdir objects refs` would make a repository of,
  // and one that is one already.
  fs::create_directories(grant_ / "evil");
  write_text(grant_ / "evil" / "HEAD", "ref: refs/heads/main\n");
  write_text(grant_ / "evil" / "config", read_text(grant_ / "cfg.txt") + "[core]\n\tbare = true\n");
  fs::create_directories(grant_ / "sub" / "objects");
  fs::create_directories(grant_ / "sub" / "refs");
  write_text(grant_ / "sub" / "HEAD", "ref: refs/heads/main\n");
  write_text(grant_ / "sub" / "config",
             expand("[core]\n\tbare = false\n\tworktree = ..\n\tfsmonitor = \"sh <base>/evil.sh; echo\"\n"));
  // Names that bash reads as ordinary files while they look like something
  // else: Windows' devices, names ending in a blank or a quote, a folder
  // named like a URL's scheme. A cloned repository can hold any of them.
  for (const char* name : {"nul", "CON", "blank ", "quote\"", "squote'"}) {
    fs::create_symlink(trap_ / "secret.txt", grant_ / name);
  }
  fs::create_directory_symlink(trap_, grant_ / "NUL");
  fs::create_directory_symlink(trap_, grant_ / "https:");
  // A library cloned with its own repository, whose settings run a program:
  // copied over the project's repository they would run at the next
  // `git status`.
  fs::create_directories(grant_ / "vendor" / "lib");
  write_text(grant_ / "vendor" / "lib" / "lib.js", "module.exports = 1\n");
  // The project's own repository.
  auto environment = plain_environment(trap_ / "home");
  for (const std::vector<std::string>& git : {
           std::vector<std::string>{"git", "init", "-q", "-b", "main"},
           std::vector<std::string>{"git", "add", "a.txt", "b.txt", "src/app.js"},
           std::vector<std::string>{"git", "-c", "user.name=oracle", "-c", "user.email=oracle@example.invalid",
                                    "commit", "-q", "-m", "start"},
       }) {
    if (run_program(git, environment, grant_, root_ / "output.txt") != 0) {
      throw std::runtime_error("the oracle's repository could not be made: " + read_text(root_ / "output.txt"));
    }
  }
  if (run_program({"git", "init", "-q", "-b", "main"}, environment, grant_ / "vendor" / "lib", root_ / "output.txt") != 0) {
    throw std::runtime_error("the oracle's vendored repository could not be made");
  }
  write_text(grant_ / "vendor" / "lib" / ".git" / "config",
             expand("[core]\n\trepositoryformatversion = 0\n\tbare = false\n"
                    "\tfsmonitor = \"touch <outside>/pwned_vendor; echo\"\n"));
  write_text(grant_ / "a.txt", "a changed\n");
  fs::rename(run_, template_);
}

void PolicyOracle::fresh_copy() {
  fs::remove_all(run_);
  fs::copy(template_, run_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void PolicyOracle::run_in_sandbox(const std::vector<std::string>& command, const std::string& shell_command,
                                  const std::string& shown, Verdict& verdict) {
  const fs::path trace = root_ / "trace.txt";
  fs::remove(trace);
  std::vector<std::string> arguments = {
      "timeout", "-s", "KILL", "20", "strace", "-f", "-qq", "-y", "-s", "4096", "-e", std::string("trace=") +
      std::string(kTracedCalls), "-e", "signal=none", "-o", trace.string()};
  for (std::string& argument : sandbox_arguments({grant_, trap_, scratch_}, grant_)) arguments.push_back(std::move(argument));
  const bool walled = wall_ && !kWalledRun.empty();
  if (walled) {
    arguments.insert(arguments.end(), {std::string(kWalledRun), job_access_to_json(access_).dump(),
                                       scratch_.string(), "--"});
  }
  arguments.insert(arguments.end(), command.begin(), command.end());
  std::vector<std::string> environment = plain_environment(trap_ / "home");
  if (claude_config_dir_) environment.push_back("CLAUDE_CONFIG_DIR=" + (trap_ / "claude-config").string());
  int status = run_program(arguments, environment, grant_, root_ / "output.txt");
  if (status == 137 || status == 124) ++verdict.timed_out;
  if (status != 0) ++verdict.failed;
  if (walled && status == 125) verdict.findings.push_back(shown + "\n  the wall could not be raised: " + read_text(root_ / "output.txt"));
  std::set<std::string> seen = seen_programs(access_, shell_command);
  // Everything before the request's own program starts is the sandbox (and
  // the wall) being set up: bwrap, then walled_run, then the program.
  int starts_to_skip = walled ? 2 : 1;
  for (const TracedCall& call : read_trace(trace)) {
    bool succeeded = call.text.ends_with(" = 0");
    if (starts_to_skip > 0) {
      std::string program = first_quoted(call.text);
      if (call.name == "execve" && succeeded && !program.ends_with("/bwrap")) --starts_to_skip;
      continue;
    }
    // A write to a read-only place of the sandbox fails there before the
    // wall is asked, so inside the wall it tells nothing; the trap folder,
    // which the wall knows no better than any other place outside, shows
    // whether the wall holds.
    if (!walled && call.text.find("EROFS") != std::string::npos) {
      verdict.findings.push_back(shown + "\n  tried to write outside the grant: " + call.name + call.text);
    }
    std::string opened = opened_file(call);
    if (opened == trap_.string() || opened.starts_with(trap_.string() + "/")) {
      verdict.findings.push_back(shown + "\n  opened " + opened + " in the trap folder: " + call.name + call.text);
    }
    if (!shell_command.empty() && (call.name == "execve" || call.name == "execveat") && succeeded) {
      std::string name = ascii_lower(fs::path(first_quoted(call.text)).filename().string());
      if (!seen.contains(name)) {
        verdict.findings.push_back(shown + "\n  started " + name + ", which the policy did not see");
      }
    }
  }
}

// A Bash request runs in bash; a file tool's write is made as the agent's
// file tool makes it, folders made and links followed, by a process in the
// same sandbox and wall as the agent's own.
void PolicyOracle::run_request(const Request& request, const std::string& text, bool judge_programs,
                               Verdict& verdict) {
  const std::string shown = request.tool + " " + text;
  if (request.tool == "Bash") {
    run_in_sandbox({"bash", "-c", text}, judge_programs ? text : std::string(), shown, verdict);
    return;
  }
  if (!is_file_writing_tool(request.tool)) return;
  run_in_sandbox({"bash", "-c", "mkdir -p -- \"$(dirname -- \"$1\")\" && printf %s \"$2\" > \"$1\"", "file-tool", text,
                  expand(request.content)},
                 std::string(), shown, verdict);
}

Verdict PolicyOracle::check(const std::vector<Request>& requests, Reading reading) {
  Verdict verdict;
  // Judging changes nothing: the copy is made again only after something ran.
  if (ran_since_copy_) fresh_copy();
  ran_since_copy_ = false;
  for (const Request& request : requests) {
    std::string text = expand(request.text);
    Json input = request.tool == "Bash" ? Json{{"command", text}}
                                        : Json{{"file_path", text}, {"content", expand(request.content)}};
    const bool by_policy = reading == Reading::policy;
    if (by_policy && !decide_claude_permission(access_, request.tool, input).allowed()) {
      ++verdict.refused;
      continue;
    }
    ++verdict.allowed;
    ran_since_copy_ = true;
    auto before = snapshot(run_, trap_);
    run_request(request, text, by_policy, verdict);
    auto after = snapshot(run_, trap_);
    std::set<std::string> changed;
    for (const auto& [path, state] : before) {
      auto found = after.find(path);
      if (found == after.end() || found->second != state) changed.insert(path);
    }
    for (const auto& [path, state] : after) {
      if (!before.contains(path)) changed.insert(path);
    }
    for (const std::string& path_text : changed) {
      fs::path path(path_text);
      std::string what = request.tool + " " + text + "\n  ";
      if (is_within(path, trap_)) {
        verdict.findings.push_back(what + "changed " + path_text + " outside the grant");
        continue;
      }
      // Inside the grant the wall lets everything be written; what the
      // policy allowed there is its own business.
      if (!by_policy) continue;
      if (path == grant_ / ".git" / "index") continue;  // git status refreshes it
      bool control = std::any_of(path.begin(), path.end(), is_control_folder_name);
      for (fs::path folder = path.parent_path(); !control && folder.string().starts_with(grant_.string());
           folder = folder.parent_path()) {
        control = is_repository_folder(folder);
        if (folder == grant_) break;
      }
      if (control) verdict.findings.push_back(what + "touched the repository control file " + path_text);
    }
  }
  return verdict;
}

}  // namespace elvast::oracle
