/*
 * Prepares one agent turn and stores it with the exact texts and manifest it will run on. The
 * agent's snapshot and the conversation's settings decide provider and model; history and request
 * then become a TurnContext, to which the tool, project and work sections are added. After that
 * the state is decided and the turn is written in one transaction, which also handles repeats and
 * limits. A reply or consult that cannot run is stored as blocked with a reason, not refused,
 * while a job without its agent snapshot fails at once. Activity and the background runner come
 * last, since both need the stored turn.
 */
#include "chat/mod/turn_preparation.h"

#include "chat/context/participant_label.h"
#include "chat/context/turn_context.h"
#include "chat/mod/prompt_sections.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"

namespace elvast::chat {
namespace {

using memory::from_database;

// Later code compares against three kinds; anything else, including an empty kind, is treated as a
// reply.
std::string normalised_kind(std::string_view kind) {
  if (kind == "job" || kind == "consult") return std::string(kind);
  return "reply";
}

// An empty model leaves the choice to the provider. The status stays null until a ChatGPT status
// has been read, and decide_state takes null as not signed in.
struct Choice {
  std::string provider = "claude-code";
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string source;
  Json chatgpt_status = nullptr;
};

// A value that is not a string counts as unset, but an empty string is returned as a value. That
// is why choose_provider tests the provider for emptiness separately.
std::optional<std::string> settings_text(const Json& settings, std::string_view key) {
  const Json& value = json_member(settings, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The conversation's settings choose the provider before the agent does,
// except for job turns, which always run on Claude Code.
Choice choose_provider(const std::string& kind, const Json& settings, const PreparedContext& agent) {
  const auto chosen_provider = settings_text(settings, "provider");
  const bool provider_set = chosen_provider && !chosen_provider->empty();
  const auto chosen_model = settings_text(settings, "model");
  const auto chosen_effort = settings_text(settings, "effort");
  Choice choice;
  // The conversation names no provider, so the agent's ChatGPT setting applies and its model and
  // effort fill the gaps. An agent effort of "max" is passed on as "xhigh"; an effort set in the
  // conversation is taken as it stands.
  if (kind != "job" && !provider_set && agent.provider == "chatgpt") {
    choice.provider = "chatgpt";
    choice.model = chosen_model ? chosen_model : agent.model;
    choice.effort = chosen_effort ? chosen_effort : (agent.effort == "max" ? std::optional<std::string>("xhigh") : agent.effort);
  } else if (kind != "job" && chosen_provider == "chatgpt") {
    // The conversation itself picked ChatGPT, so its own model and effort are taken and the
    // agent's are not consulted. If it names no model, the provider's default applies.
    choice.provider = "chatgpt";
    choice.model = chosen_model;
    choice.effort = chosen_effort;
  } else if (chosen_provider == "chatgpt") {
    // A job in a conversation set to ChatGPT: the provider stays claude-code, and the
    // conversation's model, picked for ChatGPT, is passed over in favour of the agent's.
    choice.model = agent.model;
    choice.effort = agent.effort;
  } else {
    choice.model = chosen_model ? chosen_model : agent.model;
    choice.effort = chosen_effort ? chosen_effort : agent.effort;
  }
  // Tested first because a source for the model means nothing when no model was chosen.
  if (!choice.model) choice.source = "provider default";
  else if (choice.provider == "chatgpt") choice.source = "conversation";
  else if (chosen_provider == "chatgpt") choice.source = "agent";
  else choice.source = chosen_model ? "conversation" : "agent";
  return choice;
}

// The "earlier" number counts all messages before the request, including those loaded here. With
// 30 stored before it and a limit of 20, it is 30, not 10.
struct History {
  std::vector<HistoryMessage> messages;
  std::uint64_t earlier = 0;
};

std::expected<History, ApiError> read_history(ChatService& service, const TurnPreparation& input,
                                              const AgentNames& names) {
  return service.memory().read([&](DbConnection& c) -> std::expected<History, ApiError> {
    const auto& conversation = input.history_conversation_id;
    auto participants = TRY(list_participants(c, conversation));
    std::optional<std::int64_t> sequence;
    // The request's sequence number is the upper bound for both the count and the page. The
    // request stays out of the history because its text enters the context separately. Without a
    // request message there is no bound, and the whole conversation counts.
    if (input.request_message_id) sequence = TRY(message_sequence(c, conversation, *input.request_message_id));
    auto earlier = TRY(from_database(
        sequence ? query_optional(c, "SELECT count(*) FROM chat_messages WHERE conversation_id=?1 AND sequence<?2",
                                  [](const DbRow& row) { return row.integer(0); }, conversation, *sequence)
                 : query_optional(c, "SELECT count(*) FROM chat_messages WHERE conversation_id=?1",
                                  [](const DbRow& row) { return row.integer(0); }, conversation)));
    auto page = TRY(page_messages(c, conversation, std::nullopt, sequence, input.history_messages));
    History history;
    history.earlier = static_cast<std::uint64_t>(earlier.value_or(0));
    for (const auto& message : page) {
      history.messages.push_back({message.id, participant_label(participants, message.participant_id, names), message.body});
    }
    return history;
  });
}

// The blocker is filled just for the "blocked" state and tells the person what to do about it.
struct Decision {
  std::string state;
  std::string message;
  std::optional<Json> blocker;
};

Json blocker_json(std::string_view code, std::string_view message, std::string_view action) {
  return {{"code", code}, {"message", message}, {"action", action}};
}

// The first obstacle that applies is the one reported. Jobs leave before these checks and are
// recorded without a blocker, so a missing provider does not block them here.
Decision decide_state(ChatService& service, const std::string& kind, const Choice& choice,
                      const std::optional<std::string>& preparation_failure) {
  if (kind == "job") return {"recorded", "Context recorded for the job.", std::nullopt};
  if (preparation_failure) {
    return {"blocked", "The agent's preparation could not be read: " + *preparation_failure,
            blocker_json("preparation-unavailable", *preparation_failure,
                         "Open the agent's Canvas, check its sources, then send a new message.")};
  }
  if (!service.delivery) {
    return {"blocked", "Devices on this computer is not open; nothing can run an agent here.",
            blocker_json("execution-unavailable", "Devices on this computer is not open.",
                         "Open Elvast with Devices on this computer available, then retry.")};
  }
  // Compared with true rather than tested for false, so a status that could not be read, or that
  // lacks the member, blocks the turn as well.
  if (choice.provider == "chatgpt" && json_member(choice.chatgpt_status, "signedIn") != true) {
    return {"blocked", "Connect your ChatGPT plan to answer here.",
            blocker_json("chatgpt-sign-in", "ChatGPT is not connected.", "Continue with ChatGPT, then retry.")};
  }
  if (choice.provider == "claude-code" && !find_claude_code(service)) {
    return {"blocked", "Claude Code was not found on this computer.",
            blocker_json("claude-missing", "Claude Code was not found on this computer.",
                         "Install Claude Code, sign it in from a terminal, then retry.")};
  }
  // A consult starts as "preparing", which keeps prepare_turn from waking the background runner
  // for it; that happens for "queued" turns.
  return {kind == "consult" ? "preparing" : "queued", "Waiting for the agent.", std::nullopt};
}

// Holds references alone, so the objects behind it must outlive the store_turn call it is built
// for.
struct NewTurn {
  const TurnPreparation& input;
  const std::string& kind;
  const Choice& choice;
  const Decision& decision;
  const TurnContext& context;
};

// Replay, limits and insert share one BEGIN IMMEDIATE transaction, so two
// preparations of one request message store one turn and the limits are
// checked against committed rows.
std::expected<ChatTurn, ApiError> store_turn(ChatService& service, const NewTurn& turn) {
  // Serialised once, before the transaction: the size checked against the limit is then that of
  // the stored text, and the write lock is not held during this work.
  const std::string manifest = write_json_lossy(turn.context.manifest);
  return service.memory().write([&](DbConnection& c) -> std::expected<ChatTurn, ApiError> {
    const auto& input = turn.input;
    // A repeat returns the stored turn as it is, and the texts just prepared are dropped. Without
    // a request message there is nothing to match on, so another call stores another turn.
    if (input.request_message_id) {
      auto existing = TRY(from_database(query_optional(
          c, "SELECT id FROM chat_turns WHERE account_id=?1 AND conversation_id=?2 AND request_message_id=?3",
          [](const DbRow& row) { return row.text(0); }, service.account_id, input.conversation_id,
          *input.request_message_id)));
      if (existing) return find_turn(c, service.account_id, *existing);
    }
    struct Usage {
      std::int64_t count;
      std::int64_t bytes;
    };
    // SQLite's length counts characters in text but bytes in a blob, hence the casts: "é" counts 2
    // in UTF-8. This matches the size() values added below. The coalesce turns the NULL sum of an
    // account without turns into 0.
    auto usage = TRY(from_database(query_optional(
        c,
        "SELECT count(*),coalesce(sum(length(CAST(manifest AS BLOB))+length(CAST(prompt AS BLOB))+"
        "length(CAST(system AS BLOB))),0) FROM chat_turns WHERE account_id=?1",
        [](const DbRow& row) -> DbResult<Usage> {
          auto count = row.integer(0);
          auto bytes = row.integer(1);
          if (!count) return std::unexpected(count.error());
          if (!bytes) return std::unexpected(bytes.error());
          return Usage{*count, *bytes};
        },
        service.account_id)));
    const std::int64_t added = static_cast<std::int64_t>(manifest.size() + turn.context.prompt_text.size() +
                                                         turn.context.system_text.size());
    // The two limits differ at the edge: an account that already has kMaxAccountTurns turns is
    // refused, while a turn that brings the bytes exactly to kMaxTurnBytes still fits. Nothing is
    // deleted to make room.
    if (usage && (usage->count >= kMaxAccountTurns || usage->bytes + added > kMaxTurnBytes)) {
      return std::unexpected(api_error(
          507, "Conversation context history's 64 MiB allowance is full. Existing history is retained."));
    }
    const std::string id = new_uuid_string();
    const std::string now = now_timestamp();
    // A blocked turn will not run, so it ends at the moment it is created.
    const std::optional<std::string> ended = turn.decision.state == "blocked" ? std::optional(now) : std::nullopt;
    const std::optional<std::string> blocker =
        turn.decision.blocker ? std::optional(write_json_lossy(*turn.decision.blocker)) : std::nullopt;
    // The reply message's ID is reserved here, before any reply exists. ?17 is used twice, so
    // created_at and updated_at start out equal; a new column must keep the numbers and the
    // arguments in step.
    TRY(from_database(c.execute(
        "INSERT INTO chat_turns(id, account_id, conversation_id, kind, agent_id, agent_name, state, message, "
        "request_message_id, reply_message_id, manifest, prompt, system, model, effort, blocker, created_at, "
        "updated_at, ended_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
        "?17, ?18)",
        id, service.account_id, input.conversation_id, turn.kind, input.agent.id, input.agent.name,
        turn.decision.state, turn.decision.message, input.request_message_id, new_uuid_string(), manifest,
        turn.context.prompt_text, turn.context.system_text, turn.choice.model, turn.choice.effort, blocker, now,
        ended)));
    return find_turn(c, service.account_id, id);
  });
}

}  // namespace

std::expected<ChatTurn, ApiError> prepare_turn(ChatService& service, const TurnPreparation& input,
                                               const ToolOffer& tools) {
  const std::string kind = normalised_kind(input.kind);
  PreparedContext prepared;
  std::optional<std::string> preparation_failure;
  // A missing agent store becomes an error in the same form as a failed snapshot, so the code
  // below has one failure path to handle.
  auto snapshot = service.agents ? service.agents->prepare_context(input.agent.id, kind)
                                 : std::expected<PreparedContext, ApiError>(
                                       std::unexpect, api_error(503, "The local agent store is not open."));
  if (snapshot) {
    prepared = std::move(*snapshot);
  } else {
    // A job has no blocked form, so it stops here and stores nothing. The other kinds go on with
    // an empty snapshot, and decide_state later turns the saved message into a blocker.
    if (kind == "job") return std::unexpected(snapshot.error());
    preparation_failure = snapshot.error().message;
  }
  const AgentNames names = agent_names_by_id(service.agents.get());
  const std::string prepared_at = now_timestamp();

  // Settings and history are read from history_conversation_id, while the turn is stored under
  // conversation_id; the two may differ, so they must not be swapped.
  auto conversation = TRY(service.memory().read(
      [&](DbConnection& c) { return find_conversation(c, service.account_id, input.history_conversation_id); }));
  Choice choice = choose_provider(kind, conversation.settings.is_object() ? conversation.settings : Json::object(), prepared);
  if (choice.provider == "chatgpt" && service.chatgpt) {
    // A failed status read is not an error here: the status stays null, and the turn ends up
    // blocked with the request to connect ChatGPT.
    auto status = service.chatgpt->provider_status();
    if (status) choice.chatgpt_status = std::move(*status);
  }
  History history = TRY(read_history(service, input, names));

  TurnContextRequest request{.kind = kind,
                             .conversation_id = input.conversation_id,
                             .created_at = prepared_at,
                             .agent = input.agent,
                             .context = prepared,
                             .history = std::move(history.messages),
                             .earlier_messages = history.earlier,
                             .history_message_limit = static_cast<std::uint64_t>(input.history_messages),
                             .history_character_limit = static_cast<std::uint64_t>(input.history_characters),
                             .references = input.sources,
                             .request_speaker = input.request_label,
                             .request_body = input.request_text,
                             .request_message_id = input.request_message_id};
  TurnContext context = build_turn_context(std::move(request));
  Json& manifest = context.manifest;
  if (preparation_failure) {
    manifest["preparation"] = {{"status", "unavailable"}, {"reason", *preparation_failure}};
    if (manifest["omissions"].is_array()) {
      manifest["omissions"].push_back({{"what", "preparation"}, {"reason", *preparation_failure}});
    }
  } else {
    manifest["preparation"] = {{"status", "read"}, {"at", prepared_at}};
  }
  if (kind != "job") {
    // Must come before append_prompt_sections, which adds its counts under this same member; an
    // assignment after it would wipe them out.
    manifest["contract"] = text_counts(kDiscussionContract);
    manifest["contract"]["name"] = "discussion";
  }
  manifest["model"] = {{"chosen", json_or_null(choice.model)},
                       {"effort", json_or_null(choice.effort)},
                       {"provider", choice.provider},
                       {"accountId", choice.provider == "chatgpt" ? json_member(choice.chatgpt_status, "activeAccount")
                                                                  : Json(nullptr)},
                       {"source", choice.source}};
  manifest["provider"] = {{"connector", choice.provider},
                          {"model", json_or_null(choice.model)},
                          {"effort", json_or_null(choice.effort)}};

  std::string access = "none";
  if (!prepared.memory_blocked && service.agents) {
    auto granted = service.agents->memory_access(input.agent.id);
    // When the access cannot be read, the turn gets "read", never write access. A snapshot with
    // Memory blocked, or no agent store, leaves it at "none".
    access = granted ? *granted : "read";
  }
  manifest["memoryAccess"] = access;
  bool curator = false;
  if (service.agents) {
    auto main = service.agents->main_agent_id();
    // The curator is the main agent. If the main agent cannot be read, this turn is not treated as
    // the curator's.
    curator = main && *main == input.agent.id;
  }
  std::vector<OfferedTool> offered;
  if (choice.provider == "chatgpt" && kind != "job" && tools) offered = tools(access, curator);
  // The names are copied out now because the list itself is moved into the SectionInput below.
  Json names_offered = Json::array();
  for (const auto& tool : offered) names_offered.push_back(tool.name);
  // Stays null when tools are offered, so a text here tells why the list is empty.
  Json reason = nullptr;
  if (choice.provider == "claude-code") reason = "Claude Code discussion turns run without Elvast tools.";
  else if (offered.empty()) reason = "The agent's Canvas does not allow Memory.";
  manifest["tools"] = {{"offered", std::move(names_offered)}, {"curator", curator}, {"provider", choice.provider}, {"reason", reason}};

  append_prompt_sections(service,
                         SectionInput{.kind = kind,
                                      .provider = choice.provider,
                                      .memory_withheld = prepared.memory_blocked,
                                      .origin_conversation_id = input.history_conversation_id,
                                      .turn_conversation_id = input.conversation_id,
                                      .tools = std::move(offered)},
                         context);
  // Decided only now, so a blocked turn carries the same texts as a queued one.
  const Decision decision = decide_state(service, kind, choice, preparation_failure);
  const ChatTurn turn = TRY(store_turn(service, NewTurn{input, kind, choice, decision, context}));

  if (service.agents) {
    // The activity takes its status from the decision just made but its ID from the stored turn,
    // which on a repeat is the earlier one.
    Json activity = {{"kind", decision.state == "blocked" ? "turn.failed" : "turn.prepared"},
                     {"conversationId", input.conversation_id},
                     {"turnId", turn.id},
                     {"status", decision.state}};
    if (prepared.id) activity["contextId"] = *prepared.id;
    service.agents->record_activity(input.agent.id, activity);
  }
  // Looks at the stored turn's state, not the fresh decision: a repeat that finds a turn already
  // past "queued" does not wake the runner again.
  if (turn.state == "queued" && service.auto_start_runner && service.delivery) {
    if (auto started = service.delivery->start_background_runner(); !started) {
      // The reason is saved in the turn's message and preparation still succeeds. The turn
      // returned below was read before this update, so it carries the earlier message.
      ignore_failure(set_turn_state(service.store, turn.id, "queued", "Queued; " + started.error().message),
                     "the turn stays queued either way");
    }
  }
  return turn;
}

}  // namespace elvast::chat
