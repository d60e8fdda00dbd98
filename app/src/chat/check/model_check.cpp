/*
 * Validates a request that names a provider and a model, then sends that model one short question
 * and reports how it went. check_model reads the body first and branches: the ChatGPT path turns
 * the service's reply straight into an answer, while the Claude Code path starts a child process
 * and pumps its events until a result, an exit or the time limit. On that second path a single
 * JSON record is filled by the event loop, saved by remember_check and then returned.
 */
#include "chat/check/model_check.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "chat/models/model_catalog.h"
#include "chat/provider/claude_options.h"
#include "chat/provider/provider_failure.h"
#include "chat/store/requests/conversation_settings.h"
#include "core/atomic_file.h"
#include "core/json_member.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "devices/claude/claude_environment.h"
#include "devices/claude/claude_session.h"

namespace elvast::chat {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kQuestion = "Reply with the single word OK.";
constexpr auto kCheckLimit = std::chrono::seconds(120);
// The longest wait asked for at one go, so run_claude_check gets back to its time test several
// times a second even when the child is silent.
constexpr auto kEventWait = 250ms;

struct CheckRequest {
  std::string model;
  bool chatgpt = false;
};

// Unknown keys are refused before any value is looked at, so a body with "model" and "effort"
// fails although its model is fine. The provider is judged before the model.
std::expected<CheckRequest, ApiError> read_request(const Json& body) {
  const ApiError unnamed = api_error(400, "Name the provider and model to check.");
  if (!body.is_object()) return std::unexpected(unnamed);
  for (const auto& [key, value] : body.items()) {
    if (key != "provider" && key != "model") return std::unexpected(unnamed);
  }
  const Json& provider = json_member(body, "provider");
  // A missing or null provider is let through and ends up as Claude Code, because only the exact
  // text "chatgpt" sets the flag below.
  if (!provider.is_null() && provider != "claude-code" && provider != "chatgpt") {
    return std::unexpected(api_error(400, "Choose Claude Code or ChatGPT for this model check."));
  }
  const Json& model = json_member(body, "model");
  std::string trimmed = model.is_string() ? trim_unicode(model.get_ref<const std::string&>()) : std::string();
  if (!is_model_identifier(trimmed)) return std::unexpected(api_error(400, "Name the model to check."));
  return CheckRequest{std::move(trimmed), provider == "chatgpt"};
}

// A provider error leaves through TRY as this function's own error, so an answer returned from
// here has `ok` true. Nothing is written to disk.
std::expected<Json, ApiError> check_on_chatgpt(ChatService& service, const std::string& model) {
  if (!service.chatgpt) return std::unexpected(api_error(503, "The ChatGPT connection is not available in this process."));
  const Json reply = TRY(service.chatgpt->complete_text(model, "Answer briefly.", std::string(kQuestion)));
  const Json& usage = json_member(reply, "usage");
  return Json{{"model", model},
              {"provider", "chatgpt"},
              {"verified", {{"at", now_timestamp()}, {"ok", true}, {"reported", json_member(usage, "model")},
                            {"usage", usage}}}};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

void record_failure(Json& record, const ProviderFailure& failure) {
  record["error"] = failure.message;
  record["code"] = failure.code;
}

// Runs the question to its end, filling `ok`, `reported`, `error` and `code`.
void run_claude_check(ClaudeSession& session, Json& record, Clock& clock, Clock::Instant started) {
  std::vector<std::string> errors;
  while (true) {
    if (clock.now() - started > kCheckLimit) {
      kill_claude_process(session);
      record["error"] = "The provider did not answer within two minutes.";
      return;
    }
    auto event = next_claude_event(session, kEventWait);
    if (!event) continue;
    if (auto* init = std::get_if<ClaudeInit>(&*event)) {
      record["reported"] = init->model;
    } else if (auto* request = std::get_if<ClaudePermissionRequest>(&*event)) {
      // The request is refused rather than left open, since nobody is there to grant it. The loop
      // then goes on until a result, an exit or the limit.
      [[maybe_unused]] auto denied =
          deny_claude_permission(session, request->request.request_id, "This is a check, not a session.");
    } else if (auto* line = std::get_if<ClaudeStderr>(&*event)) {
      // Kept because a failing result may carry no text, and an exit carries only a code; these
      // lines then supply the explanation.
      errors.push_back(line->line);
    } else if (auto* result = std::get_if<ClaudeResult>(&*event)) {
      if (!result->is_error) {
        record["ok"] = true;
        return;
      }
      const std::string text = trim_unicode(result->result_text).empty() ? joined(errors) : result->result_text;
      record_failure(record, classify_claude_failure(result->subtype, text));
      return;
    } else if (auto* exited = std::get_if<ClaudeExited>(&*event)) {
      const std::string code = exited->exit_code ? std::to_string(*exited->exit_code) : "unknown";
      record_failure(record,
                     classify_claude_failure("exit", fmt::format("Claude Code ended (exit code {}). {}", code, joined(errors))));
      return;
    }
  }
}

// Reads the file, changes one entry and writes it all back, so the caller must hold
// model_check_lock or a concurrent check's mark could be lost. Marks of other models stay; an
// older mark of the same model is replaced.
std::expected<void, ApiError> remember_check(ChatService& service, const std::string& model, const Json& record) {
  Json file = read_json_object_file(service.models_file);
  if (!file.is_object()) file = Json::object();
  if (!file["verified"].is_object()) file["verified"] = Json::object();
  file["verified"][model] = record;
  file["checkedAt"] = now_timestamp();
  std::error_code error;
  std::filesystem::create_directories(service.models_file.parent_path(), error);
  if (error) return std::unexpected(file_failure(error.message()));
  if (auto written = write_file_atomically(service.models_file, file.dump(2)); !written) {
    return std::unexpected(api_error(500, fmt::format("The model catalog could not be saved ({}).", written.error().message)));
  }
  return {};
}

// The lock covers the whole run, so a second check waits until the first has finished and saved.
std::expected<Json, ApiError> check_on_claude_code(ChatService& service, const std::string& model) {
  auto program = find_claude_code(service);
  if (!program) return std::unexpected(api_error(503, "Claude Code was not found on this computer."));
  // One Claude Code check at a time: the models file is read, changed and
  // written whole.
  std::lock_guard held(service.model_check_lock);
  const auto home = service.chat_folder() / "home";
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error) return std::unexpected(file_failure(error.message()));
  Clock& clock = *service.clock;
  Json record = {{"at", now_timestamp()}, {"ok", false}, {"reported", nullptr}, {"error", nullptr}};
  const auto started = clock.now();
  ClaudeLaunch launch{.program = *program,
                      .folder = home,
                      .extra_arguments = claude_toolless_options(),
                      .resume = std::nullopt,
                      .model = model,
                      .effort = std::nullopt,
                      .system_prompt_file = std::nullopt,
                      .max_turns = 1};
  auto session = start_claude_code(std::move(launch), kQuestion, claude_child_environment());
  if (session) {
    run_claude_check(*session, record, clock, started);
    close_claude_stdin(*session);
    { auto released = std::move(*session); }  // ends the process and its whole group
  } else {
    // A failed start is stored as a failed mark and answered like any other; it is not returned as
    // an error.
    record_failure(record, classify_claude_failure("start", session.error().message));
  }
  record["durationMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
  // If saving fails, the caller gets that error and the outcome of the check is not returned.
  TRY(remember_check(service, model, record));
  return Json{{"model", model}, {"verified", std::move(record)}};
}

}  // namespace

std::expected<Json, ApiError> check_model(ChatService& service, const Json& body) {
  const CheckRequest request = TRY(read_request(body));
  if (request.chatgpt) return check_on_chatgpt(service, request.model);
  return check_on_claude_code(service, request.model);
}

}  // namespace elvast::chat
