/*
 * Answers what chat can do here and which models can be offered. The status is put together from
 * the service's parts and fixed limits. The model list is built in steps: recent jobs and turns
 * become observations, these feed the catalogue, and the ChatGPT connection then adds its own
 * entries. Failures are treated differently: a failed read of jobs or turns fails the list, while
 * trouble with ChatGPT only leaves it shorter.
 */
#include "chat/store/requests/chat_status.h"


#include "chat/models/model_catalog.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/conversation.h"
#include "chat/store/requests/posting.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

// The reference stays valid for the rest of the program, because it points to a function-local
// static that C++ initializes once, even with several threads calling.
const Json& chat_features() {
  // The same on every answer that carries it, so made once.
  static const Json features = [] {
    static constexpr std::string_view kFeatures[] = {"pins",    "unread", "search",        "replies",
                                                     "followUps", "agentFilter", "results", "turns",
                                                     "jobs",    "consultations", "context"};
    Json made = Json::object();
    for (auto name : kFeatures) made[std::string(name)] = true;
    return made;
  }();
  return features;
}

Json chat_status(ChatService& service) {
  const bool found = find_claude_code(service).has_value();
  // Keeps its default value when the service has no delivery. Further down, the pid is given only
  // for a runner that is alive and has one; otherwise it is null.
  RunnerLiveness runner;
  if (service.delivery) runner = service.delivery->runner_alive();
  return {{"executionAvailable", provider_available(service)},
          {"connector",
           {{"kind", "claude-code"},
            {"found", found},
            {"session", "discussion: no tools, no files, no shell; permissions denied by Elvast"},
            {"signIn", "Claude Code's own sign-in on this computer"}}},
          {"delivery", service.delivery != nullptr},
          {"runner", {{"alive", runner.alive}, {"pid", runner.alive && runner.pid ? Json(*runner.pid) : Json(nullptr)}}},
          {"features", chat_features()},
          {"limits",
           {{"conversations", kMaxConversations},
            {"messages", kMaxMessages},
            {"messageBytes", kMaxMessageBytes},
            {"references", kMaxReferences},
            {"consultationsPerHour", kMaxConsultationsPerHour},
            {"sourceCharacters", 60000},
            {"historyMessages", kReplyHistoryMessages},
            {"historyCharacters", kReplyHistoryCharacters},
            {"estimate", "characters/4"}}}};
}

namespace {

// Adds up to two reports for one row: the model, if it has a name, and the rate limit, if the
// usage holds one as an object. Both go into the same list, so the "limit:" prefix is what tells
// them apart.
void observe(std::vector<ModelReport>& into, const Json& usage, const std::optional<std::string>& model,
             const std::string& at) {
  if (model && !model->empty()) into.push_back({*model, at});
  const Json& limit = json_member(usage, "rateLimit");
  if (limit.is_object()) into.push_back({"limit:" + write_json_lossy(limit), at});
}

}  // namespace

std::expected<Json, ApiError> list_models(ChatService& service) {
  // Applies to jobs and turns separately, so up to 60 rows are looked at.
  constexpr std::int64_t kRecentRows = 30;
  std::vector<ModelReport> observations;
  if (service.delivery) {
    for (const auto& job : TRY(service.delivery->recent_jobs(kRecentRows))) {
      observe(observations, job.usage, job.model, job.updated_at);
    }
  }
  auto turns = TRY(service.memory().read([&](DbConnection& c) {
    return memory::from_database(query_rows(c, "SELECT * FROM chat_turns WHERE account_id=?1 ORDER BY updated_at DESC LIMIT ?2",
                                            chat_turn_from_row, service.account_id, kRecentRows));
  }));
  for (const auto& turn : turns) {
    // A ChatGPT turn's usage is the ChatGPT account's business, not the catalogue's.
    if (json_member(json_member(turn.manifest, "model"), "provider") == "chatgpt") continue;
    // A turn's model is taken from its usage, meaning what was reported and not what was asked
    // for. Without a string there, only a rate limit can be observed.
    const Json& model = json_member(turn.usage, "model");
    observe(observations, turn.usage, model.is_string() ? std::optional(model.get<std::string>()) : std::nullopt,
            turn.updated_at);
  }
  Json catalog = model_catalog(service.models_file, observations, service.find_program);
  if (!service.chatgpt) return catalog;
  auto status = service.chatgpt->provider_status();
  // If the status cannot be read, the catalogue goes out without a ChatGPT provider entry. When
  // signed out, the entry is kept but no models are asked for.
  if (!status) return catalog;
  catalog["providers"].push_back(*status);
  if (json_member(*status, "signedIn") != true) return catalog;
  auto models = service.chatgpt->models();
  if (!models) {
    // The catalogue is still returned when the account's models cannot be loaded; the reason
    // travels with it in this member.
    catalog["chatgptModelError"] = models.error().message;
  } else if (models->is_array()) {
    for (const auto& entry : *models) catalog["models"].push_back(entry);
  }
  return catalog;
}

// Returns a copy of the first entry with that id. No connection, a failed model request and an
// unknown id all give an empty result, so a caller cannot tell them apart.
std::optional<Json> find_chatgpt_model(ChatService& service, std::string_view model_id) {
  if (!service.chatgpt) return std::nullopt;
  auto models = service.chatgpt->models();
  if (!models || !models->is_array()) return std::nullopt;
  for (const auto& entry : *models) {
    const Json& id = json_member(entry, "id");
    if (id.is_string() && id.get_ref<const std::string&>() == model_id) return entry;
  }
  return std::nullopt;
}

}  // namespace elvast::chat
