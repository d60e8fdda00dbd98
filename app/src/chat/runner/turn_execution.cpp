/*
 * Takes a claimed turn to one TurnOutcome. The agent's preparation and access are checked first,
 * and only then is a provider run: ChatGPT as rounds with tools when the turn's manifest names it,
 * otherwise a Claude Code process started with the toolless options. The order matters, because
 * the ChatGPT path uses the agents adapter without testing it for null and relies on the check
 * having refused that case. On that path progress and usage also go to the turn's row, and a
 * failed write there does not stop the turn.
 */
#include "chat/runner/turn_execution.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "capabilities/capability_table.h"
#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/chatgpt/chatgpt_status.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "chat/runner/chatgpt_rounds.h"
#include "chat/runner/claude_turn.h"
#include "chat/runner/work_block.h"
#include "chat/provider/claude_options.h"
#include "chat/store/tables/consultation.h"
#include "core/atomic_file.h"
#include "core/json_member.h"
#include "core/text.h"
#include "devices/claude/claude_environment.h"

namespace elvast::chat {
namespace {

constexpr std::string_view kReviewAction = "Review the agent's Canvas and sources, then send a new message.";

// Builds the refusal shared by every way the preparation can turn out stale. The message says what
// changed, and the person is pointed to the same next step each time.
Blocked preparation_changed(std::string message) {
  return Blocked{{"preparation-changed", std::move(message), std::string(kReviewAction)}, std::nullopt};
}

const Json& manifest_path(const ChatTurn& turn, std::string_view first, std::string_view second) {
  return json_member(json_member(turn.manifest, first), second);
}

// An empty result means the turn may run; a value is the outcome to end it with. The checks go
// from general to particular: the agent store must be there, the manifest must still hold, and a
// turn of kind "consult" must also have its consultation and the access for it.
std::optional<TurnOutcome> check_preparation(const ChatRunnerContext& context, const ChatTurn& turn) {
  auto& agents = context.service->agents;
  if (!agents) {
    return Blocked{{"agents-unavailable", "The agent's current preparation and access cannot be checked.",
                    "Reopen Elvast after the local agent store is available, then retry."},
                   std::nullopt};
  }
  if (auto verified = agents->verify_preparation(turn.agent_id, turn.manifest); !verified) {
    return preparation_changed(verified.error().message);
  }
  if (turn.kind != "consult") return std::nullopt;
  // Two failures are told apart here: the lookup itself failing, and a lookup that worked but
  // found no consultation for this turn. Both refuse the turn.
  auto consultation = find_consultation_by_turn_locked(context.service->store, turn.id);
  if (!consultation) return preparation_changed(consultation.error().message);
  if (!*consultation) return preparation_changed("This consultation has no committed exchange.");
  // Access between the two agents was checked when the consultation was asked for, but the turn
  // runs later, so it is checked again for the same sender and recipient.
  if (auto allowed = agents->consult_access((*consultation)->sender_id, (*consultation)->recipient_id); !allowed) {
    return preparation_changed(allowed.error().message);
  }
  return std::nullopt;
}

// Both must hold: the manifest marked the turn as curator, and the agent is the main agent now. If
// another agent has become main since, or the main agent cannot be read, the answer is no. Needs a
// non-null agents adapter.
bool is_curator(const ChatRunnerContext& context, const ChatTurn& turn) {
  if (manifest_path(turn, "tools", "curator") != true) return false;
  auto main = context.service->agents->main_agent_id();
  return main && *main == turn.agent_id;
}

// The offered names the agent's current access still allows, in table order.
std::vector<std::string> allowed_tools(const ChatTurn& turn, const std::string& access, bool curator) {
  // The result is the overlap of what the manifest offered and what the access allows now, so
  // access taken away after preparation removes the tool. With a table of a, b, c, all allowed,
  // and an offer of c, a, x, the result is a, c: the table sets the order and the unknown x drops
  // out.
  const Json& offered = manifest_path(turn, "tools", "offered");
  auto context = capabilities::agent_tool_context(turn.agent_id, access, curator);
  std::vector<std::string> allowed;
  if (!offered.is_array()) return allowed;
  for (const auto& capability : capabilities::capability_table()) {
    if (!capabilities::access_allows(context, capability.access)) continue;
    for (const auto& name : offered) {
      if (name.is_string() && name.get_ref<const std::string&>() == capability.name) {
        allowed.emplace_back(capability.name);
        // Stops at the first match, so a name offered twice is still added once.
        break;
      }
    }
  }
  return allowed;
}

// Runs the turn through run_chatgpt_rounds and maps each of its four results to an outcome.
// Trouble with the connection, the sessions or the status ends as Failed, while a changed account
// ends as Blocked, because the person can put that right.
TurnOutcome run_on_chatgpt(const ChatRunnerContext& context, const ChatTurn& turn, Clock& clock) {
  if (!context.chatgpt) return Failed{chatgpt::chatgpt_error("storage").message, std::nullopt};
  auto sessions = chatgpt::load_chatgpt_sessions(context.data_folder(), context.chatgpt);
  if (!sessions) return Failed{sessions.error().message, std::nullopt};
  auto status = chatgpt::chatgpt_provider_status(*sessions);
  if (!status) return Failed{status.error().message, std::nullopt};
  const Json& account = manifest_path(turn, "model", "accountId");
  // The turn is tied to the account it was prepared for. Being signed in to another account is
  // refused just like being signed out.
  if (json_member(*status, "signedIn") != true || json_member(*status, "activeAccount") != account) {
    return Blocked{{"chatgpt-account-changed", "The ChatGPT account for this turn is no longer connected or selected.",
                    "Select the original ChatGPT account and retry, or send a new message."},
                   std::nullopt};
  }
  auto& store = context.service->store;
  [[maybe_unused]] auto noted =
      set_turn_state(store, turn.id, "running", "ChatGPT is answering from this turn's Memory context.");
  // Starting values, written before the first round. elvastInputSubmitted stays null until a
  // result has come back and is then set to true.
  [[maybe_unused]] auto started = set_turn_usage(
      store, turn.id, {{"elvastInputSubmitted", nullptr}, {"provider", "chatgpt"}, {"providerRead", nullptr}, {"tools", 0}});
  // The flag outlives the single polls: stop() raises it through poll_turn_stop, and it is read
  // once more after the rounds have finished.
  std::atomic<bool> stop_flag = false;
  auto stop = [&] { return poll_turn_stop(context, turn.id, stop_flag); };
  auto access = context.service->agents->memory_access(turn.agent_id);
  const bool curator = is_curator(context, turn);
  // When the agent's access cannot be read, "none" is used, so the tool list is worked out from
  // that and not from what the manifest offered.
  RoundsRequest request{.round = {turn.id, turn.agent_id, turn.conversation_id, turn.request_message_id, curator},
                        .account_id = account.is_string() ? std::optional(account.get<std::string>()) : std::nullopt,
                        .model = turn.model,
                        .effort = turn.effort,
                        .instructions = turn.system,
                        .prompt = turn.prompt,
                        .offered = allowed_tools(turn, access ? *access : "none", curator)};
  auto result = run_chatgpt_rounds(context, *sessions, request, stop, clock);
  if (std::holds_alternative<RoundsCanceled>(result)) return Canceled{};
  if (auto* blocked = std::get_if<RoundsBlocked>(&result)) return Blocked{blocked->failure, std::nullopt};
  if (auto* failed = std::get_if<RoundsFailed>(&result)) return Failed{failed->message, std::nullopt};
  auto& done = std::get<RoundsDone>(result);
  const Json& rounds_member = json_member(done.usage, "rounds");
  // A count that is absent, not an integer or negative is taken as 1; a reported 0 stays 0.
  const std::int64_t rounds =
      rounds_member.is_number_integer() && rounds_member.get<std::int64_t>() >= 0 ? rounds_member.get<std::int64_t>() : 1;
  // A stop noticed while the last round was finishing wins over the finished answer, which is then
  // dropped without its usage being stored here.
  if (stop_flag) return Canceled{};
  Json usage = done.usage;
  usage["provider"] = "chatgpt";
  usage["elvastInputSubmitted"] = true;
  usage["tools"] = done.tool_calls;
  if (!trim_unicode(done.text).empty()) {
    usage["providerRead"] = nullptr;
    usage["rounds"] = rounds;
    [[maybe_unused]] auto stored = set_turn_usage(store, turn.id, usage);
    record_turn_activity(context, turn, "turn.supplied", "running");
    // The reply is searched for a work block only if the manifest offered work. Otherwise the text
    // goes out unchanged, even if it contains such a block.
    if (manifest_path(turn, "work", "offered") != true) return Replied{done.text, std::nullopt};
    auto parsed = parse_work_block(done.text);
    return Replied{std::move(parsed.text), std::move(parsed.proposal)};
  }
  // Blank text is a failure only when no tool was called. After tool calls the work was done in
  // the tools, so the turn ends with a fixed reply instead.
  if (done.tool_calls == 0) return Failed{"ChatGPT completed without a reply. Try the turn again.", std::nullopt};
  [[maybe_unused]] auto stored = set_turn_usage(store, turn.id, usage);
  return Replied{"Done. The changes are in Memory.", std::nullopt};
}

// Runs the turn as one Claude Code process. The system text is handed over as a file, which must
// exist before the start and is removed on each path after it has been written.
TurnOutcome run_on_claude_code(const ChatRunnerContext& context, const ChatTurn& turn, Clock& clock) {
  auto program = context.service->find_program("claude");
  if (!program) {
    return Blocked{{"claude-missing", "Claude Code was not found on this computer.",
                    "Install Claude Code, sign it in from a terminal, then retry."},
                   std::nullopt};
  }
  const auto folder = context.chat_folder / "home";
  // The turn's id is part of the name, so two turns do not write to the same file.
  const auto system_file = context.chat_folder / "turns" / (turn.id + ".system.md");
  if (auto written = write_file_atomically(system_file, turn.system); !written) {
    return Failed{fmt::format("The turn's context could not be written ({}).", written.error().message), std::nullopt};
  }
  ClaudeLaunch launch{.program = *program,
                      .folder = folder,
                      .extra_arguments = claude_toolless_options(),
                      .resume = std::nullopt,
                      .model = turn.model,
                      .effort = turn.effort,
                      .system_prompt_file = system_file,
                      .max_turns = 3};
  auto session = start_claude_code(std::move(launch), turn.prompt, claude_child_environment());
  std::error_code ignored;
  if (!session) {
    // No process is there to read the file, so it is removed here, before the failure is
    // classified.
    std::filesystem::remove(system_file, ignored);
    return Blocked{classify_claude_failure("start", session.error().message), std::nullopt};
  }
  TurnOutcome outcome = read_claude_turn_stream(context, turn, *session, clock);
  // Reading is over at this point, so the input is closed first, then the session is released, and
  // only then is the system file deleted. Deleting it earlier would take it from a process that
  // may still be running.
  close_claude_stdin(*session);
  { auto released = std::move(*session); }  // stops the process and its whole group
  std::filesystem::remove(system_file, ignored);
  return outcome;
}

}  // namespace

TurnOutcome execute_turn(const ChatRunnerContext& context, const ChatTurn& turn, Clock& clock) {
  // Must come before either provider: it refuses a stale turn before anything is sent, and it
  // guarantees the agents adapter that run_on_chatgpt dereferences.
  if (auto refused = check_preparation(context, turn)) return std::move(*refused);
  if (manifest_path(turn, "model", "provider") == "chatgpt") return run_on_chatgpt(context, turn, clock);
  return run_on_claude_code(context, turn, clock);
}

}  // namespace elvast::chat
