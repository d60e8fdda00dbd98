#include "devices/host/direct_command.h"

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

using Words = std::vector<std::string>;

TEST(DirectCommand, SplitsWordsAsTheGrantExpects) {
  const struct {
    std::string command;
    std::string program;
    Words arguments;
  } cases[] = {
      {"GIT.EXE status", "git", {"status"}},
      {"git commit -m \"two words\"", "git", {"commit", "-m", "two words"}},
      {"git commit -m \"\"", "git", {"commit", "-m", ""}},
      {"git log 'it''s'", "git", {"log", "its"}},
      {"git a\"b c\"d", "git", {"ab cd"}},
      {"npm run \"a>b\"", "npm", {"run", "a>b"}},
      {"npm run a|b", "npm", {"run", "a|b"}},
      {"git\tstatus\u00a0-s", "git", {"status", "-s"}},
      {"  git   status  ", "git", {"status"}},
      {"cmd echo hello; sleep 1", "cmd", {"-c", "echo hello; sleep 1"}},
      {"\"cmd\" /c dir", "cmd", {"-c", "/c dir"}},
      // The executables that stand for a key here name it as well.
      {"sh echo hello; sleep 1", "cmd", {"-c", "echo hello; sleep 1"}},
      {"SH ls", "cmd", {"-c", "ls"}},
      {"python3 -V", "python", {"-V"}},
      {"nodejs app.js", "node", {"app.js"}},
      {"pwsh Get-Date", "powershell",
       {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "Get-Date"}},
      {"powershell Get-ChildItem | Select-Object Name", "powershell",
       {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "Get-ChildItem | Select-Object Name"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_direct_command(c.command);
    ASSERT_TRUE(parsed) << c.command << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, (DirectCommand{c.program, c.arguments})) << c.command;
  }
}

TEST(DirectCommand, RefusesWhatNoGrantCanAllow) {
  const std::string operators = "Direct commands are one program with its arguments; pipes and redirects need a granted shell.";
  const struct {
    std::string command;
    int status;
    std::string message;
  } cases[] = {
      {"   ", 400, "Give one command: a program followed by its arguments."},
      {"git \"open", 400, "A quote in the command is not closed."},
      {"git.cmd status", 403,
       "\u201cgit.cmd\u201d is not a program Devices can run directly. Choose one of the programs the grant allows."},
      {"/usr/bin/git.exe status", 403,
       "\u201c/usr/bin/git\u201d is not a program Devices can run directly. Choose one of the programs the grant "
       "allows."},
      {"npm run build > out.txt", 400, operators},
      {"npm run \">\"", 400, operators},
      {"git log \"a\nb\"", 400, operators},
      {"cmd", 400, "Give the shell a command to run."},
      {"sh", 400, "Give the shell a command to run."},
      {"bash -c ls", 403,
       "\u201cbash\u201d is not a program Devices can run directly. Choose one of the programs the grant allows."},
  };
  for (const auto& c : cases) {
    auto parsed = parse_direct_command(c.command);
    ASSERT_FALSE(parsed) << c.command;
    EXPECT_EQ(parsed.error(), api_error(c.status, c.message)) << c.command;
  }
}

TEST(DirectCommand, BoundsTheTextAfterTrimming) {
  const std::string longest = "git " + std::string(kTaskTextLimit - 4, 'a');
  EXPECT_TRUE(parse_direct_command("  " + longest + "  "));
  EXPECT_FALSE(parse_direct_command(longest + "a"));
  auto agent = agent_task_arguments("  fix it's test  ");
  ASSERT_TRUE(agent);
  EXPECT_EQ(*agent, (Words{"-p", "fix it's test", "--output-format", "text", "--permission-mode", "acceptEdits",
                           "--disallowedTools", "Bash"}));
  EXPECT_EQ(agent_task_arguments(" ").error().message, "Say what the agent should do in the folder.");
}

}  // namespace
}  // namespace elvast::devices
