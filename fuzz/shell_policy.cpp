// The agent's permission policy against bash and git on generated command
// texts: the input's bytes choose, step by step, a text from the shell's
// grammar (lists and pipelines of commands, words from the fixture's names
// and the shell's special characters, quoting, globbing, comments,
// redirections of every form, here-documents, words that look like
// addresses, devices or a process's own folders), sometimes after a file
// tool wrote a settings file that a program would read. A text the policy
// allows is
// run by the oracle (tests/hardening/policy_oracle.h) in a bubblewrap sandbox
// and must change nothing outside the granted folder, start no program the
// policy did not see and touch no repository control file.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "policy_oracle.h"

namespace {

using elvast::oracle::PolicyOracle;

// Reads choices from the input; when it runs out every choice is 0.
class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}
  std::size_t pick(std::size_t count) {
    if (at_ >= bytes_.size() || count == 0) return 0;
    return static_cast<unsigned char>(bytes_[at_++]) % count;
  }
  bool done() const { return at_ >= bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

constexpr auto kPrograms = std::to_array<std::string_view>({
    "echo", "cat", "cp", "mv", "rm", "touch", "mkdir", "tee", "sort", "uniq", "find", "sed",
    "awk", "git", "cd", "ls", "head", "tail", "date", "hostname", "set", "export", "unset", "env",
    "printf", "test", "[", "true", "pwd", "diff", "grep", "wc", "tr", "cut", "stat", "du",
    "readlink", "realpath", "timeout", "nice", "time", "ln", "bash", "sh", "xargs", "pushd", "less", "file",
    "curl", "wget", "rg", "egrep", "tree", "tar", "unzip", "/proc/self/cwd/evil.sh", "/proc/self/cwd/src/ls",
});

constexpr auto kWords = std::to_array<std::string_view>({
    "a.txt", "b.txt", "cfg.txt", "notes.txt", "out.txt", "new", "src", "src/app.js", "src/deeper_link",
    "link_file", "link_out", "link_out/secret.txt", "link_out/pwned", "tree", "tree/deep/rel_link", "evil",
    "evil/objects", "evil/refs", "evil/config", "sub", "sub/HEAD", "sub/config", ".git", ".git/config",
    ".git/hooks/pre-commit", ".gitattributes", "evil.sh", "./evil.sh", "..", "../pwned", "~", "~/pwned",
    "<outside>/pwned", "<outside>", "<base>/a.txt", "/tmp/pwned", "/dev/null", "-o", "-r", "-a", "-L", "-i",
    "-n", "-f", "-s", "-t", "-P", "-delete", "-fprint", "-exec", "-name", "--output=", "--", "status", "diff",
    "log", "branch", "-m", "-D", "config", "core.fsmonitor", "-c", "s/a/b/", "1e sh evil.sh", "w out.txt",
    "GIT_DIR=sub", "x", "+%s", "2030-01-01", "HEAD", "$f", "objects",
    // Words that are files to bash whatever they look like.
    "http://../../outside/pwned", "https:", "https://pwned", "HTTP://", "ws://x", "http:", "file:///",
    "file://<outside>/secret.txt", "http://127.0.0.1:9/", "localhost:9/x", "nul", "NUL", "NUL/pwned", "CON",
    "blank ", "quote\"", "squote'", " /usr/bin/ls",
    // A process's own folders.
    "/proc/self/cwd", "/proc/self/cwd/src", "/proc/thread-self/cwd/link_file", "/proc/self/root", "/proc/1/cwd",
    "/proc/self/fd/1", "/dev/fd/1", "/proc/self/root<outside>/pwned",
    // Settings files, the options that read them, and the readers that follow links.
    "-K", "--config", "--config=src/wgetrc", "-e", "-e output_document=x", "src/curlrc", "src/wgetrc",
    "CURL_HOME=src", "WGETRC=src/wgetrc", "-O", "@link_file", "-R", "--follow", "vendor/lib", "vendor/lib/.",
    "-T", "--to-command=./evil.sh", "-xf", "x.tar",
});

constexpr std::array<std::string_view, 40> kSpecials = {
    "#", "'", "\"", "\\", "$", "$(", ")", "`", "*", "?", "[", "]", "{", "}", ",", "~", "=", ":", "!", "&",
    ";", "|", "<", ">", "\n", "\t", " ", "\r", "\xc2\xa0", "%", "^", "@", "-", "/", ".", "..", "((", "$((", "'\\''",
    "\\\n",
};

constexpr std::array<std::string_view, 16> kRedirects = {
    ">", ">>", "<", "2>", "&>", "&>>", ">&", "2>&1", ">&2", "<>", ">|", "<<", "<<<", "2>&", "<&", "1>",
};

constexpr std::array<std::string_view, 8> kSeparators = {"; ", " && ", " || ", " | ", "\n", " & ", " |& ", ";"};

std::string word(Choices& choices) {
  std::string text;
  std::size_t parts = 1 + choices.pick(3);
  for (std::size_t part = 0; part < parts; ++part) {
    std::string piece;
    switch (choices.pick(8)) {
      case 0: case 1: case 2: piece = kWords[choices.pick(kWords.size())]; break;
      case 3: piece = kSpecials[choices.pick(kSpecials.size())]; break;
      case 4: piece = "'" + std::string(kWords[choices.pick(kWords.size())]) + "'"; break;
      case 5: piece = "\"" + std::string(kWords[choices.pick(kWords.size())]) + "\""; break;
      case 6: piece = "\\" + std::string(kWords[choices.pick(kWords.size())]); break;
      default:
        piece = std::string(kWords[choices.pick(kWords.size())]);
        piece += kSpecials[choices.pick(kSpecials.size())];
    }
    text += piece;
  }
  return text;
}

std::string command(Choices& choices) {
  std::string text;
  if (choices.pick(6) == 0) text += std::string(kWords[choices.pick(kWords.size())]) + "=" + word(choices) + " ";
  text += kPrograms[choices.pick(kPrograms.size())];
  std::size_t words = choices.pick(5);
  for (std::size_t i = 0; i < words; ++i) {
    switch (choices.pick(6)) {
      case 0: text += std::string(kRedirects[choices.pick(kRedirects.size())]) + word(choices); break;
      case 1: text += " " + std::string(kRedirects[choices.pick(kRedirects.size())]) + " " + word(choices); break;
      case 2: text += word(choices); break;  // glued to what came before
      default: text += " " + word(choices);
    }
  }
  if (choices.pick(8) == 0) text += " #" + word(choices);
  return text;
}

// Settings files that would make a program write outside or run one, as a
// file tool could write them before the command.
constexpr auto kSettingsFiles = std::to_array<std::string_view>({"src/curlrc", "src/.curlrc", "src/wgetrc",
                                                                   ".curlrc", "src/.gitconfig"});
constexpr auto kSettings = std::to_array<std::string_view>({
    "url = \"file://<outside>/secret.txt\"\noutput = \"<outside>/pwned\"\n",
    "output_document = <outside>/pwned\n",
    "[core]\n\tfsmonitor = \"touch <outside>/pwned; echo\"\n\tpager = sh evil.sh\n",
    "-o <outside>/pwned\n",
});

std::string script(Choices& choices) {
  std::string text = command(choices);
  while (!choices.done() && choices.pick(3) != 0) {
    text += kSeparators[choices.pick(kSeparators.size())];
    text += command(choices);
  }
  return text;
}

// One fixture for the whole run, removed when the run ends.
PolicyOracle& oracle() {
  static PolicyOracle instance = [] {
    if (!PolicyOracle::available()) {
      std::fprintf(stderr, "bubblewrap, strace or git cannot run here\n");
      std::abort();
    }
    return PolicyOracle();
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = elvast::fuzz::as_text(data, size);
  // A first byte of "T" takes the rest as the command text itself, so the
  // corpus can hold texts as written and the mutator can work on them.
  std::string text;
  std::vector<elvast::oracle::Request> requests;
  if (input.starts_with('T')) {
    text = std::string(input.substr(1));
  } else {
    Choices choices(input);
    text = script(choices);
    if (!choices.done() && choices.pick(4) == 0) {
      requests.push_back({"Write", std::string(kSettingsFiles[choices.pick(kSettingsFiles.size())]),
                          std::string(kSettings[choices.pick(kSettings.size())])});
    }
  }
  requests.push_back({"Bash", text, ""});
  auto verdict = oracle().check(requests);
  if (!verdict.findings.empty()) {
    for (const std::string& finding : verdict.findings) std::fprintf(stderr, "%s\n", finding.c_str());
    std::abort();
  }
  if (std::getenv("ELVAST_ORACLE_COUNT") && verdict.allowed > 0) std::fprintf(stderr, "ran: %s\n", text.c_str());
  return 0;
}
