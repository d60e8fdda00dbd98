#include "devices/claude/permission_policy.h"

#include <array>

#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/text.h"
#include "devices/claude/builtin_use.h"

namespace elvast {
namespace {

constexpr std::string_view kQuestionReason = "The agent has a question for you.";
constexpr std::string_view kWebReason = "Reading the web was not granted for this job.";
constexpr std::string_view kListenReason =
    "The command would listen on every network interface; Windows would ask to allow it through the firewall. "
    "Local previews listen on 127.0.0.1 only.";
constexpr std::string_view kSplitterReason =
    "The command substitutes, groups or quotes in a way that could start something else; the grant allows the "
    "listed programs and shell builtins with plain arguments unless a shell is granted.";
constexpr std::string_view kNoProgramReason = "The command names no program.";

constexpr std::array<std::string_view, 14> kAlwaysAllowedTools = {
    "Task",     "Agent",      "Skill",      "TaskGet",       "TaskList",      "TaskCreate",    "TaskUpdate",
    "TodoRead", "TodoWrite", "ToolSearch", "ListAgents", "EnterPlanMode", "ExitPlanMode", "ReportFindings",
};
constexpr std::array<std::string_view, 8> kFileTools = {"Read", "Write", "Edit", "MultiEdit",
                                                        "NotebookEdit", "Glob", "Grep", "LS"};
constexpr std::array<std::string_view, 6> kWebFetchPrograms = {"curl", "wget", "iwr", "irm",
                                                               "invoke-webrequest", "invoke-restmethod"};
constexpr std::array<std::string_view, 4> kNodeTools = {"npx", "npm", "node", "corepack"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string outside_reason(std::string_view path) { return std::string(path) + " is outside the granted folders."; }

std::string control_reason(std::string_view path) {
  return std::string(path) +
         " is in a repository's control folder, where a change could make git run a command of the agent's choosing.";
}

// Why the command may not name the path: outside the grant, or a
// repository's control files; none when it may.
std::optional<std::string> path_refusal(const JobAccess& access, std::string_view path) {
  if (!path_in_granted_folders(access.folders, path)) return outside_reason(path);
  if (path_in_repository_control(access.folders, path)) return control_reason(path);
  return std::nullopt;
}

// A word that names the control folder itself ("cd .git", "--git-dir=.git")
// leads into it although it does not look like a path.
std::optional<std::string> word_refusal(const JobAccess& access, std::string_view word) {
  std::string_view value = argument_value(word);
  if (looks_like_path(value)) {
    if (auto refusal = path_refusal(access, value)) return refusal;
  } else if (path_in_repository_control({}, value)) {
    return control_reason(value);
  }
  for (std::string_view tail : glued_option_paths(word)) {
    if (auto refusal = path_refusal(access, tail)) return refusal;
  }
  return std::nullopt;
}

std::string not_granted_reason(std::string_view program) {
  return "\u201c" + std::string(program) + "\u201d is not among the programs the grant allows.";
}

bool is_exactly_allowed(const JobAccess& access, std::string_view tool, const Json& input) {
  auto text = exact_request_text(input);
  if (!text) return false;
  return std::any_of(access.allowed.begin(), access.allowed.end(),
                     [&](const AllowedRequest& entry) { return entry.tool == tool && entry.prefix == *text; });
}

PolicyDecision decide_file_tool(const JobAccess& access, std::string_view tool, const Json& input) {
  std::string path = file_tool_path(input);
  if (path.empty()) return PolicyDecision::allow();
  if (!path_in_granted_folders(access.folders, path)) return PolicyDecision::ask(outside_reason(path));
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
  bool granted = !agent_made && (grants_program(access, use.name) || (node_granted && listed(kNodeTools, use.name)));
  if (!granted && !agent_made) granted = is_builtin_use(use);
  if (!granted && node_granted) granted = is_local_node_tool(access, use);
  bool fetches = listed(kWebFetchPrograms, use.name);
  auto urls = url_arguments(use);
  if (!granted && !agent_made && fetches && !urls.empty()) {
    granted = access.web || std::all_of(urls.begin(), urls.end(), is_local_url);
  }
  if (!granted) return not_granted_reason(use.name);
  if (fetches && !access.web && !std::all_of(urls.begin(), urls.end(), is_local_url)) return std::string(kWebReason);
  return std::nullopt;
}

std::optional<std::string> judge_command(const JobAccess& access, const ShellCommand& command) {
  auto use = program_of_command(command.words);
  if (!use) return std::string(kNoProgramReason);
  if (auto reason = judge_program(access, *use)) return reason;
  if (auto target = folder_change_target(*use)) return outside_reason(*target);
  for (const std::string& word : use->assignments) {
    if (auto refusal = word_refusal(access, word)) return refusal;
  }
  for (const std::string& argument : use->arguments) {
    if (auto refusal = word_refusal(access, argument)) return refusal;
  }
  for (const std::string& target : command.redirects) {
    if (auto refusal = path_refusal(access, target)) return refusal;
  }
  return std::nullopt;
}

PolicyDecision decide_shell_tool(const JobAccess& access, std::string_view tool, const Json& input) {
  if (access.shell) return PolicyDecision::allow();
  ShellDialect dialect = shell_dialect_of(tool);
  std::string text = prepare_shell_text(input, access.scratch, dialect);
  if (would_listen_everywhere(text)) return PolicyDecision::ask(std::string(kListenReason));
  auto commands = split_shell_commands(text, dialect);
  if (!commands) return PolicyDecision::ask(std::string(kSplitterReason));
  for (const ShellCommand& command : *commands) {
    if (auto reason = judge_command(access, command)) return PolicyDecision::ask(std::move(*reason));
  }
  return PolicyDecision::allow();
}

}  // namespace

bool is_file_tool(std::string_view tool) { return listed(kFileTools, tool); }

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
  if (listed(kAlwaysAllowedTools, tool)) return PolicyDecision::allow();
  if (is_file_tool(tool)) return decide_file_tool(access, tool, input);
  if (tool == "WebFetch" || tool == "WebSearch") return decide_web_tool(access, input);
  if (is_shell_tool(tool)) return decide_shell_tool(access, tool, input);
  if (tool == kAskUserQuestionTool) return PolicyDecision::ask(std::string(kQuestionReason));
  return PolicyDecision::ask("\u201c" + std::string(tool) + "\u201d is not covered by the grant.");
}

}  // namespace elvast
