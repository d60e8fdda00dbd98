/*
 * Turns a tool request that awaits an answer into the JSON object describing it, and into a
 * one-line summary for that object. The tool's name decides both the object's kind and which
 * member of the input the summary quotes. The input is passed on whole beside the summary, so what
 * the summary cuts or leaves out can still be read there.
 */
#include "devices/claude/pending_request.h"

#include "core/json_member.h"
#include "core/text.h"

namespace elvast {
namespace {

constexpr std::size_t kCommandSummaryChars = 200;

// A null from the lookup becomes empty text, so a summary then ends after its prefix, as in
// "WebFetch ".
std::string read_text(const Json& input, std::string_view key) {
  const std::string* text = json_text_member(input, key);
  return text ? *text : std::string();
}

// The text before its first line feed, without a carriage return just before it.
std::string_view first_line(std::string_view text) {
  // "ls\r\npwd" gives "ls"; a text with no line feed comes back whole, even with a carriage return
  // at its end. The result is a view into the caller's text and must not outlive it.
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_one_of(std::string_view tool, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), tool) != names.end();
}

}  // namespace

Json pending_request_json(const PendingRequest& request) {
  bool question = request.tool == kAskUserQuestionTool;
  // Stays null for a permission request, and for a question whose input is no object or lacks the
  // member.
  Json questions = nullptr;
  if (question && request.input.is_object()) {
    auto found = request.input.find("questions");
    if (found != request.input.end()) questions = *found;
  }
  Json allow_for_job = nullptr;
  if (request.allow_for_job) {
    allow_for_job = Json{{"kind", request.allow_for_job->kind}, {"label", request.allow_for_job->label}};
  }
  return Json{
      {"allowForJob", std::move(allow_for_job)},
      {"askedAt", request.asked_at},
      {"blockedPath", json_or_null(request.blocked_path)},
      {"description", json_or_null(request.description)},
      {"input", request.input},
      {"kind", question ? "question" : "permission"},
      {"questions", std::move(questions)},
      {"reason", request.reason},
      {"requestId", request.request_id},
      {"summary", summarize_tool_request(request.tool, request.input)},
      {"tool", request.tool},
      {"toolUseId", json_or_null(request.tool_use_id)},
  };
}

std::string summarize_tool_request(std::string_view tool, const Json& input) {
  std::string name(tool);
  if (is_one_of(tool, {"Bash", "PowerShell"})) {
    // The view points into the temporary text, which lives until this statement ends; keeping the
    // view in a variable would leave it dangling.
    return name + ": " + first_chars(first_line(read_text(input, "command")), kCommandSummaryChars);
  }
  if (is_one_of(tool, {"Read", "Write", "Edit", "MultiEdit", "NotebookEdit"})) {
    const std::string* path = json_text_member(input, "file_path");
    // A file_path that is found wins, even when empty; notebook_path is read only without one.
    return name + " " + (path ? *path : read_text(input, "notebook_path"));
  }
  if (is_one_of(tool, {"Glob", "Grep"})) return name + " " + read_text(input, "pattern");
  if (is_one_of(tool, {"Task", "Agent"})) return name + ": " + read_text(input, "description");
  if (tool == "WebFetch") return "WebFetch " + read_text(input, "url");
  if (tool == "WebSearch") return "WebSearch " + read_text(input, "query");
  if (tool == kAskUserQuestionTool) return "Question for you";
  // A tool not named above is summarized by its name alone.
  return name;
}

}  // namespace elvast
