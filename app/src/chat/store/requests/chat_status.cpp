#include "chat/store/requests/chat_status.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "chat/store/tables/chat_json.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/conversation.h"
#include "chat/store/requests/posting.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

Json chat_features() {
  static constexpr std::string_view kFeatures[] = {"pins",    "unread", "search",        "replies",
                                                   "followUps", "agentFilter", "results", "turns",
                                                   "jobs",    "consultations", "context"};
  Json features = Json::object();
  for (auto name : kFeatures) features[std::string(name)] = true;
  return features;
}

Json chat_status(ChatService& service) {
  const bool found = find_claude_code(service).has_value();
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

Json read_models_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  Json catalog = parse_json_or(text.str(), Json::object());
  return catalog.is_object() ? catalog : Json::object();
}

void observe(std::vector<UsageObservation>& into, const Json& usage, const std::optional<std::string>& model,
             const std::string& at) {
  if (model && !model->empty()) into.push_back({*model, at});
  const Json& limit = member_or_null(usage, "rateLimit");
  if (limit.is_object()) into.push_back({"limit:" + compact_json(limit), at});
}

}  // namespace

Json model_catalog(const std::filesystem::path& chat_folder, const std::vector<UsageObservation>& observations) {
  Json catalog = read_models_file(chat_folder / "models.json");
  for (auto key : {"providers", "models"}) {
    if (!catalog[key].is_array()) catalog[key] = Json::array();
  }
  std::vector<const UsageObservation*> models;
  const UsageObservation* limit = nullptr;
  for (const auto& o : observations) {
    if (!o.text.starts_with("limit:")) {
      models.push_back(&o);
    } else if (!limit || !(o.at < limit->at)) {
      limit = &o;  // the later of equal times wins
    }
  }
  std::stable_sort(models.begin(), models.end(), [](auto* a, auto* b) { return a->at > b->at; });
  Json& entries = catalog["models"];
  std::set<std::string> seen;
  for (const auto* o : models) {
    if (!seen.insert(o->text).second) continue;  // the newest time came first
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Json& e) { return member_or_null(e, "id") == o->text; });
    if (entry == entries.end()) {
      entries.push_back({{"id", o->text}, {"reportedAt", o->at}});
    } else if (entry->is_object()) {
      (*entry)["reportedAt"] = o->at;
    }
  }
  catalog["rateLimit"] = nullptr;
  if (limit) {
    Json reported = parse_json_or(std::string_view(limit->text).substr(6), Json::value_t::discarded);
    if (!reported.is_discarded()) {
      catalog["rateLimit"] = {{"fiveHour", member_or_null(reported, "fiveHour")},
                              {"sevenDay", member_or_null(reported, "sevenDay")},
                              {"resetsAt", member_or_null(reported, "resetsAt")},
                              {"status", member_or_null(reported, "status")},
                              {"at", limit->at}};
    }
  }
  return catalog;
}

std::expected<Json, ApiError> list_models(ChatService& service) {
  constexpr std::int64_t kRecentRows = 30;
  std::vector<UsageObservation> observations;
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
    if (member_or_null(member_or_null(turn.manifest, "model"), "provider") == "chatgpt") continue;
    const Json& model = member_or_null(turn.usage, "model");
    observe(observations, turn.usage, model.is_string() ? std::optional(model.get<std::string>()) : std::nullopt,
            turn.updated_at);
  }
  Json catalog = model_catalog(service.chat_folder(), observations);
  if (!service.chatgpt) return catalog;
  auto status = service.chatgpt->provider_status();
  if (!status) return catalog;
  catalog["providers"].push_back(*status);
  if (member_or_null(*status, "signedIn") != true) return catalog;
  auto models = service.chatgpt->models();
  if (!models) {
    catalog["chatgptModelError"] = models.error().message;
  } else if (models->is_array()) {
    for (const auto& entry : *models) catalog["models"].push_back(entry);
  }
  return catalog;
}

std::optional<Json> find_chatgpt_model(ChatService& service, std::string_view model_id) {
  if (!service.chatgpt) return std::nullopt;
  auto models = service.chatgpt->models();
  if (!models || !models->is_array()) return std::nullopt;
  for (const auto& entry : *models) {
    const Json& id = member_or_null(entry, "id");
    if (id.is_string() && id.get_ref<const std::string&>() == model_id) return entry;
  }
  return std::nullopt;
}

}  // namespace elvast::chat
