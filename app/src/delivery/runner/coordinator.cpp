/*
 * Puts a builder's question to the person's main agent and turns the reply into answers, or into
 * nothing when the person has to decide. make_coordinator wraps consult, which takes the agent's
 * instructions and model, writes them with the job's request into a prompt file, starts a one-turn
 * Claude Code run and reads its reply. coordinator_answers then accepts that reply only if it
 * covers every question. Each step that fails returns none, so no error reaches the caller.
 */
#include "delivery/runner/coordinator.h"

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "chat/provider/claude_options.h"
#include "chat/store/service/chat_agents.h"
#include "core/atomic_file.h"
#include "core/text.h"
#include "core/try.h"
#include "devices/claude/claude_environment.h"
#include "devices/claude/claude_session.h"

namespace elvast::delivery {
namespace {

// The reply format asked for here is the one coordinator_answers parses, with kAskPerson as the
// word for deferring; a change to either wording has to be made on both sides.
constexpr std::string_view kCoordinatorContract =
    "You are coordinating a build on the person's behalf. The builder (Claude Code, working in the project folder) "
    "has a question. You may answer it only when the answer follows from the person's request and the conversation "
    "below, or is an ordinary engineering choice the person would not care to be asked about (a layout detail, a "
    "name, an obvious default). You decide nothing about permissions, money, deleting things, or anything outside "
    "the project folder; you grant nothing. If the question needs the person, reply with exactly: ASK_PERSON. "
    "Otherwise reply with a JSON object only, keyed by the exact question text, each value the chosen option label "
    "or a short answer, nothing else.";
constexpr std::string_view kAskPerson = "ASK_PERSON";
constexpr std::size_t kRequestLetters = 24;

// Returns a reference into the input, or to a shared empty array when the input has no question
// list, so callers can loop without checking. The input must outlive the loop.
const Json& questions_of(const Json& input) {
  static const Json none = Json::array();
  if (input.is_object() && input.contains("questions") && input["questions"].is_array()) return input["questions"];
  return none;
}

std::string question_text(const Json& question) {
  return question.is_object() && question.contains("question") && question["question"].is_string()
             ? question["question"].get<std::string>()
             : std::string();
}

// The prompt file's name keeps to letters and digits of the request id.
std::string prompt_file_name(std::string_view job_id, std::string_view request_id) {
  // Dropping everything else keeps separators out of the path: job "job_1" with request "req-7/x"
  // gives "job_1-req7x.md".
  std::string letters;
  for (char c : request_id) {
    if (letters.size() == kRequestLetters) break;
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 127 can be.
    if (std::isalnum(static_cast<unsigned char>(c))) letters += c;
  }
  return fmt::format("{}-{}.md", job_id, letters);
}

// The reply of the run: its result, or the text it wrote when the result is
// blank; none when it errs, ends without a result or passes the limit.
std::optional<std::string> read_reply(ClaudeSession& session) {
  const auto deadline = std::chrono::steady_clock::now() + kCoordinatorLimit;
  std::string written;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_claude_process(session);
      return std::nullopt;
    }
    // Waiting in short slices brings the loop back to the deadline check even when the session
    // stays silent, so the limit is overrun by about a quarter of a second at most.
    auto event = next_claude_event(session, std::chrono::milliseconds(250));
    if (!event) continue;
    if (const auto* text = std::get_if<ClaudeText>(&*event)) {
      written += text->text;
    } else if (const auto* request = std::get_if<ClaudePermissionRequest>(&*event)) {
      // Answering with a refusal lets the run go on to a result instead of leaving its request
      // open; the loop simply continues.
      ignore_failure(
          deny_claude_permission(session, request->request.request_id, "A coordinator answers from the request alone."),
          "a session that cannot hear the answer has ended, which its next event shows");
    } else if (const auto* result = std::get_if<ClaudeResult>(&*event)) {
      if (result->is_error) return std::nullopt;
      // The text is returned untrimmed, as coordinator_answers trims it anyway.
      return trim_unicode(result->result_text).empty() ? written : result->result_text;
    } else if (std::holds_alternative<ClaudeExited>(*event)) {
      return std::nullopt;
    }
  }
}

// Nothing is kept between calls. The cheap preconditions come first, so without a main agent, its
// context or a Claude program no file is written and no process is started.
std::optional<CoordinatorAnswer> consult(chat::ChatAgents* agents, const std::filesystem::path& delivery_folder,
                                         const ProgramFinder& find_program, const Job& job,
                                         const PendingRequest& request) {
  if (!agents) return std::nullopt;
  auto main = agents->main_agent();
  // Two cases in one test: the lookup failed, or it worked and there is no main agent.
  if (!main || !*main) return std::nullopt;
  auto snapshot = agents->prepare_context((*main)->id, "judgment");
  if (!snapshot) return std::nullopt;
  const auto program = job_claude_program(find_program, job);
  if (!program) return std::nullopt;
  // Also the working folder of the run, which keeps it out of the project folder the builder is
  // working in.
  const std::filesystem::path folder = delivery_folder / "coordinator";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::nullopt;
  const std::filesystem::path prompt_file = folder / prompt_file_name(job.id, request.request_id);
  const std::string system_prompt =
      fmt::format("{}\n\n## Your standing instructions\n{}\n\n## The request the builder is working on\n{}", kCoordinatorContract,
                  snapshot->instructions, first_chars(job.prompt, kCoordinatorRequestChars));
  if (!write_file_atomically(prompt_file, system_prompt)) return std::nullopt;
  ClaudeLaunch launch;
  launch.program = *program;
  launch.folder = folder;
  launch.extra_arguments = chat::claude_toolless_options();
  launch.system_prompt_file = prompt_file;
  launch.model = snapshot->model;
  launch.effort = snapshot->effort;
  // One turn is enough, since the run has no tools and only has to write its reply.
  launch.max_turns = 1;
  const std::string message = fmt::format(
      "The builder asks:\n{}\n\nAnswer as the contract says: ASK_PERSON, or a JSON object keyed by the exact question "
      "text.",
      coordinator_question_lines(request.input));
  std::optional<std::string> reply;
  if (auto session = start_claude_code(launch, message, claude_child_environment())) {
    reply = read_reply(*session);
    close_claude_stdin(*session);
  }
  // Reached whether the run answered, failed or never started, so the prompt file does not outlast
  // the consultation. A failed removal does not affect the answer.
  std::filesystem::remove(prompt_file, error);
  if (!reply) return std::nullopt;
  auto answers = coordinator_answers(*reply, request.input);
  if (!answers) return std::nullopt;
  return CoordinatorAnswer{std::move(*answers), (*main)->name};
}

}  // namespace

std::string coordinator_question_lines(const Json& input) {
  std::string lines;
  for (const Json& question : questions_of(input)) {
    if (!lines.empty()) lines += '\n';
    lines += "- " + question_text(question);
    // A question without an option list gets no parentheses, while an empty list, or one whose
    // options have no text label, still shows "(options: )".
    if (!question.is_object() || !question.contains("options") || !question["options"].is_array()) continue;
    std::string labels;
    for (const Json& option : question["options"]) {
      if (!option.is_object() || !option.contains("label") || !option["label"].is_string()) continue;
      if (!labels.empty()) labels += ", ";
      labels += option["label"].get<std::string>();
    }
    lines += fmt::format(" (options: {})", labels);
  }
  return lines;
}

std::optional<Json> coordinator_answers(std::string_view reply, const Json& input) {
  const std::string trimmed = trim_unicode(reply);
  // The word counts anywhere, even as the value of a single question, so a partly deferred reply
  // goes to the person as a whole.
  if (trimmed.find(kAskPerson) != std::string::npos) return std::nullopt;
  // Takes the span from the first opening to the last closing brace, so words around the object do
  // no harm. In 'Sure. {"a": "b"} Done.' open is 6 and close is 15, which cuts out the 10
  // characters of the object.
  const auto open = trimmed.find('{');
  const auto close = trimmed.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // below rejects.
  const Json parsed = Json::parse(trimmed.substr(open, close - open + 1), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  Json answers = Json::object();
  // Walks the questions asked, not the keys replied, so extra keys are dropped and one missing or
  // non-text answer rejects the whole reply.
  for (const Json& question : questions_of(input)) {
    const std::string text = question_text(question);
    if (!parsed.contains(text) || !parsed[text].is_string()) return std::nullopt;
    const std::string answer = trim_unicode(parsed[text].get<std::string>());
    // The size is measured after trimming and in bytes, so surrounding blanks do not count but a
    // multi-byte letter counts more than once.
    if (answer.empty() || answer.size() > kCoordinatorAnswerBytes) return std::nullopt;
    answers[text] = answer;
  }
  if (answers.empty()) return std::nullopt;
  return answers;
}

Coordinator make_coordinator(std::shared_ptr<chat::ChatAgents> agents, std::filesystem::path delivery_folder,
                             ProgramFinder find_program) {
  // The returned function owns its captures and so may outlive this call; agents may be null, in
  // which case each question goes to the person.
  return [agents = std::move(agents), folder = std::move(delivery_folder), find = std::move(find_program)](
             const Job& job, const PendingRequest& request) {
    return consult(agents.get(), folder, find, job, request);
  };
}

}  // namespace elvast::delivery
