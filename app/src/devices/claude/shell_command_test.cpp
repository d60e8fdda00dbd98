#include "devices/claude/shell_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace elvast {
namespace {

using Words = std::vector<std::string>;
constexpr auto kBash = ShellDialect::bash;
constexpr auto kPowershell = ShellDialect::powershell;

// The words of each command, or {"REFUSED"}.
std::vector<Words> words_of(std::string_view text, ShellDialect dialect = kBash) {
  auto commands = split_shell_commands(text, dialect);
  if (!commands) return {{"REFUSED"}};
  std::vector<Words> words;
  for (const auto& command : *commands) words.push_back(command.words);
  return words;
}

TEST(ShellSplit, Separators) {
  for (std::string_view text : {"cd src && npm test", "cd src || npm test", "cd src | npm test", "cd src; npm test",
                                "cd src & npm test", "cd src\nnpm test", "cd src |& npm test"}) {
    EXPECT_EQ(words_of(text), (std::vector<Words>{{"cd", "src"}, {"npm", "test"}})) << text;
  }
  EXPECT_EQ(words_of("ls;"), (std::vector<Words>{{"ls"}}));
}

TEST(ShellSplit, QuotesAndEscapes) {
  EXPECT_EQ(words_of("echo \"x y\" 'a$b'"), (std::vector<Words>{{"echo", "x y", "a$b"}}));
  EXPECT_EQ(words_of("echo \"a\\$b\" \"\""), (std::vector<Words>{{"echo", "a$b", ""}}));
  EXPECT_EQ(words_of("a\\ b a\\;b"), (std::vector<Words>{{"a b", "a;b"}}));
  // A POSIX shell reads every backslash outside quotes as an escape...
  EXPECT_EQ(words_of("cat .\\./x C:\\Users\\me"), (std::vector<Words>{{"cat", "../x", "C:Usersme"}}));
  EXPECT_EQ(words_of("ls \\\n../x"), (std::vector<Words>{{"ls", "../x"}}));
  EXPECT_EQ(words_of("echo x\\"), (std::vector<Words>{{"echo", "x\\"}}));
  // ...while PowerShell keeps it as a path separator, inside quotes too.
  EXPECT_EQ(words_of("dir C:\\Users\\me\\src", kPowershell), (std::vector<Words>{{"dir", "C:\\Users\\me\\src"}}));
  EXPECT_EQ(words_of("type a\\;b", kPowershell), (std::vector<Words>{{"type", "a\\"}, {"b"}}));
  EXPECT_EQ(words_of("gc \"x\\\" ; rm ..\\y ; echo \"a\\\"", kPowershell),
            (std::vector<Words>{{"gc", "x\\"}, {"rm", "..\\y"}, {"echo", "a\\"}}));
}

TEST(ShellSplit, RefusesWhatCouldStartSomethingElse) {
  for (std::string_view text : {
           "echo $PATH", "$(whoami)", "echo ${x}", "type %USERPROFILE%", "(ls)", "cmd ^& x", "echo `id`",
           "echo \"$HOME\"", "echo \"`id`\"", "echo {a,b}", "cat <(ls)", "echo 'open", "echo \"open", "",
           "   ", "\n;\n", "cmd >", "cmd > ; x", "> x", "cmd 2>", "cmd >| x",
       }) {
    EXPECT_EQ(words_of(text), std::vector<Words>{{"REFUSED"}}) << text;
  }
  EXPECT_EQ(words_of(std::string_view("ls\0x", 4)), std::vector<Words>{{"REFUSED"}});
}

TEST(ShellSplit, Redirects) {
  auto commands = split_shell_commands("cmd > out.txt 2>&1; cmd 2> err.txt; cmd &>> all.log < in.txt; echo hi >&2",
                                       kBash);
  ASSERT_TRUE(commands);
  ASSERT_EQ(commands->size(), 4u);
  EXPECT_EQ((*commands)[0], (ShellCommand{{"cmd"}, {"out.txt"}}));
  EXPECT_EQ((*commands)[1], (ShellCommand{{"cmd"}, {"err.txt"}}));
  EXPECT_EQ((*commands)[2], (ShellCommand{{"cmd"}, {"all.log", "in.txt"}}));
  EXPECT_EQ((*commands)[3], (ShellCommand{{"echo", "hi"}, {}}));
}

// Bash's own reading of comments, blanks, patterns and redirections: the
// splitter either sees what bash runs or refuses.
TEST(ShellSplit, ReadsAsBashDoes) {
  // A "#" that begins a word comments out the rest of its line only.
  EXPECT_EQ(words_of("echo ok # '\ntouch /x/pwned\n# '"), (std::vector<Words>{{"echo", "ok"}, {"touch", "/x/pwned"}}));
  EXPECT_EQ(words_of("echo a#b \"\"#c \\#d;#e\nls"), (std::vector<Words>{{"echo", "a#b", "#c", "#d"}, {"ls"}}));
  EXPECT_EQ(words_of("[ -f x ] && echo ]"), (std::vector<Words>{{"[", "-f", "x", "]"}, {"echo", "]"}}));
  for (std::string_view text : {
           // Patterns bash replaces by file names, here-documents and here-strings.
           "cp cfg .gi?/config", "cd .g*", "cat .gi[t]/config", "ls [ab]", "echo x[", "cat <<EOF\nx\nEOF",
           "cat <<< x", "cat <<-E\nE",
           // Blanks bash does not separate words by.
           "echo\xc2\xa0#x; touch /x", "echo a\rb", "echo\va", "echo \x1b[0m",
           // A redirect whose target is a comment or missing.
           "echo x >#f", "echo >& ;", "ls &> >x",
       }) {
    EXPECT_EQ(words_of(text), std::vector<Words>{{"REFUSED"}}) << text;
  }
  // The same characters quoted are plain.
  EXPECT_EQ(words_of("find . -name '*.js' -o -name \"?[a]\""),
            (std::vector<Words>{{"find", ".", "-name", "*.js", "-o", "-name", "?[a]"}}));
}

TEST(ShellSplit, DuplicationsNameFilesUnlessTheyNameADescriptor) {
  auto commands = split_shell_commands(
      "echo x >&link; echo x 2>&1- >& 2 <&-; echo x >1>b; echo \"2\">c; echo 2>d 3< e", kBash);
  ASSERT_TRUE(commands);
  ASSERT_EQ(commands->size(), 5u);
  EXPECT_EQ((*commands)[0], (ShellCommand{{"echo", "x"}, {"link"}}));
  EXPECT_EQ((*commands)[1], (ShellCommand{{"echo", "x"}, {}}));
  EXPECT_EQ((*commands)[2], (ShellCommand{{"echo", "x"}, {"1", "b"}}));
  // A quoted number is a word, not a descriptor.
  EXPECT_EQ((*commands)[3], (ShellCommand{{"echo", "2"}, {"c"}}));
  EXPECT_EQ((*commands)[4], (ShellCommand{{"echo"}, {"d", "e"}}));
}

TEST(ProgramOfCommand, NamesAndWrappers) {
  struct Case {
    Words words;
    std::optional<std::string> name;
    Words arguments;
  };
  const std::vector<Case> cases = {
      {{"FOO=1", "BAR=2", "node", "app.js"}, "node", {"app.js"}},
      {{"FOO=1"}, std::nullopt, {}},
      {{"C:\\Tools\\Make.EXE", "-v"}, "make", {"-v"}},
      {{".exe"}, std::nullopt, {}},
      {{"C:\\Program Files\\x.exe"}, "program", {}},
      {{"/usr/bin/git", "log"}, "git", {"log"}},
      {{"time", "nice", "node", "x.js"}, "node", {"x.js"}},
      {{"timeout", "5", "node", "x.js"}, "node", {"x.js"}},
      {{"timeout", "-s", "TERM", "5", "node"}, "5", {"node"}},
      {{"timeout", "5"}, "timeout", {"5"}},
      {{"env", "A=1", "ls", "-l"}, "ls", {"-l"}},
      {{"env", "-S", "ls /etc"}, "env", {"-S", "ls /etc"}},
      {{"env"}, "env", {}},
      {{"=x", "ls"}, "=x", {"ls"}},
  };
  for (const auto& c : cases) {
    auto use = program_of_command(c.words);
    ASSERT_EQ(use.has_value(), c.name.has_value()) << c.words[0];
    if (!use) continue;
    EXPECT_EQ(use->name, *c.name) << c.words[0];
    EXPECT_EQ(use->arguments, c.arguments) << c.words[0];
  }
  auto wrapped = program_of_command({"X=1", "env", "PATH=.", "ls"});
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->assignments, (Words{"X=1", "PATH=."}));
  EXPECT_EQ(wrapped->word, "ls");
}

TEST(ShellWords, UrlAndPathShapes) {
  for (std::string_view word : {"src/x", "..\\up", "..", "../", "~", "~/x", "C:", "c:\\x", "/etc"}) {
    EXPECT_TRUE(looks_like_path(word)) << word;
  }
  for (std::string_view word : {"-o", "http://x", "HTTPS://x/y", "ws://h/a", "name", "1:2", ".", "", "..x", "é:"}) {
    EXPECT_FALSE(looks_like_path(word)) << word;
  }
  EXPECT_EQ(argument_path_values({"--out=..\\x", "-o", "name=value", "a/b", "--url=http://x/y"}),
            (Words{"..\\x", "a/b"}));
}

TEST(ScratchVariables, PutTheScratchFolderInPlace) {
  std::filesystem::path scratch("/jobs/j1/scratch");
  EXPECT_EQ(expand_scratch_variables("type %Temp%\\a.txt", scratch), "type /jobs/j1/scratch\\a.txt");
  EXPECT_EQ(expand_scratch_variables("${env:TMP}\\a $env:temp\\a %TMP%", scratch),
            "/jobs/j1/scratch\\a /jobs/j1/scratch\\a /jobs/j1/scratch");
  // "$env:tempdir" is another variable.
  EXPECT_EQ(expand_scratch_variables("gc $env:tempdir\\a", scratch), "gc $env:tempdir\\a");
  EXPECT_EQ(expand_scratch_variables("type %TEMP%", std::nullopt), "type %TEMP%");

  Json input{{"command", "type %TEMP%\\x.txt"}};
  EXPECT_EQ(prepare_shell_text(input, scratch, kPowershell), "type /jobs/j1/scratch\\x.txt");
  // Bash has no such variables: the text stays as written.
  EXPECT_EQ(prepare_shell_text(input, scratch, kBash), "type %TEMP%\\x.txt");
  EXPECT_EQ(prepare_shell_text(Json{{"command", 3}}, scratch, kBash), "");
}

}  // namespace
}  // namespace elvast
