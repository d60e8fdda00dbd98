/*
 * Turns a job's grants into JSON and back, and widens them when a request is allowed for the whole
 * job. job_grant_scope classifies a request into a scope kind with its label;
 * grant_request_for_job records the exact request, takes that same scope and then widens the one
 * grant it stands for. Shell requests are split by the same helper for the label and for the
 * grant, so both rest on the same commands. The state is the JobAccess passed in, and folder
 * grants also ask the file system whether the folder exists.
 */
#include "devices/claude/job_access.h"

#include <algorithm>

#include "chat/provider/json_strings.h"
#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "devices/claude/permission_policy.h"

namespace elvast {
namespace {

constexpr std::string_view kWebScopeLabel = "Allow reading the web for this job";
constexpr std::string_view kExactRequestLabel = "Allow exactly this request again for this job";
constexpr std::string_view kExactCommandLabel = "Allow exactly this command again for this job";
constexpr std::string_view kShellScopeLabel =
    "Allow shell scripting for this job (its commands are then not checked against the project folder)";

// A missing key gives an empty list, the same as a value that is no list of strings, so callers
// need not tell the two apart.
std::vector<std::string> string_elements(const Json& json, std::string_view key) {
  auto found = json.find(key);
  return found == json.end() ? std::vector<std::string>() : json_string_list(*found);
}

bool contains_ignoring_ascii_case(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& entry) { return equals_ignoring_ascii_case(entry, name); });
}

// The folder part of a request's path as the request writes it: empty for a
// bare name, none for a root.
std::optional<std::string> parent_text(std::string_view path) {
  // Trailing separators go first, so "/p/docs/" has the parent "/p" and not "/p/docs". One
  // character is kept, which leaves "/" or "//" recognisable as a root on the next line.
  constexpr std::string_view kSeparators = "/\\";
  while (path.size() > 1 && kSeparators.find(path.back()) != std::string_view::npos) path.remove_suffix(1);
  if (path.empty() || path.find_first_not_of(kSeparators) == std::string_view::npos) return std::nullopt;
  std::size_t separator = path.find_last_of(kSeparators);
  if (separator == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, separator);
  while (!parent.empty() && kSeparators.find(parent.back()) != std::string_view::npos) parent.remove_suffix(1);
  // Nothing but separators stood before the last name, so the parent is the root: "/a.md" gives
  // "/", not the empty text that stands for a bare name.
  if (parent.empty()) return std::string(path.substr(0, 1));
  return std::string(parent);
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    // Each name adds its quotes, so the text is empty only before the first one.
    if (!joined.empty()) joined += ", ";
    joined += "\u201c" + name + "\u201d";
  }
  return joined;
}

// None when the text cannot be split into commands, as with "echo $(date)"; job_grant_scope then
// offers the shell scope instead of program names.
std::optional<std::vector<ShellCommand>> request_commands(const JobAccess& access, std::string_view tool, const Json& input) {
  ShellDialect dialect = shell_dialect_of(tool);
  return split_shell_commands(prepare_shell_text(input, access.scratch, dialect), dialect);
}

// Adds the folder that holds the requested path. A path without a folder part, or a folder that is
// not there, leaves the list as it was. Duplicates are not looked for, so granting the same folder
// twice lists it twice.
void grant_folder(JobAccess& access, const Json& input) {
  auto parent = parent_text(file_tool_path(input));
  if (!parent || parent->empty()) return;
  std::filesystem::path folder(*parent);
  // A relative folder means the same as a relative path does to the policy:
  // a folder under the base folder.
  if (folder.is_relative() && !access.folders.empty()) folder = access.folders.back() / folder;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  // The last folder must stay the base, since relative paths resolve against it: [base] becomes
  // [docs, base]. An empty list has no last element to step back to, so the new folder goes in at
  // the end.
  auto at = access.folders.empty() ? access.folders.end() : access.folders.end() - 1;
  access.folders.insert(at, folder);
}

// Skips only the command-line builtins, while ungranted_programs also leaves out the PowerShell
// ones. A PowerShell builtin next to an ungranted program is therefore added although the label
// does not name it.
void grant_programs(JobAccess& access, std::string_view tool, const Json& input) {
  auto commands = request_commands(access, tool, input);
  if (!commands) return;
  for (const ShellCommand& command : *commands) {
    auto use = program_of_command(command.words);
    // Names added earlier in this loop already count as granted, so "make all && MAKE x" adds one
    // entry.
    if (!use || grants_program(access, use->name) || is_command_line_builtin(use->name)) continue;
    access.programs.push_back(use->name);
  }
}

}  // namespace

// Web is the one grant that is on unless the JSON says otherwise, so it is set before the early
// return for values that are not objects.
JobAccess parse_job_access(const Json& json) {
  JobAccess access;
  access.web = true;
  if (!json.is_object()) return access;
  for (std::string& folder : string_elements(json, "folders")) access.folders.emplace_back(std::move(folder));
  access.programs = string_elements(json, "programs");
  access.allowed_tools = string_elements(json, "allowedTools");
  auto shell = json.find("shell");
  access.shell = shell != json.end() && shell->is_boolean() && shell->get<bool>();
  auto web = json.find("web");
  // Only a real boolean false turns web off; a missing key or a value such as "yes" leaves it on.
  // Shell above works the other way round and needs a real true.
  access.web = web == json.end() || !web->is_boolean() || web->get<bool>();
  if (const std::string* scratch = json_text_member(json, "scratch")) access.scratch = std::filesystem::path(*scratch);
  auto allowed = json.find("allowed");
  if (allowed != json.end() && allowed->is_array()) {
    for (const Json& entry : *allowed) {
      const std::string* tool = json_text_member(entry, "tool");
      const std::string* prefix = json_text_member(entry, "prefix");
      // An entry lacking either text is dropped whole, because a half-read one could not be
      // compared with a request.
      if (tool && prefix) access.allowed.push_back(AllowedRequest{*tool, *prefix});
    }
  }
  return access;
}

// Writes every field even at its default. Web in particular must be there when false, since
// parse_job_access reads a missing one as true. An unset scratch becomes null, which reads back as
// unset.
Json job_access_to_json(const JobAccess& access) {
  Json allowed = Json::array();
  for (const AllowedRequest& entry : access.allowed) allowed.push_back(Json{{"prefix", entry.prefix}, {"tool", entry.tool}});
  Json folders = Json::array();
  for (const auto& folder : access.folders) folders.push_back(folder.string());
  return Json{
      {"allowed", std::move(allowed)},
      {"allowedTools", access.allowed_tools},
      {"folders", std::move(folders)},
      {"programs", access.programs},
      {"scratch", access.scratch ? Json(access.scratch->string()) : Json(nullptr)},
      {"shell", access.shell},
      {"web", access.web},
  };
}

std::optional<std::string> exact_request_text(const Json& input) {
  auto text = write_json(input);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Tool and whole text must both match, so a change in any input value makes it a different
// request. Input that cannot be written as text matches nothing.
bool is_exactly_allowed(const JobAccess& access, std::string_view tool, const Json& input) {
  auto text = exact_request_text(input);
  if (!text) return false;
  return std::any_of(access.allowed.begin(), access.allowed.end(),
                     [&](const AllowedRequest& entry) { return entry.tool == tool && entry.prefix == *text; });
}

bool grants_program(const JobAccess& access, std::string_view name) {
  return contains_ignoring_ascii_case(access.programs, name);
}

std::vector<std::string> ungranted_programs(const std::vector<ShellCommand>& commands, const JobAccess& access) {
  std::vector<std::string> names;
  for (const ShellCommand& command : commands) {
    auto use = program_of_command(command.words);
    if (!use || grants_program(access, use->name)) continue;
    if (is_command_line_builtin(use->name) || is_powershell_builtin(use->name)) continue;
    names.push_back(use->name);
  }
  return names;
}

// The kinds returned here are the strings grant_request_for_job branches on, so a new or renamed
// kind must be handled there too. "exact" has no branch, because the exact request is recorded in
// any case.
GrantScope job_grant_scope(const JobAccess& access, std::string_view tool, const Json& input) {
  if (tool == kAskUserQuestionTool) return GrantScope{"exact", ""};
  if (tool == "WebFetch" || tool == "WebSearch") return GrantScope{"tool", std::string(kWebScopeLabel)};
  if (is_file_tool(tool)) {
    auto parent = parent_text(file_tool_path(input));
    if (!parent || parent->empty()) return GrantScope{"exact", std::string(kExactRequestLabel)};
    return GrantScope{"folder", "Allow the folder " + *parent + " for this job"};
  }
  if (is_shell_tool(tool)) {
    auto commands = request_commands(access, tool, input);
    if (!commands) return GrantScope{"shell", std::string(kShellScopeLabel)};
    auto names = ungranted_programs(*commands, access);
    // Nothing is left to grant by name, yet the request may still need allowing for another
    // reason, as "ls ../other" does for its path. Only this very command is then offered.
    if (names.empty()) return GrantScope{"exact", std::string(kExactCommandLabel)};
    return GrantScope{"program", "Allow " + quoted_names(names) + " for this job"};
  }
  return GrantScope{"tool", "Allow \u201c" + std::string(tool) + "\u201d for this job"};
}

void grant_request_for_job(JobAccess& access, std::string_view tool, const Json& input) {
  if (auto text = exact_request_text(input)) {
    AllowedRequest entry{std::string(tool), std::move(*text)};
    if (std::find(access.allowed.begin(), access.allowed.end(), entry) == access.allowed.end()) {
      access.allowed.push_back(std::move(entry));
    }
  }
  // Must be taken before the grants below change: once its programs are granted, the same request
  // would come out as "exact".
  GrantScope scope = job_grant_scope(access, tool, input);
  if (scope.kind == "program") {
    grant_programs(access, tool, input);
  } else if (scope.kind == "folder") {
    grant_folder(access, input);
  } else if (scope.kind == "shell") {
    access.shell = true;
  } else if (scope.kind == "tool") {
    // Both web tools share one flag, so allowing a search also allows fetching. Other tools are
    // listed by name, once each, whatever their input was.
    if (tool == "WebFetch" || tool == "WebSearch") access.web = true;
    else if (std::find(access.allowed_tools.begin(), access.allowed_tools.end(), tool) == access.allowed_tools.end())
      access.allowed_tools.emplace_back(tool);
  }
}

}  // namespace elvast
