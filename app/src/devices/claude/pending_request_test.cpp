/*
 * Checks the two texts made from a tool request: its one-line summary and its event-log JSON. The
 * summary is tested alone through a table of tools and inputs, then again as the "summary" member
 * of the JSON. The JSON is tested for a request with few fields filled and for a complete
 * question.
 */
#include "devices/claude/pending_request.h"

#include <gtest/gtest.h>

#include "core/json_writer.h"

namespace elvast {
namespace {

TEST(ToolRequestSummary, ByTool) {
  struct Case {
    std::string_view tool;
    Json input;
    std::string summary;
  };
  // The summary keeps a command's first line, at most 200 characters rather than bytes: 199 "a"
  // and one two-byte "é" make 201 bytes and stay whole. A member that is missing or not text
  // leaves its part empty.
  const std::vector<Case> cases = {
      {"Bash", {{"command", "npm test\r\nnpm run lint"}}, "Bash: npm test"},
      {"Bash", {{"command", std::string(300, 'x')}}, "Bash: " + std::string(200, 'x')},
      {"PowerShell", {{"command", std::string(199, 'a') + "éé"}}, "PowerShell: " + std::string(199, 'a') + "é"},
      {"Bash", {{"command", 5}}, "Bash: "},
      {"Read", {{"path", "/p/a"}}, "Read "},
      {"Write", {{"file_path", "/p/a"}, {"notebook_path", "/p/b"}}, "Write /p/a"},
      {"NotebookEdit", {{"notebook_path", "/p/n.ipynb"}}, "NotebookEdit /p/n.ipynb"},
      {"Grep", {{"pattern", "TODO"}}, "Grep TODO"},
      {"Agent", {{"description", "look around"}}, "Agent: look around"},
      {"Task", nullptr, "Task: "},
      {"WebFetch", {{"url", "https://x.test/"}}, "WebFetch https://x.test/"},
      {"WebSearch", {{"query", "release notes"}}, "WebSearch release notes"},
      {"AskUserQuestion", {{"questions", Json::array()}}, "Question for you"},
      {"LS", {{"path", "/p"}}, "LS"},
      {"mcp__x__y", Json::array({1}), "mcp__x__y"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_tool_request(c.tool, c.input), c.summary) << c.tool;
}

TEST(PendingRequestJson, PermissionNotYetCompleted) {
  PendingRequest request;
  request.request_id = "r1";
  request.tool = "Bash";
  request.input = Json{{"command", "ls"}};
  Json json = pending_request_json(request);
  // Unset optionals appear as null and unfilled strings as "", so every key is present.
  EXPECT_EQ(write_json(json).value(),
            R"({"allowForJob":null,"askedAt":"","blockedPath":null,"description":null,"input":{"command":"ls"},)"
            R"("kind":"permission","questions":null,"reason":"","requestId":"r1","summary":"Bash: ls",)"
            R"("tool":"Bash","toolUseId":null})");
}

TEST(PendingRequestJson, CompletedQuestion) {
  Json questions = Json::array({{{"question", "Which port?"}}});
  // The values go by position, so reordering fields in the struct would shift them.
  PendingRequest request{"r2",  "AskUserQuestion", "The agent has a question for you.", "2025-01-01T00:00:00.000Z",
                         "tu",  "d", "/b", GrantScope{"exact", ""}, Json{{"questions", questions}}};
  Json json = pending_request_json(request);
  EXPECT_EQ(json["kind"], "question");
  EXPECT_EQ(json["questions"], questions);
  EXPECT_EQ(json["summary"], "Question for you");
  EXPECT_EQ(json["allowForJob"], Json({{"kind", "exact"}, {"label", ""}}));
  EXPECT_EQ(json["toolUseId"], "tu");
  EXPECT_EQ(json["description"], "d");
  EXPECT_EQ(json["blockedPath"], "/b");
  EXPECT_EQ(json["askedAt"], "2025-01-01T00:00:00.000Z");

  // The tool alone does not yield questions; an input that is no object gives null.
  request.input = "not an object";
  EXPECT_EQ(pending_request_json(request)["questions"], nullptr);
}

}  // namespace
}  // namespace elvast
