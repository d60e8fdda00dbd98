#include "devices/claude/builtin_use.h"

#include <array>
#include <span>

namespace elvast {
namespace {

using Arguments = std::vector<std::string>;

constexpr std::array<std::string_view, 8> kReadOnlyGitCommands = {
    "log", "diff", "show", "blame", "status", "ls-files", "describe", "rev-parse"};

bool any_argument(const Arguments& arguments, auto predicate) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return predicate(std::string_view(a)); });
}

std::string_view option_name(std::string_view argument) { return argument.substr(0, argument.find('=')); }

// git's own options that change no setting, program or repository; the
// others ("-c core.pager=…", "--config-env=…", "--exec-path=…",
// "--git-dir=…") can make a reading command run something else.
constexpr std::array<std::string_view, 5> kPlainGitOptions = {
    "--no-pager", "-P", "--no-optional-locks", "--literal-pathspecs", "--no-replace-objects"};

// `git branch` lists branches only with listing options; a name creates a
// branch, and -d, -D, -m, -M, -c, -C, -f, -u, --edit-description and the
// like change them.
bool is_branch_listing(std::span<const std::string> arguments) {
  constexpr std::array<std::string_view, 17> kListingOptions = {
      "-a", "--all", "-r", "--remotes", "-l", "--list", "-v", "-vv", "--verbose", "--show-current", "--color",
      "--no-color", "--column", "--no-column", "-i", "--ignore-case", "--omit-empty"};
  constexpr std::array<std::string_view, 7> kOptionsWithValue = {
      "--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format"};
  bool patterns = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view a = arguments[i];
    if (a == "-l" || a == "--list") patterns = true;
    if (is_listed(kListingOptions, a) || a.starts_with("--color=") || a.starts_with("--column=") ||
        a.starts_with("--abbrev")) {
      continue;
    }
    if (is_listed(kOptionsWithValue, option_name(a))) {
      if (a.find('=') == std::string_view::npos) ++i;
      continue;
    }
    if (a.starts_with('-')) return false;
    if (!patterns) return false;
  }
  return true;
}

// The first word after git's options names what git does; only reading
// commands are builtin uses ("git -C other log" names "other").
bool is_read_only_git(const Arguments& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    if (word.empty()) return false;
    if (word.starts_with('-')) {
      if (!is_listed(kPlainGitOptions, word)) return false;
      continue;
    }
    if (word == "branch") return is_branch_listing(std::span(arguments).subspan(i + 1));
    return is_listed(kReadOnlyGitCommands, word);
  }
  return false;
}

// `date` shows the time; with -s, --set or an operand not starting with "+"
// it sets the computer's clock.
bool is_date_showing(const Arguments& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view a = arguments[i];
    if (a.starts_with('+')) continue;
    if (a.starts_with("--")) {
      if (std::string_view("--set").starts_with(option_name(a))) return false;
      constexpr std::array<std::string_view, 3> kWithValue = {"--date", "--file", "--reference"};
      if (is_listed(kWithValue, a)) ++i;
      continue;
    }
    if (!a.starts_with('-') || a.size() == 1) return false;
    if (a.find('s') != std::string_view::npos) return false;
    if (a.size() == 2 && std::string_view("dfr").find(a[1]) != std::string_view::npos) ++i;
  }
  return true;
}

// `hostname` shows names with these options and renames the computer with
// an operand or -F, -b, -y.
bool is_hostname_showing(const Arguments& arguments) {
  constexpr std::array<std::string_view, 14> kShowing = {
      "-a", "--alias", "-A", "--all-fqdns", "-d", "--domain", "-f", "--fqdn", "--long",
      "-i", "--ip-address", "-I", "-s", "--short"};
  return std::all_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return is_listed(kShowing, a); });
}

// `set` with the options scripts commonly use; others (-o history, -H, -T,
// operands that replace the positional parameters) are left to the grant.
bool is_plain_set(const Arguments& arguments) {
  constexpr std::array<std::string_view, 7> kPlainNames = {"errexit", "nounset", "pipefail", "xtrace",
                                                            "noglob",  "verbose", "noclobber"};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view a = arguments[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '+')) return false;
    std::string_view letters = a.substr(1);
    // "-euo pipefail": an "o" last in the cluster takes the next word.
    if (letters.ends_with('o')) {
      if (++i == arguments.size() || !is_listed(kPlainNames, arguments[i])) return false;
      letters.remove_suffix(1);
    }
    if (letters.find_first_not_of("eufvxC") != std::string_view::npos) return false;
  }
  return true;
}

// ---- sed ------------------------------------------------------------------

class SedScript {
 public:
  explicit SedScript(std::string_view text) : text_(text) {}

  // True when every command only edits the stream: no `e` (execute), `r`/`R`
  // (read a file), `w`/`W` (write a file) and no `s` flag that does those.
  bool runs_nothing() {
    while (true) {
      skip(" \t\n;");
      if (at_ >= text_.size()) return true;
      char c = text_[at_];
      if (c == '#') {
        skip_line();
        continue;
      }
      if (c == '}') {
        ++at_;
        continue;
      }
      if (!address()) return false;
      skip(" \t");
      if (peek() == ',') {
        ++at_;
        skip(" \t");
        if (!address()) return false;
      }
      skip(" \t");
      while (peek() == '!') {
        ++at_;
        skip(" \t");
      }
      bool opens_block = peek() == '{';
      if (!command()) return false;
      // sed wants a command to end here; what follows otherwise is no new
      // command to sed, and reading it as one would misjudge the script.
      skip(" \t");
      char next = peek();
      if (!opens_block && next != '\0' && next != ';' && next != '\n' && next != '}' && next != '#') return false;
    }
  }

 private:
  bool command() {
    if (at_ >= text_.size()) return false;
    char c = text_[at_++];
    switch (c) {
      case '{': case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N':
      case 'p': case 'P': case 'x': case 'z': case 'F':
        return true;
      case 'q': case 'Q': case 'l': case 'L':
        skip(" \t");
        skip("0123456789");
        return true;
      case 'b': case 't': case 'T': case ':':
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != ';') ++at_;
        return true;
      case 'a': case 'i': case 'c':
        skip_text_argument();
        return true;
      case 's':
        return substitution();
      case 'y':
        return delimited(2);
      default:
        return false;  // e, r, R, w, W and anything this reader does not know
    }
  }

  bool substitution() {
    if (!delimited(2)) return false;
    while (at_ < text_.size()) {
      char flag = text_[at_];
      if (flag == 'e' || flag == 'w' || flag == 'W') return false;
      if (std::string_view("gpiImM0123456789").find(flag) == std::string_view::npos) return true;
      ++at_;
    }
    return true;
  }

  // An address: a line number (with "~step"), "$", or a regular expression
  // in slashes or in "\c...c", with its I and M flags; absent is fine too.
  bool address() {
    char c = peek();
    if (c == '$') {
      ++at_;
    } else if (c == '+' || c == '~' || (c >= '0' && c <= '9')) {
      ++at_;
      skip("0123456789~");
    } else if (c == '/' || c == '\\') {
      if (c == '\\') ++at_;
      if (!delimited(1)) return false;
      skip("IM");
    }
    return true;
  }

  // A delimiter at the current position followed by `parts` texts, each
  // ending at an unescaped delimiter.
  bool delimited(int parts) {
    if (at_ >= text_.size()) return false;
    char delimiter = text_[at_++];
    if (delimiter == '\n' || delimiter == '\\') return false;
    for (int part = 0; part < parts; ++part) {
      while (at_ < text_.size() && text_[at_] != delimiter) at_ += text_[at_] == '\\' ? 2 : 1;
      if (at_ >= text_.size()) return false;
      ++at_;
    }
    return true;
  }

  // The text of a, i and c runs to the end of the line; a backslash before a
  // line feed continues it.
  void skip_text_argument() {
    while (at_ < text_.size() && text_[at_] != '\n') at_ += text_[at_] == '\\' ? 2 : 1;
  }

  void skip_line() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
  }

  void skip(std::string_view characters) {
    while (at_ < text_.size() && characters.find(text_[at_]) != std::string_view::npos) ++at_;
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  std::string_view text_;
  std::size_t at_ = 0;
};

// sed's scripts come from -e, --expression or the first operand; a script
// file (-f) cannot be read here. In --sandbox mode sed itself refuses e, r
// and w.
bool is_plain_sed(const Arguments& arguments) {
  std::vector<std::string_view> scripts;
  bool sandbox = false;
  bool script_option = false;
  std::optional<std::string_view> first_operand;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view a = arguments[i];
    if (a.starts_with("--")) {
      std::string_view name = option_name(a);
      if (name == "--expression") {
        script_option = true;
        if (a.size() > name.size()) scripts.push_back(a.substr(name.size() + 1));
        else if (++i < arguments.size()) scripts.push_back(arguments[i]);
        continue;
      }
      if (name == "--sandbox") sandbox = true;
      constexpr std::array<std::string_view, 12> kPlainOptions = {
          "--quiet", "--silent", "--regexp-extended", "--separate", "--unbuffered", "--posix", "--debug",
          "--null-data", "--zero-terminated", "--in-place", "--line-length", "--sandbox"};
      if (a != "--" && std::find(kPlainOptions.begin(), kPlainOptions.end(), name) == kPlainOptions.end()) return false;
      continue;
    }
    if (a.starts_with('-') && a.size() > 1) {
      for (std::size_t j = 1; j < a.size(); ++j) {
        char c = a[j];
        if (std::string_view("nrEsuz").find(c) != std::string_view::npos) continue;
        if (c == 'i') break;  // the rest is the backup suffix
        if (c == 'l') {
          if (j + 1 == a.size()) ++i;
          break;
        }
        if (c != 'e') return false;  // -f reads the script from a file
        script_option = true;
        if (j + 1 < a.size()) scripts.push_back(a.substr(j + 1));
        else if (++i < arguments.size()) scripts.push_back(arguments[i]);
        break;
      }
      continue;
    }
    if (!first_operand) first_operand = a;
  }
  if (!script_option && first_operand) scripts.push_back(*first_operand);
  if (sandbox) return true;
  return std::all_of(scripts.begin(), scripts.end(), [](std::string_view s) { return SedScript(s).runs_nothing(); });
}

// ---- awk ------------------------------------------------------------------

// An awk program can run commands (system, pipes), write files (>) and load
// code (@load, -f, -i); a plain one does none of these.
bool is_plain_awk(const Arguments& arguments) {
  std::optional<std::string_view> program;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view a = arguments[i];
    if (a == "--") {
      if (i + 1 < arguments.size()) program = arguments[i + 1];
      break;
    }
    if (a == "-F" || a == "-v") {
      ++i;
      continue;
    }
    if (a.starts_with("-F") || a.starts_with("-v")) continue;
    if (a.starts_with('-') && a.size() > 1) return false;
    program = a;
    break;
  }
  if (!program) return true;
  for (std::string_view token : {"system", "getline", "|", ">", "@"}) {
    if (program->find(token) != std::string_view::npos) return false;
  }
  return true;
}

// GNU tools accept any unambiguous abbreviation of a long option.
bool abbreviates(std::string_view argument, std::string_view option, std::size_t shortest) {
  std::string_view name = option_name(argument);
  return name.size() >= shortest && option.starts_with(name);
}

}  // namespace

bool is_listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_builtin_use(const ProgramUse& use) {
  const std::string& name = use.name;
  const Arguments& arguments = use.arguments;
  if (!is_command_line_builtin(name) && !is_powershell_builtin(name)) return false;
  // PATH=., LD_PRELOAD=... or GIT_CONFIG_* before a builtin change which code
  // it runs or loads.
  if (!use.assignments.empty()) return false;
  // A list of files read from a file can name anything: a checksum list
  // names the files it checks.
  if (any_argument(arguments, [](std::string_view a) { return a.starts_with("--files0-from") || a == "-files0-from"; })) {
    return false;
  }
  if ((name == "md5sum" || name == "sha256sum") && any_argument(arguments, [](std::string_view a) {
        return abbreviates(a, "--check", 4) ||
               (a.starts_with('-') && !a.starts_with("--") && a.find('c') != std::string_view::npos);
      })) {
    return false;
  }
  if (name == "git") return is_read_only_git(arguments);
  if (name == "date") return is_date_showing(arguments);
  if (name == "hostname") return is_hostname_showing(arguments);
  if (name == "set") return is_plain_set(arguments);
  // "+cmd" makes the pager run a command of its own on each file.
  if (name == "less" || name == "more") return !any_argument(arguments, [](std::string_view a) { return a.starts_with('+'); });
  if (name == "env") return !any_argument(arguments, [](std::string_view a) { return a.starts_with('-'); });
  if (name == "export") return !any_argument(arguments, [](std::string_view a) { return a.find('=') != std::string_view::npos; });
  if (name == "printf") return !any_argument(arguments, [](std::string_view a) { return a.starts_with("-v"); });
  if (name == "find") {
    // Following links (-L, -H, -follow) walks out of the folder, and
    // -delete or -fprint would act there.
    return !any_argument(arguments, [](std::string_view a) {
      return a == "-exec" || a == "-execdir" || a == "-ok" || a == "-okdir" || a == "-L" || a == "-H" ||
             a == "-follow";
    });
  }
  if (name == "sort") return !any_argument(arguments, [](std::string_view a) { return abbreviates(a, "--compress-program", 4); });
  // --search-zip starts a decompressor for each compressed file.
  if (name == "rg") {
    return !any_argument(arguments, [](std::string_view a) {
      return option_name(a) == "--pre" || option_name(a) == "--hostname-bin" || a == "--search-zip" ||
             (a.starts_with('-') && !a.starts_with("--") && a.find('z') != std::string_view::npos);
    });
  }
  // Compiling a magic file writes "<name>.mgc" beside it, a name the words do not show.
  if (name == "file") {
    return !any_argument(arguments, [](std::string_view a) {
      return a == "--compile" || (a.starts_with('-') && !a.starts_with("--") && a.find('C') != std::string_view::npos);
    });
  }
  if (name == "sed") return is_plain_sed(arguments);
  if (name == "awk") return is_plain_awk(arguments);
  return true;
}

std::optional<std::string> folder_change_target(const ProgramUse& use) {
  if (use.name != "cd" && use.name != "set-location" && use.name != "sl" && use.name != "chdir") return std::nullopt;
  for (const std::string& argument : use.arguments) {
    if (argument == "-") return "-";
    if (!argument.starts_with('-')) return std::nullopt;
  }
  return "~";
}

}  // namespace elvast
