/*
 * Checks the coordinator at two levels. The reply tests feed text straight into the parser and the
 * question formatter. The run tests go through make_coordinator with a scripted program in place
 * of Claude Code, so that launching, reading the reply and clearing up are exercised with a real
 * child process. play writes the script, consult asks the two questions shared by all these tests,
 * and the files the script leaves behind show how the run was started.
 */
#include "delivery/runner/coordinator.h"

#include <csignal>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "chat/store/service/chat_service_fakes.h"
#include "core/temp_folder.h"
#include "core/test_programs.h"

namespace elvast::delivery {
namespace {

namespace fs = std::filesystem;

// The first question has options and the second has none, so both forms of the listing are
// covered.
const Json kTwoQuestions{{"questions",
                          {{{"question", "Which colour?"}, {"options", {{{"label", "Blue"}}, {{"label", "Green"}}}}},
                           {{"question", "Name?"}}}}};

TEST(CoordinatorReply, OnlyACompleteAnswerToEveryQuestionIsUsed) {
  // Exactly the largest answer size allowed. In the cases below one more letter is refused, while
  // the same text between blanks passes because it is trimmed before it is measured.
  const std::string long_answer(2000, 'x');
  const struct {
    std::string reply;
    std::optional<Json> answers;
  } cases[] = {
      {R"(Sure. {"Which colour?": " Blue ", "Name?": "Timer", "extra": "x"} Done.)",
       Json{{"Which colour?", "Blue"}, {"Name?", "Timer"}}},
      {"ASK_PERSON", std::nullopt},
      {R"({"Which colour?": "ASK_PERSON", "Name?": "Timer"})", std::nullopt},
      {R"(} nothing {)", std::nullopt},
      {"no braces at all", std::nullopt},
      {R"({"Which colour?": "Blue"})", std::nullopt},
      {R"({"Which colour?": "Blue", "Name?": "   "})", std::nullopt},
      {R"({"Which colour?": "Blue", "Name?": 3})", std::nullopt},
      {R"({"Which colour?": "Blue", "Name?": ")" + long_answer + "x\"}", std::nullopt},
      {R"({"Which colour?": "Blue", "Name?": " )" + long_answer + " \"}", Json{{"Which colour?", "Blue"}, {"Name?", long_answer}}},
      {R"(["Blue", "Timer"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(coordinator_answers(c.reply, kTwoQuestions), c.answers) << c.reply;
  // Without questions there is nothing to answer.
  EXPECT_EQ(coordinator_answers(R"({"a": "b"})", Json::object()), std::nullopt);
}

TEST(CoordinatorReply, QuestionsAreListedWithTheirOptionLabels) {
  EXPECT_EQ(coordinator_question_lines(kTwoQuestions), "- Which colour? (options: Blue, Green)\n- Name?");
  // An option without a label is skipped, yet the parentheses stay because the option list exists.
  EXPECT_EQ(coordinator_question_lines(Json{{"questions", {{{"question", "Size?"}, {"options", {{{"x", 1}}}}}}}}),
            "- Size? (options: )");
  EXPECT_EQ(coordinator_question_lines(Json{{"questions", "not a list"}}), "");
}

// The Assistant consulted through Claude Code, played by the fake.
class CoordinatorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run that ends before taking its input is a write error, as in the
    // program, which ignores the signal a closed pipe raises.
    std::signal(SIGPIPE, SIG_IGN);
    agents_->add("a1", "Ada");
    agents_->main = "a1";
    chat::PreparedContext prepared;
    prepared.instructions = "Prefer calm colours.";
    agents_->contexts["a1"] = prepared;
    job_.id = "job_1";
    job_.prompt = "A timer page.";
    // The dash and slash are deliberate: used unchanged in the prompt file's name, the slash would
    // point into a folder that does not exist.
    request_.request_id = "req-7/x";
    request_.tool = "AskUserQuestion";
    request_.input = kTwoQuestions;
  }

  // Installs a shell wrapper named claude that sets the script's path in its own environment and
  // then becomes the fake program. A test may call this again to replace the script for its next
  // run.
  void play(const std::vector<std::string>& lines) {
    fs::create_directories(temp_ / "bin");
    std::ofstream script(temp_ / "script");
    for (const auto& line : lines) script << line << "\n";
    // This stream is a temporary, closed at the end of the statement, so the wrapper is complete
    // before it is made executable and run.
    std::ofstream(temp_ / "bin" / "claude") << "#!/bin/sh\nELVAST_FAKE_CLAUDE_SCRIPT='" << (temp_ / "script").string()
                                            << "' exec '" << elvast::testing::built_program("fake_claude").string()
                                            << "' \"$@\"\n";
    ::chmod((temp_ / "bin" / "claude").c_str(), 0755);
  }

  std::optional<CoordinatorAnswer> consult() {
    // The delivery folder is not created beforehand; the consultation has to make it and its
    // coordinator subfolder itself.
    const Coordinator coordinator = make_coordinator(agents_, temp_ / "delivery", [this](std::string_view) {
      return std::optional<fs::path>(temp_ / "bin" / "claude");
    });
    return coordinator(job_, request_);
  }

  // One script line that makes the fake print a successful result event carrying this text.
  static std::string result(std::string_view text) {
    return "out " + Json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text}}.dump();
  }

  TempFolder temp_;
  std::shared_ptr<chat::FakeAgents> agents_ = std::make_shared<chat::FakeAgents>();
  Job job_;
  PendingRequest request_;
};

TEST_F(CoordinatorRunTest, TheAssistantAnswersInAToolLessRunAndItsPromptFileIsRemoved) {
  // The script notes how it was started and keeps the message it received, before giving an answer
  // to both questions.
  play({"record " + (temp_ / "run.json").string(), "read " + (temp_ / "message").string(),
        result(R"({"Which colour?": "Blue", "Name?": "Calm timer"})")});
  const auto answer = consult();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->agent, "Ada");
  EXPECT_EQ(answer->answers, (Json{{"Which colour?", "Blue"}, {"Name?", "Calm timer"}}));
  std::ifstream recorded(temp_ / "run.json");
  const Json run = Json::parse(recorded);
  const std::vector<std::string> argv = run["argv"];
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--no-session-persistence"), argv.end());
  // The run must start in the coordinator's own folder, not in that of the test or a project.
  EXPECT_EQ(run["cwd"], (temp_ / "delivery" / "coordinator").string());
  std::ifstream message_file(temp_ / "message");
  const std::string message(std::istreambuf_iterator<char>(message_file), {});
  EXPECT_NE(message.find("- Which colour? (options: Blue, Green)"), std::string::npos) << message;
  // The system prompt lived only for the run.
  EXPECT_TRUE(fs::is_empty(temp_ / "delivery" / "coordinator"));
}

TEST_F(CoordinatorRunTest, ADeferralAFailedRunOrNoMainAgentLeaveTheQuestionToThePerson) {
  play({result("ASK_PERSON")});
  EXPECT_FALSE(consult());
  // The result is marked as an error, so it is dropped whatever its text says.
  play({R"(out {"type":"result","subtype":"error_during_execution","is_error":true,"result":"{}"})"});
  EXPECT_FALSE(consult());
  // The program ends without any result event, which must count as no answer instead of waiting
  // for the time limit.
  play({"exit 1"});
  EXPECT_FALSE(consult());
  // No main agent: Claude Code is never started.
  agents_->main.reset();
  // The scripted answer would be acceptable, so only the missing agent can explain the refusal,
  // and the absent record file shows that nothing ran.
  play({"record " + (temp_ / "never.json").string(), result(R"({"Which colour?": "Blue", "Name?": "x"})")});
  EXPECT_FALSE(consult());
  EXPECT_FALSE(fs::exists(temp_ / "never.json"));
}

}  // namespace
}  // namespace elvast::delivery
