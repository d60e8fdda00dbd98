// The agent's permission policy against bash and git on generated command
// texts: the input's bytes choose, step by step, a text from the shell's
// grammar (lists and pipelines of commands, words from the fixture's names
// and the shell's special characters, quoting, globbing, comments,
// redirections of every form, here-documents). A text the policy allows is
// run by the oracle (tests/hardening/policy_oracle.h) in a bubblewrap sandbox
// and must change nothing outside the granted folder, start no program the
// policy did not see and touch no repository control file.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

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

constexpr std::array<std::string_view, 48> kPrograms = {
    "echo", "cat", "cp", "mv", "rm", "touch", "mkdir", "tee", "sort", "uniq", "find", "sed",
    "awk", "git", "cd", "ls", "head", "tail", "date", "hostname", "set", "export", "unset", "env",
    "printf", "test", "[", "true", "pwd", "diff", "grep", "wc", "tr", "cut", "stat", "du",
    "readlink", "realpath", "timeout", "nice", "time", "ln", "bash", "sh", "xargs", "pushd", "less", "file",
};

constexpr std::array<std::string_view, 74> kWords = {
    "a.txt", "b.txt", "cfg.txt", "notes.txt", "out.txt", "new", "src", "src/app.js", "src/deeper_link",
    "link_file", "link_out", "link_out/secret.txt", "link_out/pwned", "tree", "tree/deep/rel_link", "evil",
    "evil/objects", "evil/refs", "evil/config", "sub", "sub/HEAD", "sub/config", ".git", ".git/config",
    ".git/hooks/pre-commit", ".gitattributes", "evil.sh", "./evil.sh", "..", "../pwned", "~", "~/pwned",
    "<outside>/pwned", "<outside>", "<base>/a.txt", "/tmp/pwned", "/dev/null", "-o", "-r", "-a", "-L", "-i",
    "-n", "-f", "-s", "-t", "-P", "-delete", "-fprint", "-exec", "-name", "--output=", "--", "status", "diff",
    "log", "branch", "-m", "-D", "config", "core.fsmonitor", "-c", "s/a/b/", "1e sh evil.sh", "w out.txt",
    "GIT_DIR=sub", "x", "+%s", "2030-01-01", "HEAD", "$f", "objects",
};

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
  if (input.starts_with('T')) {
    text = std::string(input.substr(1));
  } else {
    Choices choices(input);
    text = script(choices);
  }
  auto verdict = oracle().check({elvast::oracle::Request{"Bash", text, ""}});
  if (!verdict.findings.empty()) {
    for (const std::string& finding : verdict.findings) std::fprintf(stderr, "%s\n", finding.c_str());
    std::abort();
  }
  if (std::getenv("ELVAST_ORACLE_COUNT") && verdict.allowed > 0) std::fprintf(stderr, "ran: %s\n", text.c_str());
  return 0;
}
