#include "devices/claude/permission_policy.h"

#include <array>
#include <set>

#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/text.h"
#include "devices/claude/builtin_use.h"
#include "devices/claude/folder_scan.h"
#include "devices/claude/job_path.h"
#include "devices/claude/program_reach.h"
#include "devices/claude/web_fetch_use.h"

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
constexpr std::array<std::string_view, 4> kNodeTools = {"npx", "npm", "node", "corepack"};

std::string outside_reason(std::string_view path) { return std::string(path) + " is outside the granted folders."; }

std::string control_reason(std::string_view path) {
  return std::string(path) +
         " is in a repository's control folder, where a change could make git run a command of the agent's choosing.";
}

// How one shell text is read: in which dialect, and where the shell may be
// while it runs a command: the base folder, and each folder an earlier `cd`
// of the same text may have led to. A `cd` that fails, or that runs in a
// pipeline or in the background, leaves the shell where it was, so a folder
// is only ever added. Without any granted folder the one place is empty:
// only absolute paths can be judged then.
struct ShellReading {
  ShellDialect dialect;
  std::vector<fs::path> places;
};

// Why the command may not name the path: outside the grant, or a
// repository's control files, from any place the shell may be in; none when
// it may.
std::optional<std::string> path_refusal(const JobAccess& access, std::string_view path, const ShellReading& shell) {
  for (const fs::path& place : shell.places) {
    if (!word_in_granted_folders(access.folders, path, place, shell.dialect)) return outside_reason(path);
    if (word_in_repository_control(path, place, shell.dialect)) return control_reason(path);
  }
  return std::nullopt;
}

// Every word may name a file, whatever it looks like: to bash "http://x" is
// the file x in a folder named "http:", and a word without a folder part
// names a file in the shell's folder, which may be a link leading out ("tee
// link", "cp f link"). So are its value after "=", every value glued to an
// option, and for the web-fetch programs the file after "@" or "<" that
// they read a request body or form field from ("-d @file", "-F x=<file").
enum class FetchedFiles { no, yes };

std::optional<std::string> word_refusal(const JobAccess& access, std::string_view word, const ShellReading& shell,
                                        FetchedFiles fetched) {
  std::vector<std::string_view> names = glued_option_values(word);
  names.insert(names.begin(), {word, argument_value(word)});
  if (fetched == FetchedFiles::yes) {
    for (std::size_t count = names.size(), i = 0; i < count; ++i) {
      std::size_t at = names[i].find_first_of("@<");
      if (at != std::string_view::npos) names.push_back(names[i].substr(at + 1));
    }
  }
  for (std::string_view name : names) {
    if (name.empty()) continue;
    if (auto refusal = path_refusal(access, name, shell)) return refusal;
  }
  return std::nullopt;
}

std::string not_granted_reason(std::string_view program) {
  return "\u201c" + std::string(program) + "\u201d is not among the programs the grant allows.";
}

// The patterns a Glob pattern's braces stand for ("{..,src}/*" is "../*" and
// "src/*"), each alternative in turn; none when there would be more than a
// few dozen or a brace is left open, which is asked about rather than read.
std::optional<std::vector<std::string>> brace_alternatives(std::string_view pattern) {
  constexpr std::size_t kMostAlternatives = 64;
  std::vector<std::string> done;
  std::vector<std::string> pending = {std::string(pattern)};
  while (!pending.empty()) {
    std::string text = std::move(pending.back());
    pending.pop_back();
    // The first "{" whose "}" closes a list at its own depth.
    std::size_t open = std::string::npos;
    std::vector<std::size_t> commas;
    int depth = 0;
    std::size_t close = std::string::npos;
    for (std::size_t i = 0; i < text.size() && close == std::string::npos; ++i) {
      char c = text[i];
      if (c == '\\') {
        ++i;
      } else if (c == '{') {
        if (depth++ == 0) open = i;
      } else if (c == '}' && depth > 0) {
        if (--depth == 0) close = i;
      } else if (c == ',' && depth == 1) {
        commas.push_back(i);
      }
    }
    if (depth > 0) return std::nullopt;
    if (close == std::string::npos) {
      done.push_back(std::move(text));
      if (done.size() > kMostAlternatives) return std::nullopt;
      continue;
    }
    std::string prefix = text.substr(0, open);
    std::string suffix = text.substr(close + 1);
    std::size_t from = open + 1;
    commas.push_back(close);
    for (std::size_t comma : commas) {
      pending.push_back(prefix + text.substr(from, comma - from) + suffix);
      from = comma + 1;
    }
    if (pending.size() + done.size() > kMostAlternatives) return std::nullopt;
  }
  return done;
}

// A Glob pattern's folder part, up to its first wildcard, is a path like
// any other: absolute, at a home folder, climbing with "..", or through a
// link out of the folder it searches; so is each pattern its braces stand
// for.
std::optional<std::string> glob_pattern_refusal(const JobAccess& access, const Json& input) {
  const std::string* pattern = json_text_member(input, "pattern");
  if (!pattern) return std::nullopt;
  auto alternatives = brace_alternatives(*pattern);
  if (!alternatives) return outside_reason(*pattern);
  for (std::string_view text : *alternatives) {
    std::string literal;
    bool wild = false;
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = std::min(text.find_first_of("/\\", at), text.size());
      std::string_view piece = text.substr(at, end - at);
      if (piece == "..") return outside_reason(*pattern);
      if (piece.find_first_of("*?[{") != std::string_view::npos) wild = true;
      if (!wild) literal += std::string(text.substr(at, std::min(end + 1, text.size()) - at));
      at = end + 1;
    }
    if (literal.empty()) continue;
    bool own_root = text.starts_with('/') || text.starts_with('\\') || text.starts_with('~') ||
                    (text.size() > 1 && text[1] == ':');
    std::string searched = file_tool_path(input);
    std::string place = own_root || searched.empty() ? literal : searched + "/" + literal;
    if (!path_in_granted_folders(access.folders, place)) return outside_reason(*pattern);
  }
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
// that file is relative (to the shell's folder), lies in the granted folders
// or cannot be told (a process's own files under /proc), the agent could
// have written it, so its name says nothing about what it does.
bool is_program_file_of_agent(const JobAccess& access, const ProgramUse& use, const ShellReading& shell) {
  // To bash a backslash is part of the name, which no program it finds by
  // that name would have unless the agent made it.
  if (use.word.find_first_of("/\\") == std::string::npos) return false;
  std::string word = use.word;
  if (shell.dialect == ShellDialect::powershell) word = std::string(strip_quote_characters(trim_unicode(use.word)));
  if (!word.starts_with('/')) return true;
  return std::any_of(shell.places.begin(), shell.places.end(), [&](const fs::path& place) {
    auto file = word_place(word, place, shell.dialect, FollowLast::yes);
    return !file || within_granted_folders(access.folders, *file);
  });
}

bool is_local_node_tool(const JobAccess& access, const ProgramUse& use, const ShellReading& shell) {
  std::string word = use.word;
  std::replace(word.begin(), word.end(), '\\', '/');
  return looks_like_path(use.word) && word.find("node_modules/.bin/") != std::string::npos &&
         std::all_of(shell.places.begin(), shell.places.end(), [&](const fs::path& place) {
           return word_in_granted_folders(access.folders, use.word, place, shell.dialect);
         });
}

// A fetch of this computer's pages (or, with the web granted, of any page)
// needs no grant of the program: plain options only, no variables before
// it (CURL_HOME, WGETRC and the like point it at settings files), and web
// addresses only.
bool is_grant_free_fetch(const JobAccess& access, const ProgramUse& use, const FetchReading& fetch) {
  if (!fetch.plain || fetch.reads_settings || !use.assignments.empty() || fetch.addresses.empty()) return false;
  return std::all_of(fetch.addresses.begin(), fetch.addresses.end(), [&](std::size_t index) {
    const std::string& address = use.arguments[index];
    return !file_url_path(address) && (access.web || is_local_address(address));
  });
}

// Which program the command may start under the grant, or the reason to ask.
std::optional<std::string> judge_program(const JobAccess& access, const ProgramUse& use, const ShellReading& shell,
                                         const std::optional<FetchReading>& fetch) {
  bool node_granted = grants_program(access, "node") || grants_program(access, "npm");
  bool agent_made = is_program_file_of_agent(access, use, shell);
  bool granted = !agent_made && (grants_program(access, use.name) || (node_granted && is_listed(kNodeTools, use.name)));
  if (!granted && !agent_made) granted = is_builtin_use(use);
  if (!granted && node_granted) granted = is_local_node_tool(access, use, shell);
  if (!granted && !agent_made && fetch) granted = is_grant_free_fetch(access, use, *fetch);
  if (!granted) return not_granted_reason(use.name);
  if (fetch && !access.web) {
    for (std::size_t index : fetch->addresses) {
      const std::string& address = use.arguments[index];
      if (!file_url_path(address) && !is_local_address(address)) return std::string(kWebReason);
    }
  }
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

std::string reach_reason(std::string_view program, std::string_view way) {
  return "\u201c" + std::string(program) + "\u201d would start a program, or take settings or names, that the command "
         "does not show (" + std::string(way) + ").";
}

std::string read_through_reason(std::string_view tree, std::string_view program) {
  return std::string(tree) + " holds a link out of the granted folders, which \u201c" + std::string(program) +
         "\u201d would read through.";
}

std::string unnamed_write_reason(std::string_view folder, std::string_view program) {
  return std::string(folder) + " holds a link out of the granted folders or a repository's control folder, and \u201c" +
         std::string(program) + "\u201d would write there under names the command does not show.";
}

// What the tree a word names holds, from each place the shell may be in; a
// word that cannot be placed counts as holding everything.
FolderScan scan_word(const JobAccess& access, std::string_view word, const ShellReading& shell, FollowLinks follow) {
  FolderScan all;
  for (const fs::path& place : shell.places) {
    auto entry = word_place(word, place, shell.dialect, FollowLast::no);
    if (!entry) {
      all.incomplete = true;
      continue;
    }
    FolderScan scan = scan_folder(*entry, access.folders, place, follow);
    all.holds_link |= scan.holds_link;
    all.link_out |= scan.link_out;
    all.control |= scan.control;
    all.incomplete |= scan.incomplete;
  }
  return all;
}

constexpr std::array<std::string_view, 5> kCopyingPrograms = {"cp", "copy", "mv", "move", "ren"};

// The words of a copy or move: what it takes from, and where it puts it
// (the folder named by -t, or the last operand).
struct CopyWords {
  std::vector<std::string_view> sources;
  std::optional<std::string_view> target;
  bool contents_into_target = false;  // -T: a folder's contents become the target's
};

CopyWords read_copy(const ProgramUse& use) {
  CopyWords copy;
  bool options_end = false;
  for (std::size_t i = 0; i < use.arguments.size(); ++i) {
    std::string_view a = use.arguments[i];
    auto value_after = [&](std::size_t at) -> std::optional<std::string_view> {
      if (at < a.size()) return a.substr(at);
      if (i + 1 < use.arguments.size()) return use.arguments[++i];
      return std::nullopt;
    };
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a.starts_with("--")) {
      std::size_t equals = a.find('=');
      if (a.starts_with("--no-target")) {
        copy.contents_into_target = true;
      } else if (a.starts_with("--t")) {
        copy.target = equals != std::string_view::npos ? std::optional(a.substr(equals + 1)) : value_after(a.size());
      } else if (a == "--suffix") {
        ++i;
      }
    } else if (!options_end && a.size() > 1 && a.starts_with('-')) {
      // In a cluster -t and -S take the rest, or the next word.
      std::size_t value = a.find_first_of("tS", 1);
      if (a.substr(0, value).find('T') != std::string_view::npos) copy.contents_into_target = true;
      if (value != std::string_view::npos) {
        auto text = value_after(value + 1);
        if (a[value] == 't') copy.target = text;
      }
    } else {
      copy.sources.push_back(a);
    }
  }
  if (!copy.target && !copy.sources.empty()) {
    copy.target = copy.sources.back();
    copy.sources.pop_back();
  }
  return copy;
}

// The names git recognises a repository by, that a folder holds.
std::set<std::string> repository_parts_in(const fs::path& folder) {
  std::set<std::string> parts;
  for (const char* part : {"HEAD", "objects", "refs"}) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(folder / part, error))) parts.insert(part);
  }
  return parts;
}

// Whether the copy would put two of a repository's parts (HEAD, objects/,
// refs/) in one folder, of which one at least it brings: "cp -r half/. x"
// next to the other half makes x a repository with whatever config it holds.
bool assembles_repository(const CopyWords& copy, const ShellReading& shell, const fs::path& place) {
  if (!copy.target) return false;
  auto target = word_place(*copy.target, place, shell.dialect, FollowLast::yes);
  if (!target) return false;
  std::error_code error;
  bool target_is_folder = fs::is_directory(*target, error);
  std::set<std::string> parts = target_is_folder ? repository_parts_in(*target) : std::set<std::string>();
  bool brings = false;
  for (std::string_view source : copy.sources) {
    bool contents = copy.contents_into_target || source.ends_with("/.") || source == "." ||
                    (!target_is_folder && copy.sources.size() == 1);
    std::set<std::string> entering;
    if (contents) {
      if (auto folder = word_place(source, place, shell.dialect, FollowLast::yes)) entering = repository_parts_in(*folder);
    } else {
      std::string name = fs::path(std::string(source)).filename().string();
      if (name == "HEAD" || name == "objects" || name == "refs") entering.insert(name);
    }
    brings |= !entering.empty();
    parts.insert(entering.begin(), entering.end());
  }
  return brings && parts.size() >= 2;
}

// A copy writes through a link that its target folder holds, and a copied
// or moved link may lead somewhere else from its new folder (a relative
// "../../x" one level higher), after the words of the command were judged.
// A copied or moved tree that holds a repository's control folder may lay
// it over another one ("cp -r vendor/lib/. ." puts the copy's .git/config
// in place of the project's), which would run its commands at the next
// `git status`.
std::optional<std::string> copy_refusal(const JobAccess& access, const ProgramUse& use, const ShellReading& shell) {
  if (!is_listed(kCopyingPrograms, use.name)) return std::nullopt;
  for (const std::string& argument : use.arguments) {
    std::vector<std::string_view> names = glued_option_values(argument);
    names.push_back(argument);
    names.push_back(argument_value(argument));
    for (std::string_view name : names) {
      if (name.empty() || (name.starts_with('-') && name.size() == argument.size())) continue;
      FolderScan scan = scan_word(access, name, shell, FollowLinks::no);
      if (scan.holds_link || scan.incomplete) return links_reason(name);
    }
  }
  CopyWords copy = read_copy(use);
  for (std::string_view source : copy.sources) {
    if (scan_word(access, source, shell, FollowLinks::no).control) return control_reason(source);
  }
  for (const fs::path& place : shell.places) {
    if (assembles_repository(copy, shell, place)) return control_reason(*copy.target);
  }
  return std::nullopt;
}

// What the program reaches beyond its words: a program it would start,
// trees it reads through their links, folders it fills with names from an
// archive or a server.
std::optional<std::string> reach_refusal(const JobAccess& access, const ProgramUse& use, const ShellReading& shell,
                                         const std::optional<FetchReading>& fetch) {
  ProgramReach reach = program_reach(use);
  if (reach.way_out) return reach_reason(use.name, *reach.way_out);
  for (const std::string& tree : reach.trees_read_through_links) {
    if (auto refusal = path_refusal(access, tree, shell)) return refusal;
    if (!scan_word(access, tree, shell, FollowLinks::yes).clean_of_links_out()) {
      return read_through_reason(tree, use.name);
    }
  }
  std::vector<std::string> unnamed = reach.folders_written_unnamed;
  if (fetch && fetch->server_named_folder) unnamed.push_back(*fetch->server_named_folder);
  for (const std::string& folder : unnamed) {
    if (auto refusal = path_refusal(access, folder, shell)) return refusal;
    FolderScan scan = scan_word(access, folder, shell, FollowLinks::no);
    if (!scan.clean_of_links_out() || scan.control) return unnamed_write_reason(folder, use.name);
  }
  return std::nullopt;
}

// The files a fetch names after its addresses, and the files its file:
// addresses read.
std::optional<std::string> fetch_file_refusal(const JobAccess& access, const ProgramUse& use,
                                              const FetchReading& fetch, const ShellReading& shell) {
  for (const std::string& output : fetch.unknown_outputs) return outside_reason(output);
  for (const std::string& output : fetch.derived_outputs) {
    if (auto refusal = path_refusal(access, output, shell)) return refusal;
  }
  for (std::size_t index : fetch.addresses) {
    if (auto file = file_url_path(use.arguments[index])) {
      if (auto refusal = path_refusal(access, *file, shell)) return refusal;
    }
  }
  return std::nullopt;
}

std::optional<std::string> judge_command(const JobAccess& access, const ShellCommand& command,
                                         const ShellReading& shell) {
  auto use = program_of_command(command.words);
  if (!use) return std::string(kNoProgramReason);
  if (changes_git_environment(*use)) return std::string(kGitEnvironmentReason);
  std::optional<FetchReading> fetch = read_web_fetch(*use);
  if (auto reason = judge_program(access, *use, shell, fetch)) return reason;
  if (auto target = folder_change_target(*use)) return outside_reason(*target);
  for (const std::string& word : use->assignments) {
    if (auto refusal = word_refusal(access, word, shell, FetchedFiles::no)) return refusal;
  }
  for (std::size_t i = 0; i < use->arguments.size(); ++i) {
    // An address is fetched, never opened.
    if (fetch && std::find(fetch->addresses.begin(), fetch->addresses.end(), i) != fetch->addresses.end()) continue;
    FetchedFiles fetched = fetch ? FetchedFiles::yes : FetchedFiles::no;
    if (auto refusal = word_refusal(access, use->arguments[i], shell, fetched)) return refusal;
  }
  for (const std::string& target : command.redirects) {
    if (auto refusal = path_refusal(access, target, shell)) return refusal;
  }
  if (fetch) {
    if (auto refusal = fetch_file_refusal(access, *use, *fetch, shell)) return refusal;
  }
  if (auto refusal = copy_refusal(access, *use, shell)) return refusal;
  if (auto refusal = reach_refusal(access, *use, shell, fetch)) return refusal;
  return std::nullopt;
}

// After a change of folder the shell may be in the new folder, or, when the
// change failed or ran apart, still in the old one.
void follow_folder_change(const ShellCommand& command, ShellReading& shell) {
  auto use = program_of_command(command.words);
  if (!use || (use->name != "cd" && use->name != "pushd")) return;
  auto target = std::find_if(use->arguments.begin(), use->arguments.end(),
                             [](const std::string& a) { return !a.starts_with('-'); });
  if (target == use->arguments.end()) return;
  std::vector<fs::path> reached;
  for (const fs::path& place : shell.places) {
    if (auto next = folder_after_change(place, *target)) reached.push_back(std::move(*next));
    else reached.push_back(place / fs::path(*target));
  }
  for (fs::path& place : reached) {
    if (std::find(shell.places.begin(), shell.places.end(), place) == shell.places.end()) {
      shell.places.push_back(std::move(place));
    }
  }
}

PolicyDecision decide_shell_tool(const JobAccess& access, std::string_view tool, const Json& input) {
  if (access.shell) return PolicyDecision::allow();
  ShellDialect dialect = shell_dialect_of(tool);
  std::string text = prepare_shell_text(input, access.scratch, dialect);
  if (would_listen_everywhere(text)) return PolicyDecision::ask(std::string(kListenReason));
  auto commands = split_shell_commands(text, dialect);
  if (!commands) return PolicyDecision::ask(std::string(kSplitterReason));
  ShellReading shell{dialect, {access.folders.empty() ? fs::path() : access.folders.back()}};
  for (const ShellCommand& command : *commands) {
    if (auto reason = judge_command(access, command, shell)) return PolicyDecision::ask(std::move(*reason));
    follow_folder_change(command, shell);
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
