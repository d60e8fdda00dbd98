#include "devices/claude/program_reach.h"

#include <array>
#include <span>

#include "devices/claude/builtin_use.h"

namespace elvast {
namespace {

using Arguments = std::vector<std::string>;

// Whether the word is the long option or an abbreviation of it that getopt
// takes ("--to-com=x" for "--to-command"); an ambiguous one is refused by
// the program, so counting it does no harm.
bool names_long_option(std::string_view word, std::string_view option) {
  std::string_view name = word.substr(0, word.find('='));
  return name.size() >= 3 && name.starts_with("--") && option.starts_with(name);
}

bool names_any_long_option(std::string_view word, std::span<const std::string_view> options) {
  return std::any_of(options.begin(), options.end(), [&](std::string_view o) { return names_long_option(word, o); });
}

// The letters of a cluster of short options ("-xvf" gives "xvf"); empty for
// anything else.
std::string_view short_letters(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return {};
  return word.substr(1);
}

bool has_short(const Arguments& arguments, char letter) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) {
    return short_letters(a).find(letter) != std::string_view::npos;
  });
}

bool has_long(const Arguments& arguments, std::string_view option) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return names_long_option(a, option); });
}

// The words that are no options, every word after "--" included.
Arguments operands(const Arguments& arguments) {
  Arguments found;
  bool options_end = false;
  for (const std::string& a : arguments) {
    if (!options_end && a == "--") {
      options_end = true;
      continue;
    }
    if (options_end || a.empty() || !a.starts_with('-') || a == "-") found.push_back(a);
  }
  return found;
}

Arguments or_current_folder(Arguments trees) {
  if (trees.empty()) trees.emplace_back(".");
  return trees;
}

// ---- readers that follow links ------------------------------------------

// grep -R and rg -L follow every link of the trees they search; the first
// operand is the pattern unless one is given by option.
Arguments searched_trees(const ProgramUse& use) {
  const Arguments& arguments = use.arguments;
  bool ripgrep = use.name == "rg";
  bool follows = ripgrep ? has_short(arguments, 'L') || has_long(arguments, "--follow")
                         : has_short(arguments, 'R') || has_long(arguments, "--dereference-recursive");
  if (!follows) return {};
  Arguments trees = operands(arguments);
  bool pattern_by_option = has_short(arguments, 'e') || has_short(arguments, 'f') || has_long(arguments, "--regexp") ||
                           has_long(arguments, "--file") || (ripgrep && has_long(arguments, "--files"));
  if (!pattern_by_option && !trees.empty()) trees.erase(trees.begin());
  return or_current_folder(std::move(trees));
}

Arguments trees_read_through_links(const ProgramUse& use) {
  const Arguments& a = use.arguments;
  const std::string& name = use.name;
  if (name == "grep" || name == "egrep" || name == "fgrep" || name == "rg") return searched_trees(use);
  // diff compares the files links lead to unless told otherwise.
  if (name == "diff" && (has_short(a, 'r') || has_long(a, "--recursive")) && !has_long(a, "--no-dereference")) {
    return operands(a);
  }
  if (name == "tree" && has_short(a, 'l')) return or_current_folder(operands(a));
  if (name == "du" && (has_short(a, 'L') || has_long(a, "--dereference"))) return or_current_folder(operands(a));
  if (name == "ls" && (has_short(a, 'L') || has_long(a, "--dereference")) &&
      (has_short(a, 'R') || has_long(a, "--recursive"))) {
    return or_current_folder(operands(a));
  }
  // zip follows links unless told to store them.
  if (name == "zip" && (has_short(a, 'r') || has_short(a, 'R') || has_long(a, "--recurse-paths")) &&
      !has_short(a, 'y') && !has_long(a, "--symlinks")) {
    Arguments trees = operands(a);
    if (!trees.empty()) trees.erase(trees.begin());  // the archive
    return trees;
  }
  return {};
}

// ---- tar ----------------------------------------------------------------

struct TarUse {
  bool extract = false;
  bool create = false;
  bool to_stdout = false;
  bool absolute = false;
  bool dereference = false;
  bool names_from_file = false;
  std::optional<std::string> runs;
  Arguments folders;  // -C / --directory, in order
  Arguments members;
};

// Options of tar that start a program, or that name one for tar to start.
constexpr auto kTarProgramOptions = std::to_array<std::string_view>({
    "--to-command", "--use-compress-program", "--checkpoint-action", "--info-script", "--new-volume-script",
    "--rsh-command", "--rmt-command"});
// tar's short options that take a value, in a cluster each taking the next
// word in turn ("tar xfC a.tar dir").
constexpr std::string_view kTarValueLetters = "bCfFgHIKLNTVX";

void tar_letter(TarUse& tar, char letter, std::optional<std::string> value) {
  switch (letter) {
    case 'x': tar.extract = true; break;
    case 'c': case 'r': case 'u': tar.create = true; break;
    case 'O': tar.to_stdout = true; break;
    case 'P': tar.absolute = true; break;
    case 'h': tar.dereference = true; break;
    case 'T': tar.names_from_file = true; break;
    case 'I': tar.runs = "-I"; break;
    case 'F': tar.runs = "-F"; break;
    case 'C':
      if (value) tar.folders.push_back(*value);
      break;
    default: break;
  }
}

TarUse read_tar(const Arguments& arguments) {
  TarUse tar;
  std::size_t i = 0;
  auto next_word = [&]() -> std::optional<std::string> {
    if (i + 1 < arguments.size()) return arguments[++i];
    return std::nullopt;
  };
  // The first word may be a cluster without its dash ("tar xzf a.tgz").
  if (!arguments.empty() && !arguments[0].empty() && !arguments[0].starts_with('-')) {
    std::string letters = arguments[0];
    for (char letter : letters) {
      std::optional<std::string> value;
      if (kTarValueLetters.find(letter) != std::string_view::npos) value = next_word();
      tar_letter(tar, letter, value);
    }
    ++i;
  }
  for (; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--") {
      tar.members.insert(tar.members.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      break;
    }
    if (a.starts_with("--")) {
      std::size_t equals = a.find('=');
      auto value = [&]() { return equals == std::string::npos ? next_word() : std::optional(a.substr(equals + 1)); };
      if (names_any_long_option(a, kTarProgramOptions)) tar.runs = a.substr(0, equals);
      if (names_long_option(a, "--extract") || names_long_option(a, "--get")) tar.extract = true;
      if (names_long_option(a, "--create") || names_long_option(a, "--append") || names_long_option(a, "--update")) {
        tar.create = true;
      }
      if (names_long_option(a, "--to-stdout")) tar.to_stdout = true;
      if (names_long_option(a, "--absolute-names")) tar.absolute = true;
      if (names_long_option(a, "--dereference")) tar.dereference = true;
      if (names_long_option(a, "--files-from")) tar.names_from_file = true;
      if (names_long_option(a, "--directory")) {
        if (auto folder = value()) tar.folders.push_back(*folder);
      } else if (equals == std::string::npos && (names_long_option(a, "--file") || names_long_option(a, "--exclude"))) {
        next_word();
      }
      continue;
    }
    std::string_view letters = short_letters(a);
    if (letters.empty()) {
      tar.members.push_back(a);
      continue;
    }
    for (std::size_t at = 0; at < letters.size(); ++at) {
      char letter = letters[at];
      if (kTarValueLetters.find(letter) == std::string_view::npos) {
        tar_letter(tar, letter, std::nullopt);
        continue;
      }
      std::optional<std::string> value =
          at + 1 < letters.size() ? std::optional(std::string(letters.substr(at + 1))) : next_word();
      tar_letter(tar, letter, value);
      break;
    }
  }
  return tar;
}

std::string below(const Arguments& folders, const std::string& name) {
  if (folders.empty() || name.starts_with('/')) return name;
  return folders.back() + "/" + name;
}

void tar_reach(const ProgramUse& use, ProgramReach& reach) {
  TarUse tar = read_tar(use.arguments);
  if (tar.runs) {
    reach.way_out = tar.runs;
    return;
  }
  if (tar.extract && tar.absolute) {
    reach.way_out = "--absolute-names";
    return;
  }
  if (tar.create && tar.names_from_file) {
    reach.way_out = "--files-from";
    return;
  }
  if (tar.create && tar.dereference) {
    for (const std::string& member : tar.members) reach.trees_read_through_links.push_back(below(tar.folders, member));
  }
  if (tar.extract && !tar.to_stdout) reach.folders_written_unnamed = or_current_folder(tar.folders);
}

// ---- unzip and zip --------------------------------------------------------

void unzip_reach(const ProgramUse& use, ProgramReach& reach) {
  const Arguments& arguments = use.arguments;
  std::optional<std::string> folder;
  bool writes = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view letters = short_letters(arguments[i]);
    // "-:" keeps the "../" of member names, which unzip otherwise drops.
    if (letters.find(':') != std::string_view::npos) {
      reach.way_out = "-:";
      return;
    }
    if (letters.find_first_of("ltvpczZ") != std::string_view::npos) writes = false;
    std::size_t d = letters.find('d');
    if (d != std::string_view::npos) {
      if (d + 1 < letters.size()) folder = std::string(letters.substr(d + 1));
      else if (i + 1 < arguments.size()) folder = arguments[++i];
    }
  }
  if (writes) reach.folders_written_unnamed.push_back(folder.value_or("."));
}

void zip_reach(const ProgramUse& use, ProgramReach& reach) {
  const Arguments& a = use.arguments;
  // -TT names the program that tests the archive; -@ reads the names to
  // pack from the input.
  for (const std::string& word : a) {
    if (word == "-TT" || names_long_option(word, "--unzip-command")) reach.way_out = "-TT";
    if (word == "-@" || names_long_option(word, "--names-stdin")) reach.way_out = "-@";
  }
}

// ---- git ------------------------------------------------------------------

// git's own options that take the next word as their value.
constexpr auto kGitOptionsWithValue = std::to_array<std::string_view>({"-C", "--git-dir", "--work-tree", "--namespace",
                                                                   "--super-prefix"});

// Subcommands that start a tool, a browser, a server or a filter that the
// command does not name.
constexpr auto kGitToolCommands = std::to_array<std::string_view>({"difftool", "mergetool", "filter-branch", "filter-repo",
                                                              "instaweb", "daemon", "send-email", "web--browse",
                                                              "help"});

// Options of transport subcommands naming the program to run on the other
// side, options that put settings into a new repository, run a command on
// each commit or open files in a program, and one that lets a patch write
// outside the working tree.
constexpr auto kGitProgramOptions = std::to_array<std::string_view>({
    "--upload-pack", "--receive-pack", "--exec", "--config", "--unsafe-paths", "--open-files-in-pager"});

// `git config` only reads with one of these, or with a name alone.
bool is_config_reading(std::span<const std::string> arguments) {
  constexpr auto kReading = std::to_array<std::string_view>({"--get", "--get-all", "--get-regexp", "--get-urlmatch",
                                                         "--list", "-l", "--get-color", "--get-colorbool",
                                                         "--show-origin", "--show-scope"});
  constexpr auto kWithValue = std::to_array<std::string_view>({"--file", "-f", "--blob", "--type"});
  bool reading_option = false;
  std::size_t names = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view a = arguments[i];
    if (is_listed(kReading, a)) {
      reading_option = true;
    } else if (is_listed(kWithValue, a)) {
      ++i;
    } else if (a == "--global" || a == "--system" || a == "--local" || a == "--worktree" || a.starts_with("--file=") ||
               a.starts_with("--type=") || a == "-z" || a == "--null" || a == "--name-only" || a == "--includes" ||
               a == "--no-includes") {
    } else if (a.starts_with('-')) {
      return false;
    } else {
      ++names;
    }
  }
  if (reading_option) return names <= 2;  // a name, and for --get a value pattern
  return names == 1;
}

void git_reach(const ProgramUse& use, ProgramReach& reach) {
  const Arguments& arguments = use.arguments;
  std::size_t i = 0;
  for (; i < arguments.size() && arguments[i].starts_with('-'); ++i) {
    const std::string& a = arguments[i];
    // Settings for one run, named or taken from the environment, and a
    // folder of git's own programs.
    if (a == "-c" || a.starts_with("--config-env") || a.starts_with("--exec-path=")) {
      reach.way_out = a.substr(0, a.find('='));
      return;
    }
    if (is_listed(kGitOptionsWithValue, a)) ++i;
  }
  if (i >= arguments.size()) return;
  const std::string& command = arguments[i];
  std::span<const std::string> rest = std::span(arguments).subspan(i + 1);
  if (is_listed(kGitToolCommands, command)) {
    bool listing = command == "help" && std::all_of(rest.begin(), rest.end(), [](const std::string& a) {
      return a == "-a" || a == "--all" || a == "-g" || a == "--guides";
    });
    if (!listing) reach.way_out = command;
    return;
  }
  if (command == "config" && !is_config_reading(rest)) {
    reach.way_out = "config";
    return;
  }
  if (command == "bisect" && !rest.empty() && rest.front() == "run") {
    reach.way_out = "bisect run";
    return;
  }
  if (command == "submodule" && std::find(rest.begin(), rest.end(), "foreach") != rest.end()) {
    reach.way_out = "submodule foreach";
    return;
  }
  for (const std::string& a : rest) {
    // A new repository's template folder brings its hooks along.
    bool template_hooks = (command == "clone" || command == "init") && names_long_option(a, "--template");
    if (names_any_long_option(a, kGitProgramOptions) || template_hooks) {
      reach.way_out = a.substr(0, a.find('='));
      return;
    }
    std::string_view letters = short_letters(a);
    bool runs = (command == "rebase" && letters.find('x') != std::string_view::npos) ||
                ((command == "clone" || command == "ls-remote") && letters.find('u') != std::string_view::npos) ||
                (command == "clone" && letters.find('c') != std::string_view::npos) ||
                (command == "grep" && letters.find('O') != std::string_view::npos);
    if (runs) {
      reach.way_out = a;
      return;
    }
  }
}

// The programs whose behaviour variables before them change beyond what the
// words show (TAR_OPTIONS, UNZIP, ZIPOPT, HOME or EDITOR for git).
constexpr auto kProgramsTakingNoVariables = std::to_array<std::string_view>({"tar", "unzip", "zip", "git"});

}  // namespace

ProgramReach program_reach(const ProgramUse& use) {
  ProgramReach reach;
  reach.trees_read_through_links = trees_read_through_links(use);
  if (is_listed(kProgramsTakingNoVariables, use.name) && !use.assignments.empty()) {
    reach.way_out = use.assignments.front().substr(0, use.assignments.front().find('='));
    return reach;
  }
  if (use.name == "tar") tar_reach(use, reach);
  else if (use.name == "unzip") unzip_reach(use, reach);
  else if (use.name == "zip") zip_reach(use, reach);
  else if (use.name == "git") git_reach(use, reach);
  return reach;
}

}  // namespace elvast
