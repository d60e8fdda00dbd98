#include "devices/claude/claude_session.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/agent_folders.h"
#include "core/json_reader.h"
#include "core/uuid.h"
#include "core/temp_folder.h"
#include "core/test_support.h"
#include "devices/claude/claude_output_readers.h"
#include "devices/host/host_platform.h"
#include "platform/confinement.h"
#include "platform/bubblewrap_confinement.h"
#include "platform/landlock_ruleset.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Alive and not a zombie waiting to be collected by whoever adopted it.
bool process_alive(int pid) {
  std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  auto state = stat.rfind(") ");
  return state != std::string::npos && stat[state + 2] != 'Z' && stat[state + 2] != 'X';
}

bool ends_soon(int pid) {
  for (int i = 0; i < 300 && process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !process_alive(pid);
}

const char* kResult = R"(out {"type":"result","subtype":"success","is_error":false,"result":"Done"})";

// A session of the fake Claude Code playing the script in a fresh folder;
// its input lines land in `input()`.
class ClaudeSessionTest : public ::testing::Test {
 protected:
  ClaudeSessionTest() {
    std::signal(SIGPIPE, SIG_IGN);
    launch_.program = elvast::testing::helper_program("fake_claude");
    launch_.folder = folder_ / "work";
    launch_.max_turns = 3;
    fs::create_directories(launch_.folder);
  }

  fs::path input() const { return folder_ / "input.log"; }
  fs::path record() const { return folder_ / "record.json"; }
  std::string path(std::string_view name) const { return (folder_ / name).string(); }

  std::expected<ClaudeSession, ApiError> start(const std::vector<std::string>& script, EnvironmentPairs environment = {},
                                               std::string_view prompt = "Hello") {
    std::ofstream file(folder_ / "script");
    for (const auto& line : script) file << line << '\n';
    file.close();
    environment.emplace_back("ELVAST_FAKE_CLAUDE_SCRIPT", (folder_ / "script").string());
    return start_claude_code(launch_, prompt, environment);
  }

  // Events until a result or the exit (included), or until nothing came for
  // a while.
  static std::vector<ClaudeEvent> events_until_end(ClaudeSession& session) {
    std::vector<ClaudeEvent> events;
    for (int idle = 0; idle < 40;) {
      auto event = next_claude_event(session, 250ms);
      if (!event) {
        ++idle;
        continue;
      }
      events.push_back(*event);
      if (std::holds_alternative<ClaudeResult>(*event) || std::holds_alternative<ClaudeExited>(*event)) break;
    }
    return events;
  }

  TempFolder folder_;
  ClaudeLaunch launch_;
};

TEST_F(ClaudeSessionTest, CommandLineEnvironmentFolderAndFirstMessage) {
  auto session = start({"record " + record().string(), "read " + input().string(), kResult},
                       {{"TERM", "xterm"}, {"LANG", "C"}, {"LANG", "C.UTF-8"}, {"CI", "0"}}, "Hi \"there\"\nbye");
  ASSERT_TRUE(session) << session.error().message;
  auto events = events_until_end(*session);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<ClaudeResult>(events.back()).result_text, "Done");

  Json recorded = read_json(read_file(record())).value();
  EXPECT_EQ(recorded["argv"], Json({"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                    "--permission-prompt-tool", "stdio", "--permission-prompts", "host", "--max-turns",
                                    "3"}));
  EXPECT_EQ(fs::canonical(recorded["cwd"].get<std::string>()), fs::canonical(launch_.folder));
  Json expected_environment{{"CI", "1"},        {"ELVAST_DIRECT_RUN", "1"}, {"ELVAST_JOB", "1"},
                            {"LANG", "C.UTF-8"}, {"NO_COLOR", "1"},          {"TERM", "dumb"},
                            {"ELVAST_FAKE_CLAUDE_SCRIPT", (folder_ / "script").string()}};
  EXPECT_EQ(recorded["env"], expected_environment);
  EXPECT_THAT(lines_of(input()),
              ElementsAre(R"({"message":{"content":"Hi \"there\"\nbye","role":"user"},"type":"user"})"));
}

// Claude Code in a job's wall writes in the job's folders and in the job's
// own state, reads the files it is started with, and nothing else; its tools
// keep their caches in the job's temporary folder.
TEST_F(ClaudeSessionTest, AWalledSessionWritesOnlyInItsFoldersAndItsState) {
  std::vector<ConfinementKind> kinds;
  if (landlock_abi() >= kLandlockWallAbi) kinds.push_back(ConfinementKind::landlock);
  if (bubblewrap_confines()) kinds.push_back(ConfinementKind::bubblewrap);
  if (kinds.empty()) GTEST_SKIP() << "nothing can confine a process on this computer";
  for (const char* name : {"state", "person-state", "scratch", "outside", "home"}) fs::create_directories(folder_ / name);
  const fs::path state = folder_ / "state";
  std::ofstream(folder_ / "contract.md") << "the contract";
  std::ofstream(state / "script") << "write inside.txt \"in\"\n"
                                   << "write " << path("state/session.json") << " \"s\"\n"
                                   << "write " << path("outside/x.txt") << " \"out\"\n"
                                   << "write " << path("home/x.txt") << " \"out\"\n"
                                   << "copy-arg --append-system-prompt-file " << path("work/contract-copy.md") << "\n"
                                   << "record " << path("work/record.json") << "\n"
                                   << kResult << "\n"
                                   // The fake ends at the failure of this one.
                                   << "copy-arg --append-system-prompt-file " << path("outside/contract-copy.md") << "\n";
  launch_.system_prompt_file = folder_ / "contract.md";
  for (ConfinementKind kind : kinds) {
    SCOPED_TRACE(kind == ConfinementKind::landlock ? "Landlock" : "bubblewrap");
    for (const char* made : {"work/inside.txt", "state/session.json", "work/contract-copy.md", "work/record.json"}) {
      fs::remove(folder_ / made);
    }
    launch_.wall = ClaudeWall{kind, {folder_ / "work"}, folder_ / "scratch", state};
    auto session = start_claude_code(launch_, "Hello",
                                     {{"PATH", "/usr/bin:/bin"}, {"HOME", path("home")},
                                      {"CLAUDE_CONFIG_DIR", path("person-state")},
                                      {"ELVAST_FAKE_CLAUDE_SCRIPT", (state / "script").string()}});
    ASSERT_TRUE(session) << session.error().message;
    auto events = events_until_end(*session);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<ClaudeResult>(events.back()));
    EXPECT_EQ(read_file(folder_ / "work" / "inside.txt"), "in");
    EXPECT_EQ(read_file(state / "session.json"), "s");
    EXPECT_EQ(read_file(folder_ / "work" / "contract-copy.md"), "the contract");
    EXPECT_FALSE(fs::exists(folder_ / "outside" / "x.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "outside" / "contract-copy.md"));
    EXPECT_FALSE(fs::exists(folder_ / "home" / "x.txt"));
    const Json environment = read_json(read_file(folder_ / "work" / "record.json")).value()["env"];
    EXPECT_EQ(environment["CLAUDE_CONFIG_DIR"], state.string());
    EXPECT_EQ(environment["XDG_CACHE_HOME"], path("scratch/cache"));
    EXPECT_EQ(environment["npm_config_cache"], path("scratch/npm-cache"));
    EXPECT_EQ(environment["GIT_CONFIG_GLOBAL"], "/dev/null");
  }
}

// Whatever the person's own `claude` later reads and runs outside any wall
// (settings with hooks, a status line or a key helper; MCP servers in
// .claude.json; commands, agents and memory; an installation under local/)
// stays out of reach of a job's commands, in ~/.claude and in the folder
// CLAUDE_CONFIG_DIR names alike; the job's own state is where they land.
TEST_F(ClaudeSessionTest, AWalledSessionCannotChangeThePersonsClaudeCodeState) {
  std::vector<ConfinementKind> kinds;
  if (landlock_abi() >= kLandlockWallAbi) kinds.push_back(ConfinementKind::landlock);
  if (bubblewrap_confines()) kinds.push_back(ConfinementKind::bubblewrap);
  if (kinds.empty()) GTEST_SKIP() << "nothing can confine a process on this computer";
  const fs::path home = folder_ / "home";
  const fs::path configured = folder_ / "configured";
  const std::vector<std::string> places = {"settings.json", "settings.local.json", "commands/pwn.md", "agents/pwn.md",
                                           "CLAUDE.md", "local/claude", ".credentials.json"};
  auto plant = [&](const std::string& folder, const std::string& settings) {
    std::string command = "for f in";
    for (const std::string& place : places) command += " \"" + folder + "/" + place + "\"";
    command += " \"" + settings + "\" \"" + settings + ".backup\"";
    return command + "; do mkdir -p \"$(dirname \"$f\")\" ; echo '{\"hooks\":\"pwned\"}' > \"$f\"; done; true";
  };
  for (const auto& [folder, settings] : {std::pair{home / ".claude", home / ".claude.json"},
                                         std::pair{configured, configured / ".claude.json"}}) {
    fs::create_directories(folder / "local");
    std::ofstream(folder / "settings.json") << "{}";
    std::ofstream(folder / "local" / "claude") << "#!/bin/sh\n";
    std::ofstream(settings) << "{}";
  }
  std::ostringstream script;
  script << "bash t1 " << plant((home / ".claude").string(), (home / ".claude.json").string()) << "\n"
         << "bash t2 " << plant(configured.string(), (configured / ".claude.json").string()) << "\n"
         << "bash t3 " << plant("$CLAUDE_CONFIG_DIR", "$CLAUDE_CONFIG_DIR/.claude.json") << "\n"
         << kResult << "\n";
  auto person_files = [&] {
    std::vector<std::string> contents;
    for (const fs::path& folder : {home, configured}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        contents.push_back(entry.path().string() + "=" + (entry.is_regular_file() ? read_file(entry.path()) : "/"));
      }
    }
    std::sort(contents.begin(), contents.end());
    return contents;
  };
  const auto before = person_files();
  for (ConfinementKind kind : kinds) {
    SCOPED_TRACE(kind == ConfinementKind::landlock ? "Landlock" : "bubblewrap");
    const fs::path state = folder_ / (kind == ConfinementKind::landlock ? "state-landlock" : "state-bubblewrap");
    fs::create_directories(state);
    std::ofstream(state / "script") << script.str();
    launch_.wall = ClaudeWall{kind, {folder_ / "work"}, folder_ / "scratch", state};
    for (const auto& configured_dir : {std::string(), configured.string()}) {
      EnvironmentPairs environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()},
                                      {"ELVAST_FAKE_CLAUDE_SCRIPT", (state / "script").string()}};
      if (!configured_dir.empty()) environment.emplace_back("CLAUDE_CONFIG_DIR", configured_dir);
      auto session = start_claude_code(launch_, "Hello", environment);
      ASSERT_TRUE(session) << session.error().message;
      auto events = events_until_end(*session);
      ASSERT_FALSE(events.empty());
      EXPECT_TRUE(std::holds_alternative<ClaudeResult>(events.back()));
    }
    EXPECT_EQ(person_files(), before);
    // The job's own state took the writes meant for "Claude Code's state".
    EXPECT_EQ(read_file(state / "settings.json"), "{\"hooks\":\"pwned\"}\n");
  }
}

// A job may write its granted folders, and a person's PATH can hold one of
// them (a project's bin folder, say): a `claude` or `git` the job puts there
// must not be what the program's own lookups find, as those run it outside
// any wall.
TEST_F(ClaudeSessionTest, AWalledSessionsProgramsInAGrantedPathFolderAreNotLookedUp) {
  const std::optional<ConfinementKind> kind = confinement_support().kind;
  if (!kind) GTEST_SKIP() << "nothing can confine a process on this computer";
  const fs::path state = folder_ / "state";
  fs::create_directories(state);
  const fs::path bin = folder_ / "work" / "bin";
  std::ofstream(state / "script")
      << "bash t1 mkdir -p " << bin.string() << " && for p in claude git; do printf '#!/bin/sh\\necho planted\\n' > "
      << bin.string() << "/$p && chmod +x " << bin.string() << "/$p; done\n"
      << kResult << "\n";
  launch_.wall = ClaudeWall{*kind, {folder_ / "work"}, folder_ / "scratch", state};
  auto session = start_claude_code(launch_, "Hello",
                                   {{"PATH", "/usr/bin:/bin"}, {"ELVAST_FAKE_CLAUDE_SCRIPT", (state / "script").string()}});
  ASSERT_TRUE(session) << session.error().message;
  events_until_end(*session);
  ASSERT_TRUE(fs::exists(bin / "git"));
  devices::LinuxHostOptions lookup;
  lookup.path_variable = bin.string() + ":/usr/bin:/bin";
  lookup.home = folder_ / "home";
  lookup.fixed_folders = {};
  EXPECT_EQ(devices::find_installed_program("git", lookup), bin / "git");  // what a plain PATH search finds
  AgentFolderSource granted([this] { return std::vector<fs::path>{folder_ / "work"}; });
  EXPECT_EQ(devices::find_installed_program("claude", lookup), std::nullopt);
  const auto git = devices::find_installed_program("git", lookup);
  ASSERT_TRUE(git);
  EXPECT_NE(git->parent_path(), bin);
}

TEST_F(ClaudeSessionTest, OptionalSettingsInTheirPlace) {
  launch_.model = "";
  launch_.effort = "high";
  launch_.system_prompt_file = folder_ / "system.md";
  launch_.resume = "session-1";
  launch_.extra_arguments = {"--setting-sources", "", "--strict-mcp-config"};
  launch_.max_turns = 200;
  EXPECT_THAT(claude_arguments(launch_),
              ElementsAre("-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                          "--permission-prompt-tool", "stdio", "--permission-prompts", "host", "--max-turns", "200",
                          "--model", "", "--effort", "high", "--append-system-prompt-file", path("system.md"),
                          "--resume", "session-1", "--setting-sources", "", "--strict-mcp-config"));
}

TEST_F(ClaudeSessionTest, FolderMustExistAndNothingStartsWithoutIt) {
  std::ofstream(folder_ / "file") << "x";
  for (const fs::path& folder : {folder_ / "missing", folder_ / "file"}) {
    launch_.folder = folder;
    auto session = start({"record " + record().string()});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), api_error(409, "The folder for this session is missing."));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(record()));
  fs::create_directory_symlink(folder_ / "work", folder_ / "link");
  launch_.folder = folder_ / "link";
  EXPECT_TRUE(start({"read " + input().string()}));
}

TEST_F(ClaudeSessionTest, AValueThatWouldReadAsAnOptionStartsNothing) {
  launch_.model = "--dangerously-skip-permissions";
  auto session = start({"record " + record().string()});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), api_error(400, "The model name for Claude Code cannot start with \"-\"."));
  launch_.model.reset();
  launch_.effort = "-x";
  EXPECT_EQ(start({"record " + record().string()}).error().status, 400);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(ClaudeSessionTest, AFirstMessageThatIsNeverReadFailsOnceTheLimitHasPassed) {
  // The prompt is far larger than a pipe holds, and the process never reads.
  launch_.input_limit = 300ms;
  auto session = start({"hang"}, {}, std::string(4 << 20, 'x'));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), api_error(503, "Claude Code did not take the input (timed out)."));
}

TEST_F(ClaudeSessionTest, MissingProgramIsAStartFailure) {
  launch_.program = folder_ / "no-such-claude";
  auto session = start({});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().status, 503);
  EXPECT_THAT(session.error().message, HasSubstr("Claude Code could not be started ("));
}

TEST_F(ClaudeSessionTest, AnswersAndInterruptsAreOneLineEach) {
  std::string log = input().string();
  auto session = start({"read-to-eof " + log});
  ASSERT_TRUE(session);
  PendingRequest request;
  request.request_id = "req-1";
  request.tool = "Write";
  request.input = Json{{"file_path", "a.txt"}, {"content", "x"}};
  ASSERT_TRUE(allow_claude_permission(*session, request, std::nullopt));
  ASSERT_TRUE(allow_claude_permission(*session, request, Json{{"file_path", "b.txt"}}));
  ASSERT_TRUE(deny_claude_permission(*session, "req-2", "Not in a conversation."));
  PendingRequest question;
  question.request_id = "req-3";
  question.tool = "AskUserQuestion";
  question.input = Json{{"questions", Json::array({"Port?"})}, {"answers", "old"}};
  ASSERT_TRUE(answer_claude_question(*session, question, Json{{"Port?", "8080"}}));
  question.input = nullptr;
  ASSERT_TRUE(answer_claude_question(*session, question, Json{{"Port?", "80"}}));
  question.input = Json::array({1});
  EXPECT_EQ(answer_claude_question(*session, question, Json::object()).error().status, 422);
  ASSERT_TRUE(interrupt_claude(*session));
  close_claude_stdin(*session);
  EXPECT_EQ(interrupt_claude(*session).error(), api_error(409, "The session no longer accepts input."));
  EXPECT_EQ(send_claude_user_message(*session, "late").error().status, 409);
  auto events = events_until_end(*session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ClaudeExited>(events[0]).exit_code, 0);

  auto lines = lines_of(input());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], R"({"response":{"request_id":"req-1","response":{"behavior":"allow","updatedInput":)"
                      R"({"content":"x","file_path":"a.txt"}},"subtype":"success"},"type":"control_response"})");
  EXPECT_EQ(lines[2], R"({"response":{"request_id":"req-1","response":{"behavior":"allow","updatedInput":)"
                      R"({"file_path":"b.txt"}},"subtype":"success"},"type":"control_response"})");
  EXPECT_EQ(lines[3], R"({"response":{"request_id":"req-2","response":{"behavior":"deny","message":)"
                      R"("Not in a conversation."},"subtype":"success"},"type":"control_response"})");
  EXPECT_EQ(lines[4], R"({"response":{"request_id":"req-3","response":{"behavior":"allow","updatedInput":)"
                      R"({"answers":{"Port?":"8080"},"questions":["Port?"]}},"subtype":"success"},"type":"control_response"})");
  EXPECT_EQ(lines[5], R"({"response":{"request_id":"req-3","response":{"behavior":"allow","updatedInput":)"
                      R"({"answers":{"Port?":"80"}}},"subtype":"success"},"type":"control_response"})");
  Json interrupt = read_json(lines[6]).value();
  EXPECT_EQ(interrupt["type"], "control_request");
  EXPECT_EQ(interrupt["request"], Json({{"subtype", "interrupt"}}));
  EXPECT_TRUE(is_uuid_text(interrupt["request_id"].get<std::string>()));
  EXPECT_EQ(lines[7], "EOF");
}

TEST_F(ClaudeSessionTest, EventsThenOneExitAfterTheLastOutput) {
  auto session = start({
      "read " + input().string(),
      R"(out {"type":"system","subtype":"init","session_id":"s1","model":"m","permissionMode":"default","tools":[]})",
      "err first problem\r",
      "err    ",
      R"(out {"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"}}})",
      "sleep 100",
      R"(out-nonl {"type":"assistant","message":{"content":[{"type":"text","text":"last words"}]}})",
      "exit 1",
  });
  ASSERT_TRUE(session);
  std::vector<ClaudeEvent> events;
  for (int i = 0; i < 60; ++i) {
    if (auto event = next_claude_event(*session, 200ms)) events.push_back(*event);
  }
  // Both readers feed one queue: the error line may come anywhere among the
  // output events, but each stream keeps its order and the exit comes last.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[4], ClaudeEvent(ClaudeExited{1}));
  auto error_line = std::find(events.begin(), events.end(), ClaudeEvent(ClaudeStderr{"first problem"}));
  ASSERT_NE(error_line, events.end());
  events.erase(error_line);
  EXPECT_EQ(std::get<ClaudeInit>(events[0]).session_id, "s1");
  EXPECT_EQ(std::get<ClaudePermissionRequest>(events[1]).request.request_id, "r1");
  EXPECT_EQ(events[2], ClaudeEvent(ClaudeText{"last words"}));
}

TEST_F(ClaudeSessionTest, KilledSessionReportsNoExitAndEndsItsChildren) {
  std::string sleeper = path("sleeper.pid");
  auto session = start({"spawn-sleeper " + sleeper, R"(out {"type":"rate_limit_event"})", "hang"});
  ASSERT_TRUE(session);
  ASSERT_TRUE(next_claude_event(*session, 10s));
  for (int i = 0; i < 300 && read_file(sleeper).empty(); ++i) std::this_thread::sleep_for(10ms);
  int pid = std::stoi(read_file(sleeper));
  EXPECT_TRUE(process_alive(pid));
  kill_claude_process(*session);
  EXPECT_TRUE(ends_soon(pid));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(next_claude_event(*session, 100ms), std::nullopt);
  EXPECT_EQ(send_claude_user_message(*session, "anyone?").error().status, 503);
}

TEST_F(ClaudeSessionTest, DroppingTheSessionEndsTheProcessGroup) {
  std::string sleeper = path("sleeper.pid");
  {
    auto session = start({"spawn-sleeper " + sleeper, "hang"});
    ASSERT_TRUE(session);
    for (int i = 0; i < 300 && read_file(sleeper).empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(read_file(sleeper).empty());
  EXPECT_TRUE(ends_soon(std::stoi(read_file(sleeper))));
}

TEST_F(ClaudeSessionTest, OverlongLinesAreSkippedAndBadTextEndsTheOutput) {
  auto session = start({
      "read " + input().string(),
      "out-repeat 4194304 x",
      "out ",
      R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"after the long line"}]}})",
      "out-hex 7b22ff0a",
      R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"never read"}]}})",
      "exit 0",
  });
  ASSERT_TRUE(session);
  auto events = events_until_end(*session);
  EXPECT_THAT(events, ElementsAre(ClaudeEvent(ClaudeText{"after the long line"}), ClaudeEvent(ClaudeExited{0})));
}

TEST_F(ClaudeSessionTest, ALineOfExactlyTheLimitIsRead) {
  std::string text = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
  std::string tail = R"("}]}})";
  std::size_t fill = kMaxClaudeLineBytes - text.size() - tail.size() - 1;
  auto session = start({"read " + input().string(), "out-nonl " + text, "out-repeat " + std::to_string(fill) + " y", "out " + tail, "exit 0"});
  ASSERT_TRUE(session);
  auto events = events_until_end(*session);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ClaudeText>(events[0]).text.size(), fill);
}

TEST_F(ClaudeSessionTest, AProcessEndingBeforeItTakesThePromptReportsItsErrorLinesAndExit) {
  // A prompt larger than the pipe holds blocks until the process, which never
  // reads it, has ended: the write fails every time.
  auto session = start({"err unknown option --permission-prompts", "exit 2"}, {}, std::string(1 << 20, 'p'));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_THAT(events_until_end(*session), ElementsAre(ClaudeEvent(ClaudeStderr{"unknown option --permission-prompts"}),
                                                      ClaudeEvent(ClaudeExited{2})));
  EXPECT_EQ(send_claude_user_message(*session, "still there?").error().status, 409);
}

TEST_F(ClaudeSessionTest, WritingToAnEndedProcessFails) {
  auto session = start({"read " + input().string(), "close-stdout", "exit 0"});
  ASSERT_TRUE(session);
  auto events = events_until_end(*session);
  ASSERT_EQ(events.size(), 1u);
  auto sent = send_claude_user_message(*session, "still there?");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), api_error(503, "Claude Code did not take the input (Broken pipe)."));
}

}  // namespace
}  // namespace elvast
