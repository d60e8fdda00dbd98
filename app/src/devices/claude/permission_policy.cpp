#include "devices/claude/permission_policy.h"

#include <array>

#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/text.h"
#include "devices/claude/builtin_use.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQuestionReason = "The agent has a question for you.";
constexpr std::string_view kWebReason = "Reading the web was not granted for this job.";
constexpr std::string_view kListenReason =
    "The command would listen on every network interface; Windows would ask to allow it through the firewall. "
    "Local previews listen on 127.0.0.1 only.";
constexpr std::string_view kSplitterReason =
    "The command substitutes, groups or quotes in a way that could start something else; the grant allows the "
    "listed programs and shell builtins with plain arguments unless a shell is granted.";
constexpr std::string_view kNoProgramReason = "The command names no program.";
constexpr std::string_view kGitEnvironmentReason =
    "The command changes the git settings the agent's commands run under, which keep git from running programs "
    "that a repository's files name.";

constexpr std::array<std::string_view, 14> kAlwaysAllowedTools = {
    "Task",     "Agent",      "Skill",      "TaskGet",       "TaskList",      "TaskCreate",    "TaskUpdate",
    "TodoRead", "TodoWrite", "ToolSearch", "ListAgents", "EnterPlanMode", "ExitPlanMode", "ReportFindings",
};
constexpr std::array<std::string_view, 8> kFileTools = {"Read", "Write", "Edit", "MultiEdit",
                                                        "NotebookEdit", "Glob", "Grep", "LS"};
constexpr std::array<std::string_view, 6> kWebFetchPrograms = {"curl", "wget", "iwr", "irm",
                                                               "invoke-webrequest", "invoke-restmethod"};
constexpr std::array<std::string_view, 4> kNodeTools = {"npx", "npm", "node", "corepack"};

std::string outside_reason(std::string_view path) { return std::string(path) + " is outside the granted folders."; }

std::string control_reason(std::string_view path) {
  return std::string(path) +
         " is in a repository's control folder, where a change could make git run a command of the agent's choosing.";
}

// Where the shell may be while it runs a command: the base folder, and each
// folder an earlier `cd` of the same text may have led to. A `cd` that fails,
// or that runs in a pipeline or in the background, leaves the shell where it
// was, so a folder is only ever added.
using Places = std::vector<fs::path>;

// Why the command may not name the path: outside the grant, or a
// repository's control files, from any place the shell may be in; none when
// it may.
std::optional<std::string> path_refusal(const JobAccess& access, std::string_view path, const Places& places) {
  if (places.empty()) {
    if (!path_in_granted_folders(access.folders, path)) return outside_reason(path);
    if (path_in_repository_control(access.folders, path)) return control_reason(path);
    return std::nullopt;
  }
  for (const fs::path& place : places) {
    if (!path_in_granted_folders_from(access.folders, path, place)) return outside_reason(path);
    if (path_in_repository_control_from(path, place)) return control_reason(path);
  }
  return std::nullopt;
}

// Any word may name a file: one without a folder part names a file in the
// shell's folder, which may be a link leading out ("tee link", "cp f link").
// A word that names the control folder itself ("cd .git", "--git-dir=.git")
// leads into it too.
std::optional<std::string> name_refusal(const JobAccess& access, std::string_view name, const Places& places) {
  if (looks_like_path(name)) return path_refusal(access, name, places);
  if (name.empty() || looks_like_url(name)) return std::nullopt;
  if (path_in_repository_control({}, name)) return control_reason(name);
  for (const fs::path& place : places) {
    if (name_leads_outside(access.folders, name, place)) return outside_reason(name);
    if (path_in_repository_control_from(name, place)) return control_reason(name);
  }
  return std::nullopt;
}

// The word whole, its value after "=" and every value glued to an option.
std::optional<std::string> word_refusal(const JobAccess& access, std::string_view word, const Places& places) {
  std::string_view value = argument_value(word);
  if (auto refusal = name_refusal(access, value, places)) return refusal;
  if (value.size() != word.size()) {
    if (auto refusal = name_refusal(access, word, places)) return refusal;
  }
  for (std::string_view tail : glued_option_values(word)) {
    if (auto refusal = name_refusal(access, tail, places)) return refusal;
  }
  return std::nullopt;
}

std::string not_granted_reason(std::string_view program) {
  return "\u201c" + std::string(program) + "\u201d is not among the programs the grant allows.";
}

// A Glob pattern's folder part, up to its first wildcard, is a path like
// any other: absolute, at a home folder, climbing with "..", or through a
// link out of the folder it searches.
std::optional<std::string> glob_pattern_refusal(const JobAccess& access, const Json& input) {
  const std::string* pattern = json_text_member(input, "pattern");
  if (!pattern) return std::nullopt;
  std::string_view text = *pattern;
  std::string literal;
  bool wild = false;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = std::min(text.find_first_of("/\\", at), text.size());
    std::string_view piece = text.substr(at, end - at);
    if (piece == "..") return outside_reason(text);
    if (piece.find_first_of("*?[{") != std::string_view::npos) wild = true;
    if (!wild) literal += std::string(text.substr(at, std::min(end + 1, text.size()) - at));
    at = end + 1;
  }
  if (literal.empty()) return std::nullopt;
  bool own_root = text.starts_with('/') || text.starts_with('\\') || text.starts_with('~') ||
                  (text.size() > 1 && text[1] == ':');
  std::string searched = file_tool_path(input);
  std::string place = own_root || searched.empty() ? literal : searched + "/" + literal;
  if (!path_in_granted_folders(access.folders, place)) return outside_reason(text);
  return std::nullopt;
}

PolicyDecision decide_file_tool(const JobAccess& access, std::string_view tool, const Json& input) {
  std::string path = file_tool_path(input);
  if (!path.empty() && !path_in_granted_folders(access.folders, path)) return PolicyDecision::ask(outside_reason(path));
  if (tool == "Glob") {
    if (auto refusal = glob_pattern_refusal(access, input)) return PolicyDecision::ask(std::move(*refusal));
  }
  if (path.empty()) return PolicyDecision::allow();
  // Reading a control file is harmless; changing one is not.
  if (is_file_writing_tool(tool) && path_in_repository_control(access.folders, path)) {
    return PolicyDecision::ask(control_reason(path));
  }
  return PolicyDecision::allow();
}

PolicyDecision decide_web_tool(const JobAccess& access, const Json& input) {
  if (access.web) return PolicyDecision::allow();
  const std::string* url = json_text_member(input, "url");
  if (url && is_local_url(*url)) return PolicyDecision::allow();
  return PolicyDecision::ask(std::string(kWebReason));
}

bool would_listen_everywhere(std::string_view text) {
  std::string lowered = ascii_lower(text);
  return lowered.find("0.0.0.0") != std::string::npos || lowered.find("--host=0.0") != std::string::npos ||
         lowered.find("[::]") != std::string::npos;
}

// A program word with a folder part names a file rather than a command. When
// that file is relative (to the job's folder) or lies in the granted folders,
// the agent could have written it, so its name says nothing about what it
// does.
bool is_program_file_of_agent(const JobAccess& access, const ProgramUse& use) {
  if (use.word.find_first_of("/\\") == std::string::npos) return false;
  std::string word = trim_unicode(use.word);
  std::string_view file = strip_quote_characters(word);
  return !file.starts_with('/') || path_in_granted_folders(access.folders, file);
}

bool is_local_node_tool(const JobAccess& access, const ProgramUse& use) {
  std::string word = use.word;
  std::replace(word.begin(), word.end(), '\\', '/');
  return looks_like_path(use.word) && word.find("node_modules/.bin/") != std::string::npos &&
         path_in_granted_folders(access.folders, use.word);
}

std::vector<std::string_view> url_arguments(const ProgramUse& use) {
  std::vector<std::string_view> urls;
  for (const std::string& argument : use.arguments) {
    if (looks_like_url(argument)) urls.push_back(argument);
  }
  return urls;
}

// Which program the command may start under the grant, or the reason to ask.
std::optional<std::string> judge_program(const JobAccess& access, const ProgramUse& use) {
  bool node_granted = grants_program(access, "node") || grants_program(access, "npm");
  bool agent_made = is_program_file_of_agent(access, use);
  bool granted = !agent_made && (grants_program(access, use.name) || (node_granted && is_listed(kNodeTools, use.name)));
  if (!granted && !agent_made) granted = is_builtin_use(use);
  if (!granted && node_granted) granted = is_local_node_tool(access, use);
  bool fetches = is_listed(kWebFetchPrograms, use.name);
  auto urls = url_arguments(use);
  if (!granted && !agent_made && fetches && !urls.empty()) {
    granted = access.web || std::all_of(urls.begin(), urls.end(), is_local_url);
  }
  if (!granted) return not_granted_reason(use.name);
  if (fetches && !access.web && !std::all_of(urls.begin(), urls.end(), is_local_url)) return std::string(kWebReason);
  return std::nullopt;
}

bool names_git_variable(std::string_view word) { return starts_with_ignoring_ascii_case(word, "GIT_"); }

// Every git the agent starts runs under settings that keep it from running
// programs a repository's files name; a command that sets, unsets or
// un-exports a GIT_ variable could undo them.
bool changes_git_environment(const ProgramUse& use) {
  if (std::any_of(use.assignments.begin(), use.assignments.end(), names_git_variable)) return true;
  constexpr std::array<std::string_view, 7> kVariableCommands = {"export", "unset",    "env",  "declare",
                                                                 "typeset", "readonly", "local"};
  if (!is_listed(kVariableCommands, use.name)) return false;
  return std::any_of(use.arguments.begin(), use.arguments.end(), [](const std::string& argument) {
    std::string_view name = argument;
    while (name.starts_with('-') || name.starts_with('+')) name.remove_prefix(1);
    if (name.starts_with('u')) name.remove_prefix(1);  // env -uGIT_DIR
    return names_git_variable(name);
  });
}

std::string links_reason(std::string_view path) {
  return std::string(path) + " is or holds a link; copying or moving it could make a way out of the granted folders.";
}

// Whether the place is a link or a folder holding one, looking at no more
// than a few thousand entries (more counts as holding one).
bool holds_link(const fs::path& place) {
  std::error_code error;
  auto status = fs::symlink_status(place, error);
  if (error) return false;
  if (status.type() == fs::file_type::symlink) return true;
  if (status.type() != fs::file_type::directory) return false;
  constexpr int kMostEntries = 4000;
  int seen = 0;
  fs::recursive_directory_iterator entries(place, fs::directory_options::none, error);
  for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
    if (++seen > kMostEntries || entries->is_symlink(error)) return true;
  }
  return bool(error);
}

// A copy writes through a link that its target folder holds, and a copied
// or moved link may lead somewhere else from its new folder (a relative
// "../../x" one level higher), after the words of the command were judged.
std::optional<std::string> link_copy_refusal(const ProgramUse& use, const Places& places) {
  constexpr std::array<std::string_view, 5> kCopyingPrograms = {"cp", "copy", "mv", "move", "ren"};
  if (!is_listed(kCopyingPrograms, use.name)) return std::nullopt;
  for (const std::string& argument : use.arguments) {
    std::vector<std::string_view> names = glued_option_values(argument);
    names.push_back(argument);
    names.push_back(argument_value(argument));
    for (std::string_view name : names) {
      if (name.empty() || (name.starts_with('-') && name.size() == argument.size())) continue;
      for (const fs::path& place : places) {
        fs::path candidate = name.starts_with('/') ? fs::path(name) : place / fs::path(name);
        if (holds_link(candidate)) return links_reason(name);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> judge_command(const JobAccess& access, const ShellCommand& command, const Places& places) {
  auto use = program_of_command(command.words);
  if (!use) return std::string(kNoProgramReason);
  if (changes_git_environment(*use)) return std::string(kGitEnvironmentReason);
  if (auto reason = judge_program(access, *use)) return reason;
  if (auto target = folder_change_target(*use)) return outside_reason(*target);
  for (const std::string& word : use->assignments) {
    if (auto refusal = word_refusal(access, word, places)) return refusal;
  }
  for (const std::string& argument : use->arguments) {
    if (auto refusal = word_refusal(access, argument, places)) return refusal;
  }
  for (const std::string& target : command.redirects) {
    if (auto refusal = path_refusal(access, target, places)) return refusal;
  }
  if (auto refusal = link_copy_refusal(*use, places)) return refusal;
  return std::nullopt;
}

// After a change of folder the shell may be in the new folder, or, when the
// change failed or ran apart, still in the old one.
void follow_folder_change(const ShellCommand& command, Places& places) {
  auto use = program_of_command(command.words);
  if (!use || (use->name != "cd" && use->name != "pushd")) return;
  auto target = std::find_if(use->arguments.begin(), use->arguments.end(),
                             [](const std::string& a) { return !a.starts_with('-'); });
  if (target == use->arguments.end()) return;
  Places reached;
  for (const fs::path& place : places) {
    if (auto next = folder_after_change(place, *target)) reached.push_back(std::move(*next));
    else reached.push_back(place / fs::path(*target));
  }
  for (fs::path& place : reached) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(std::move(place));
  }
}

PolicyDecision decide_shell_tool(const JobAccess& access, std::string_view tool, const Json& input) {
  if (access.shell) return PolicyDecision::allow();
  ShellDialect dialect = shell_dialect_of(tool);
  std::string text = prepare_shell_text(input, access.scratch, dialect);
  if (would_listen_everywhere(text)) return PolicyDecision::ask(std::string(kListenReason));
  auto commands = split_shell_commands(text, dialect);
  if (!commands) return PolicyDecision::ask(std::string(kSplitterReason));
  Places places;
  if (!access.folders.empty()) places.push_back(access.folders.back());
  for (const ShellCommand& command : *commands) {
    if (auto reason = judge_command(access, command, places)) return PolicyDecision::ask(std::move(*reason));
    follow_folder_change(command, places);
  }
  return PolicyDecision::allow();
}

}  // namespace

bool is_file_tool(std::string_view tool) { return is_listed(kFileTools, tool); }

bool is_file_writing_tool(std::string_view tool) {
  return tool == "Write" || tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit";
}

bool is_shell_tool(std::string_view tool) { return tool == "Bash" || tool == "PowerShell"; }

std::string file_tool_path(const Json& input) {
  for (std::string_view key : {"file_path", "path", "notebook_path"}) {
    if (const std::string* path = json_text_member(input, key)) return *path;
  }
  return {};
}

PolicyDecision decide_claude_permission(const JobAccess& access, std::string_view tool, const Json& input) {
  if (is_exactly_allowed(access, tool, input)) return PolicyDecision::allow();
  if (std::find(access.allowed_tools.begin(), access.allowed_tools.end(), tool) != access.allowed_tools.end()) {
    return PolicyDecision::allow();
  }
  if (is_listed(kAlwaysAllowedTools, tool)) return PolicyDecision::allow();
  if (is_file_tool(tool)) return decide_file_tool(access, tool, input);
  if (tool == "WebFetch" || tool == "WebSearch") return decide_web_tool(access, input);
  if (is_shell_tool(tool)) return decide_shell_tool(access, tool, input);
  if (tool == kAskUserQuestionTool) return PolicyDecision::ask(std::string(kQuestionReason));
  return PolicyDecision::ask("\u201c" + std::string(tool) + "\u201d is not covered by the grant.");
}

}  // namespace elvast
