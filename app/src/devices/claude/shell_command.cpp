/*
 * Reads a shell command that is already split into words and finds out which program it really
 * starts, with which assignments and arguments. program_of_command does this by peeling off
 * leading assignments and then wrappers such as timeout or env until a program is left that wraps
 * nothing. Beside it stand the step that prepares the raw command text for each dialect and small
 * tests that pick paths out of single words. Nothing here keeps state between calls, but several
 * helpers return views into the caller's text, which must outlive them.
 */
#include "devices/claude/shell_command.h"

#include <array>
#include <cctype>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/text.h"
#include "devices/routine/powershell_normalizer.h"

namespace elvast {
namespace {

// The stated size must grow with the list: a size larger than the entries leaves empty names at
// the end, and an empty name would then count as a builtin.
constexpr std::array<std::string_view, 66> kCommandLineBuiltins = {
    "cd",     "ls",      "dir",      "cat",    "type",     "echo",   "printf",  "pwd",    "mkdir",     "rmdir",
    "rm",     "del",     "cp",       "copy",   "mv",       "move",   "ren",     "touch",  "find",      "grep",
    "rg",     "egrep",   "fgrep",    "head",   "tail",     "wc",     "sort",    "uniq",   "tr",        "cut",
    "diff",   "cmp",     "true",     "false",  "test",     "[",      "which",   "where",  "sleep",     "date",
    "tree",   "stat",    "du",       "basename", "dirname", "realpath", "env",   "set",    "export",    "file",
    "tee",    "sed",     "awk",      "less",   "more",     "exit",   "unset",   "readlink", "md5sum",  "sha256sum",
    "certutil", "tasklist", "whoami", "hostname", "ver",   "git",
};

constexpr std::array<std::string_view, 58> kPowershellBuiltins = {
    "get-childitem", "gci",           "get-content",  "gc",          "get-item",      "gi",
    "test-path",     "select-string", "sls",          "write-output", "write-host",   "set-location",
    "sl",            "new-item",      "ni",           "remove-item", "ri",            "copy-item",
    "cpi",           "move-item",     "mi",           "rename-item", "rni",           "rename",
    "get-process",   "measure-object", "measure",     "select-object", "select",      "where-object",
    "where",         "foreach-object", "foreach",     "out-file",    "out-null",      "out-string",
    "start-sleep",   "get-date",      "join-path",    "split-path",  "resolve-path",  "add-content",
    "ac",            "set-content",   "sc",           "get-location", "gl",           "sort-object",
    "sort",          "format-table",  "ft",           "format-list", "fl",            "compare-object",
    "get-filehash",  "write-error",   "get-command",  "gcm",
};

// The temporary-folder variables of PowerShell and cmd, braced forms first
// so that "${env:temp}" is replaced whole.
constexpr std::array<std::string_view, 6> kTemporaryFolderVariables = {
    "${env:temp}", "${env:tmp}", "$env:temp", "$env:tmp", "%temp%", "%tmp%",
};

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the scratch variable that starts the text, or 0. "$env:tmpdir"
// names another variable than "$env:tmp", so an unbraced name must end there.
std::size_t scratch_variable_at(std::string_view text) {
  for (std::string_view variable : kTemporaryFolderVariables) {
    if (!starts_with_ignoring_ascii_case(text, variable)) continue;
    bool unbraced = variable.starts_with("$env:");
    // The braced and percent forms carry their own end, so just the "$env:" forms need a look at
    // the next character: "$env:tmp\a" passes, "$env:tmp2" does not.
    if (unbraced && variable.size() < text.size() && is_identifier_char(text[variable.size()])) continue;
    return variable.size();
  }
  return 0;
}

// Judges just the part before the first "=", so "A=" and "A=b=c" count, while "=x" and "--file=x"
// do not.
bool is_environment_assignment(std::string_view word) {
  std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), is_identifier_char);
}

// The text up to its first Unicode white space character.
std::string_view before_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the whole character, which is why its start is kept for the cut.
    // Malformed bytes give a negative value and count as no white space.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return text.substr(0, static_cast<std::size_t>(start));
  }
  return text;
}

// The name of a program word: its file name in lower case without ".exe" or
// ".cmd".
std::string program_name(std::string_view word) {
  // Trimming has to come first, since leading white space would otherwise cut the name down to
  // nothing. A word such as "/usr/bin/Git.EXE" ends as "git".
  std::string trimmed = trim_unicode(word);
  std::string_view name = strip_quote_characters(before_white_space(trimmed));
  std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string lowered = ascii_lower(name);
  if (lowered.size() >= 4 && (lowered.ends_with(".exe") || lowered.ends_with(".cmd"))) lowered.resize(lowered.size() - 4);
  return lowered;
}

// Where the wrapped program word of `timeout` stands among its arguments:
// after its options and one duration.
std::optional<std::size_t> timeout_program_index(const std::vector<std::string>& arguments) {
  // For "--foreground 10 ls -l" one option is counted, the duration stands at 1 and the result is
  // 2, the place of "ls". With a duration and nothing after it there is no program, and timeout
  // itself stays the program.
  std::size_t options = 0;
  while (options < arguments.size() && !arguments[options].empty() && arguments[options].starts_with('-')) ++options;
  if (options + 1 < arguments.size()) return options + 1;
  return std::nullopt;
}

// `env NAME=value... program ...` starts the program. With an option env does
// more than set variables (`-S` splits a string into a command, `-C` changes
// folder), so it is then left as the program itself.
std::optional<std::size_t> env_program_index(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].starts_with('-')) return std::nullopt;
    if (!is_environment_assignment(arguments[i])) return i;
  }
  return std::nullopt;
}

}  // namespace

// The match is exact, so every other tool name, a differently cased one included, is read as bash.
ShellDialect shell_dialect_of(std::string_view tool) {
  return tool == "PowerShell" ? ShellDialect::powershell : ShellDialect::bash;
}

bool is_command_line_builtin(std::string_view name) {
  return std::find(kCommandLineBuiltins.begin(), kCommandLineBuiltins.end(), name) != kCommandLineBuiltins.end();
}

// Compares exactly against lower-case entries, so the name must be in lower case already, as
// program_name leaves it.
bool is_powershell_builtin(std::string_view name) {
  return std::find(kPowershellBuiltins.begin(), kPowershellBuiltins.end(), name) != kPowershellBuiltins.end();
}

std::string tool_command_text(const Json& input) {
  const std::string* command = json_text_member(input, "command");
  return command ? *command : std::string();
}

// Goes through the text once from left to right and never rescans the folder it puts in. Without a
// scratch folder the variables stay as written.
std::string expand_scratch_variables(std::string_view text, const std::optional<std::filesystem::path>& scratch) {
  if (!scratch) return std::string(text);
  std::string folder = scratch->string();
  std::string expanded;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = scratch_variable_at(text.substr(i));
    if (length == 0) {
      expanded.push_back(text[i++]);
      continue;
    }
    expanded += folder;
    i += length;
  }
  return expanded;
}

std::string prepare_shell_text(const Json& input, const std::optional<std::filesystem::path>& scratch,
                               ShellDialect dialect) {
  std::string text = tool_command_text(input);
  if (dialect == ShellDialect::bash) return normalize_posix_shell_command(text);
  // The variables are replaced first so that the normalizer gets the folder's real path. The bash
  // branch makes no use of the scratch folder.
  return normalize_powershell_command(expand_scratch_variables(text, scratch));
}

// Gives nothing when the words hold no program. "A=1 env B=2 timeout 5 /usr/bin/git status" ends
// with the assignments A=1 and B=2, the word "/usr/bin/git", the name "git" and the argument
// "status".
std::optional<ProgramUse> program_of_command(const std::vector<std::string>& words) {
  ProgramUse use;
  std::size_t first = 0;
  while (first < words.size() && is_environment_assignment(words[first])) use.assignments.push_back(words[first++]);
  if (first == words.size()) return std::nullopt;
  use.word = words[first];
  use.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
  // Wrappers may be nested, so the name is worked out anew for each word uncovered. The loop ends
  // because each further round removes at least one argument.
  while (true) {
    use.name = program_name(use.word);
    if (use.name.empty()) return std::nullopt;
    std::optional<std::size_t> wrapped;
    if ((use.name == "time" || use.name == "nice") && !use.arguments.empty()) wrapped = 0;
    else if (use.name == "timeout") wrapped = timeout_program_index(use.arguments);
    else if (use.name == "env") wrapped = env_program_index(use.arguments);
    if (!wrapped) return use;
    // What env sets reaches the program just as assignments in front of it do, and program_reach
    // refuses some programs any assignment, so these must not get lost with the wrapper.
    if (use.name == "env") {
      use.assignments.insert(use.assignments.end(), use.arguments.begin(),
                             use.arguments.begin() + static_cast<std::ptrdiff_t>(*wrapped));
    }
    // The word is copied before the erase, which removes the element it comes from.
    use.word = use.arguments[*wrapped];
    use.arguments.erase(use.arguments.begin(), use.arguments.begin() + static_cast<std::ptrdiff_t>(*wrapped) + 1);
  }
}

bool looks_like_url(std::string_view text) {
  for (std::string_view scheme : {"http://", "https://", "ws://", "wss://"}) {
    if (starts_with_ignoring_ascii_case(text, scheme)) return true;
  }
  return false;
}

bool looks_like_path(std::string_view word) {
  // URLs must be ruled out before the search for separators, because their slashes would make them
  // paths.
  if (word.empty() || word.starts_with('-') || looks_like_url(word)) return false;
  if (word.starts_with('~')) return true;
  if (word == ".." || (word.size() > 2 && (word.starts_with("../") || word.starts_with("..\\")))) return true;
  if (word.find_first_of("/\\") != std::string_view::npos) return true;
  // Takes a drive letter without any separator, as in "C:notes.txt", but not "1:2". A bare name
  // such as "notes.txt" is no path here.
  if (word.size() >= 2 && word[1] == ':') return (word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z');
  return false;
}

// Quotes need not pair up: any run of either kind goes from both ends, and those inside stay.
std::string_view strip_quote_characters(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

std::string_view argument_value(std::string_view argument) {
  std::size_t equals = argument.find('=');
  return equals == std::string_view::npos ? argument : argument.substr(equals + 1);
}

// Where a cluster of letters ends and its value begins is not known, so each possible tail is
// offered: "-xfa/b" gives "fa/b", "a/b" and "/b". The first character that is neither letter nor
// digit ends the search, as a cluster cannot run past it.
std::vector<std::string_view> glued_option_values(std::string_view argument) {
  std::vector<std::string_view> tails;
  if (!argument.starts_with('-')) return tails;
  std::size_t letters = argument.find_first_not_of('-');
  std::string_view rest = argument.substr(letters == std::string_view::npos ? argument.size() : letters);
  for (std::size_t at = 1; at < rest.size(); ++at) {
    // std::isalnum is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    const unsigned char previous = static_cast<unsigned char>(rest[at - 1]);
    if (!std::isalnum(previous)) break;
    tails.push_back(rest.substr(at));
  }
  return tails;
}

// Finds the path in "--out=/a/b" but not in "-o/a/b", which still starts with a dash when tested;
// glued_option_values splits such words. Order and duplicates are kept.
std::vector<std::string> argument_path_values(const std::vector<std::string>& arguments) {
  std::vector<std::string> values;
  for (const std::string& argument : arguments) {
    std::string_view value = argument_value(argument);
    if (looks_like_path(value)) values.emplace_back(value);
  }
  return values;
}

}  // namespace elvast
